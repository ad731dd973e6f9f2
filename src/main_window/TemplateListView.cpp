#include "main_window/TemplateListView.h"

#include "main_window/ColumnHeader.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "templates/TemplateListViewModel.h"
#include "ui/Alerts.h"
#include "ui/Icons.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

TemplateListView::TemplateListView(TemplateListViewModel& model, Alerts& alerts, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_alerts(alerts)
{
    setAccessibleName(tr("Templates"));
    setMinimumWidth(200);
    m_header = new ColumnHeader(tr("All Templates"), this);
    m_newTemplate = m_header->addButton(QStringLiteral("doc.badge.plus"), tr("New Template"));
    m_newTemplate->setProperty("newItem", true); // Ctrl+N

    m_list = new QListWidget(this);
    auto* rows = new ListRowDelegate(m_list);
    rows->setFills(ListRowDelegate::Fills{0.1, 0.05, 0.06, 0.03});
    m_list->setItemDelegate(rows);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAttribute(Qt::WA_Hover);
    m_list->setMouseTracking(true);
    m_list->setSpacing(1);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setAccessibleName(tr("Templates list"));
    m_list->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(ColumnHeader::divider(this));
    layout->addWidget(m_list, 1);

    connect(m_newTemplate, &QToolButton::clicked, this, &TemplateListView::startNewTemplate);
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (const auto value = templateAtRow(m_list->row(item))) {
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
    connect(m_list, &QWidget::customContextMenuRequested, this, &TemplateListView::showContextMenu);
    connect(&m_model, &TemplateListViewModel::templatesChanged, this, &TemplateListView::rebuild);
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
    const QList<MeetingNoteTemplate> templates = m_model.userTemplates() + m_model.systemTemplates();
    if (!templates.isEmpty())
        m_model.setSelectedTemplate(templates.first());
}

std::optional<MeetingNoteTemplate> TemplateListView::templateAtRow(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row) : std::nullopt;
}

void TemplateListView::rebuild()
{
    const bool hadFocus = m_list->hasFocus();
    m_list->clearFocus();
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
        const bool isSelected = selected && selected->id == value.id;
        item->setData(ListRowDelegate::isSelectedRole, isSelected);
        m_rows.append(value);
        if (isSelected)
            m_list->setCurrentItem(item);
    }
}

void TemplateListView::startNewTemplate()
{
    m_model.setCreatingNewTemplate(true);
    m_model.setSelectedTemplate(std::nullopt);
}

void TemplateListView::startRename(const MeetingNoteTemplate& value)
{
    if (value.isSystem)
        return;
    if (m_renameDialog)
        m_renameDialog->close();
    auto* dialog = new RenameDialog(tr("Rename Template"), tr("Template Name"), value.name, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &RenameDialog::renameRequested, this, [this, value](const QString& name) {
        const auto renamed = m_model.renameTemplate(value, name);
        if (!renamed)
            m_alerts.warning(this, tr("Template Not Renamed"), renamed.error().message);
    });
    m_renameDialog = dialog;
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

bool TemplateListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const auto current = templateAtRow(m_list->currentRow());
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            if (current)
                startRename(*current);
            return true;
        }
        if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
            if (current)
                deleteTemplate(*current);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TemplateListView::showContextMenu(const QPoint& position)
{
    const auto value = templateAtRow(m_list->row(m_list->itemAt(position)));
    // Built-in templates can be chosen but not renamed or deleted.
    if (!value || value->isSystem)
        return;
    QMenu menu(this);
    menu.setAccessibleName(tr("Template actions"));
    QAction* rename = menu.addAction(Icons::symbol(QStringLiteral("pencil")), tr("Rename"));
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    QAction* remove = menu.addAction(Icons::symbol(QStringLiteral("trash")), tr("Delete"));
    remove->setShortcut(QKeySequence(QKeySequence::Delete));
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(position));
    if (chosen == rename)
        startRename(*value);
    else if (chosen == remove)
        deleteTemplate(*value);
}
