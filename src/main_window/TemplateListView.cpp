/*
 * Shows the user's templates and the built-in ones as one list under two headings, and passes
 * selecting, creating, renaming and deleting on to the model. Clicks and arrow keys change the
 * model's selection, and the model's signals rebuild the list from scratch. m_rows runs parallel
 * to the list's rows, with an empty entry for a heading, so both have to be filled together.
 * Rename and delete requests come in as id texts, which are looked up again in the model before
 * anything is changed.
 */
#include "main_window/TemplateListView.h"

#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "templates/TemplateListViewModel.h"
#include "ui/Alerts.h"
#include "ui/Notice.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

TemplateListView::TemplateListView(TemplateListViewModel& model, Alerts& alerts, QWidget* parent)
    : ListColumn(tr("All Templates"), QStringLiteral("doc.badge.plus"), tr("New Template"),
                 tr("Template actions"), new QListWidget, parent)
    , m_model(model)
    , m_alerts(alerts)
{
    setAccessibleName(tr("Templates"));
    setMinimumWidth(200);
    m_newTemplate = newItemButton();
    m_list = static_cast<QListWidget*>(listView());
    rowDelegate()->setFills(ListRowDelegate::Fills{0.1, 0.05, 0.06, 0.03});
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(tr("Templates list"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_problem = new QLabel(body);
    m_problem->setObjectName(QStringLiteral("templateLoadProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->setContentsMargins(8, 4, 8, 0);
    m_problem->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::named(Theme::Named::Red).name()));
    m_problem->hide();
    layout->addWidget(m_problem);
    m_notice = new Notice(body);
    layout->addWidget(m_notice);
    layout->addWidget(m_list, 1);
    setBody(body);

    connect(m_newTemplate, &QToolButton::clicked, this, &TemplateListView::startNewTemplate);
    // Headings are clickable rows too, but templateAtRow gives nothing for them, so a click there
    // leaves the selection alone.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (const auto value = templateAtRow(m_list->row(item))) {
            // The value is a copy taken beforehand: a changed selection runs rebuild, which
            // deletes the clicked item, so item must not be used from here on.
            m_model.setSelectedTemplate(value);
            m_model.setCreatingNewTemplate(false);
        }
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Moving with the arrow keys selects too; a rebuild does not.
        if (!m_list->hasFocus())
            return;
        const auto value = templateAtRow(row);
        if (value && (!m_model.selectedTemplate() || m_model.selectedTemplate()->id != value->id)) {
            m_model.setSelectedTemplate(value);
            m_model.setCreatingNewTemplate(false);
        }
    });
    connect(&m_model, &TemplateListViewModel::templatesChanged, this, &TemplateListView::rebuild);
    connect(&m_model, &TemplateListViewModel::loadProblemsChanged, this, &TemplateListView::showLoadProblems);
    showLoadProblems();
    connect(&m_model, &TemplateListViewModel::selectedTemplateChanged, this, &TemplateListView::rebuild);
    rebuild();
}

void TemplateListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the list comes on screen with nothing chosen, the first template is chosen, the user's own
    // before the built-in ones; a template being written stays as it is.
    if (m_model.selectedTemplate() || m_model.isCreatingNewTemplate())
        return;
    // With user templates A and B and built-in C the joined list is A, B, C, so A is chosen;
    // without user templates it is C.
    const QList<MeetingNoteTemplate> templates = m_model.userTemplates() + m_model.systemTemplates();
    if (!templates.isEmpty())
        m_model.setSelectedTemplate(templates.first());
}

void TemplateListView::showLoadProblems()
{
    const QStringList& problems = m_model.loadProblems();
    m_problem->setText(tr("%n template file(s) could not be read; they are not listed and kept as they are.",
                          nullptr, int(problems.size())));
    m_problem->setToolTip(PlainText::toolTip(problems.join(u'\n')));
    m_problem->setVisible(!problems.isEmpty());
}

// Rows outside the list, such as the -1 Qt gives for no current row, yield nothing, just as
// headings do. With two user templates and three built-in ones m_rows has seven entries: headings
// at 0 and 3, templates at 1, 2, 4, 5 and 6.
std::optional<MeetingNoteTemplate> TemplateListView::templateAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : std::nullopt;
}

void TemplateListView::rebuild()
{
    const bool hadFocus = m_list->hasFocus();
    m_list->clearFocus();
    // Emptying the list and setting the current item would send currentRowChanged while m_rows is
    // half filled. The block lasts until the function returns, so it covers the refill and
    // setFocus as well.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    m_rows.clear();

    addSection(tr("Your Templates"), m_model.userTemplates());
    addSection(tr("Talvo Templates"), m_model.systemTemplates());
    if (hadFocus)
        m_list->setFocus(Qt::OtherFocusReason);
}

void TemplateListView::addSection(const QString& heading, const QList<MeetingNoteTemplate>& templates)
{
    if (templates.isEmpty())
        return;
    auto* title = new QListWidgetItem(heading, m_list);
    title->setFlags(Qt::ItemIsEnabled);
    QFont font = m_list->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    title->setFont(font);
    title->setForeground(m_list->palette().color(QPalette::PlaceholderText));
    m_rows.append(std::nullopt);

    const auto& selected = m_model.selectedTemplate();
    for (const MeetingNoteTemplate& value : templates) {
        auto* item = new QListWidgetItem(m_list);
        item->setText(value.name);
        item->setData(ListRowDelegate::emojiRole, value.emoji);
        item->setData(Qt::AccessibleTextRole, value.name);
        item->setData(ListRowDelegate::subtitleRole,
                      value.isSystem ? tr("System Template") : tr("Custom Template"));
        // Matching by id keeps the row marked after the template's name or emoji has changed.
        const bool isSelected = selected && selected->id == value.id;
        item->setData(ListRowDelegate::isSelectedRole, isSelected);
        m_rows.append(value);
        if (isSelected)
            m_list->setCurrentItem(item);
    }
}

void TemplateListView::startNewTemplate()
{
    // Creating mode is set before the selection is cleared: with neither in place, showEvent would
    // choose the first template.
    m_model.setCreatingNewTemplate(true);
    m_model.setSelectedTemplate(std::nullopt);
}

void TemplateListView::startRename(const MeetingNoteTemplate& value)
{
    if (value.isSystem)
        return;
    RenameDialog* dialog = openRenameDialog(tr("Rename Template"), tr("Template Name"), value.name);
    // The list may be rebuilt while the dialog is open, so the lambda keeps its own copy of the
    // template. With this view as context, the connection ends when the view is destroyed.
    connect(dialog, &RenameDialog::renameRequested, this, [this, value](const QString& name) {
        const auto renamed = m_model.renameTemplate(value, name);
        // Over a file another program changed, the new name went to a template of its own beside it.
        if (!renamed && TemplateListViewModel::isKeptAsNewTemplate(renamed.error()))
            m_notice->say(renamed.error().message);
        else if (!renamed)
            m_alerts.warning(this, tr("Template Not Renamed"), renamed.error().message);
    });
    dialog->open();
}

void TemplateListView::deleteTemplate(const MeetingNoteTemplate& value)
{
    if (value.isSystem)
        return;
    const auto deleted = m_model.deleteTemplate(value);
    if (!deleted)
        m_alerts.warning(this, tr("Template Not Deleted"), deleted.error().message);
}

// Built-in templates can be chosen but not renamed or deleted.
bool TemplateListView::hasRowActions(int row) const
{
    const auto value = templateAtRow(row);
    return value && !value->isSystem;
}

QString TemplateListView::itemAtRow(int row) const
{
    const auto value = templateAtRow(row);
    return value ? value->idText() : QString();
}

std::optional<MeetingNoteTemplate> TemplateListView::userTemplate(const QString& id) const
{
    // Only the user's templates are searched, so the id of a built-in one finds nothing and is
    // neither renamed nor deleted.
    for (const MeetingNoteTemplate& value : m_model.userTemplates())
        if (value.idText() == id)
            return value;
    return std::nullopt;
}

void TemplateListView::renameItem(const QString& id)
{
    // An id that is no longer listed ends here without a message.
    if (const auto value = userTemplate(id))
        startRename(*value);
}

void TemplateListView::deleteItem(const QString& id)
{
    if (const auto value = userTemplate(id))
        deleteTemplate(*value);
}

QString TemplateListView::deletedRowName(int row) const
{
    const auto value = templateAtRow(row);
    // A name made of blanks is trimmed to empty and so reads as untitled, as does a heading row.
    const QString name = value ? value->name.trimmed() : QString();
    return name.isEmpty() ? tr("Untitled template") : name;
}
