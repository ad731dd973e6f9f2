/*
 * Shows one meeting-note template for viewing, editing or creating. Edits are made on a working
 * copy (m_name, m_emoji, m_context, m_sections): loadFrom or resetToBlank fills it, typing changes
 * it, and refresh writes it to the widgets. Save hands the copy to the model, which creates or
 * updates a template. m_workingCopyOf and m_editedFrom record whose values the copy holds and how
 * they stood when read; this decides whether typed text survives a change in the model. Code that
 * changes the copy or the mode must call refresh afterwards.
 */
#include "templates/TemplateDetailView.h"

#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "templates/EmojiBox.h"
#include "templates/EmojiPicker.h"
#include "templates/EmojiPickerManager.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateSectionEditor.h"
#include "ui/Alerts.h"
#include "ui/Divider.h"
#include "ui/Fonts.h"
#include "ui/Notice.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcTemplateDetailView, "TemplateDetailView")

namespace {

// The emoji a new template starts with, until another is picked.
const QString kDefaultEmoji = QStringLiteral("\U0001F9E0");

QFont titleFont()
{
    QFont font = Fonts::system(26, QFont::Bold);
    return font;
}

QFont headlineFont()
{
    return Fonts::system(QApplication::font().pointSizeF() + 1, QFont::DemiBold);
}

// True for empty text and for text of spaces and tabs alone. Other characters, a line break among
// them, count as content. Save uses this for the template's name and for section titles.
bool isBlank(const QString& text)
{
    for (QChar c : text) {
        if (c != u' ' && c != u'\t')
            return false;
    }
    return true;
}

} // namespace

TemplateDetailView::TemplateDetailView(TemplateListViewModel& model, NotificationCenter& center,
                                       Alerts& alerts, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_center(center)
    , m_alerts(alerts)
    , m_emoji(kDefaultEmoji)
{
    setAccessibleName(tr("Template"));
    // As narrow as the main window's detail column at its least size.
    setMinimumSize(400, 400);
    // Pages use the text background in light and dark alike.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    QWidget* divider = Divider::horizontal(this);
    divider->setObjectName(QStringLiteral("topDivider"));
    page->addWidget(divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setAccessibleName(tr("Template Details"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setBackgroundRole(QPalette::Base);
    m_scroll->viewport()->setBackgroundRole(QPalette::Base);
    page->addWidget(m_scroll, 1);

    auto* holder = new QWidget;
    holder->setBackgroundRole(QPalette::Base);
    holder->setAutoFillBackground(true);
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget(holder);
    // On a wide page the content stops at 800 pixels and the stretch beside it takes the rest: at
    // 1000 pixels, 200 stay empty. This keeps lines short enough to read.
    content->setMaximumWidth(800);
    holderLayout->addWidget(content, 1);
    holderLayout->addStretch(0);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* noticeRow = new QVBoxLayout;
    noticeRow->setContentsMargins(30, 16, 30, 0);
    m_notice = new Notice(content);
    noticeRow->addWidget(m_notice);
    contentLayout->addLayout(noticeRow);
    // Both builders add their widgets to the content's layout, so that layout has to be set before
    // they run, and their order is the order on the page.
    buildHeader(content);
    buildBody(content);
    contentLayout->addStretch(1);
    m_scroll->setWidget(holder);

    m_picker = new EmojiPicker(center, this);

    // A rename from the list takes no file over edits made here on the values read.
    m_model.setEditsHeldBy([this](const QUuid& id) { return holdsEditsOf(id); });
    connect(&m_model, &TemplateListViewModel::keptBeside, this,
            [this](const QUuid& original, const QUuid& kept) {
                // Only the id is noted here. The working copy moves over when the model next
                // reports its selection, and a note about a template without edits on this page is
                // ignored.
                if (holdsEditsOf(original))
                    m_editsGoTo = kept;
            });
    // Runs for a new selection and also when the selected template's own values change. While a
    // new template is being written the working copy is left alone, so the typed values survive.
    connect(&m_model, &TemplateListViewModel::selectedTemplateChanged, this, [this] {
        m_notice->hide();
        const std::optional<MeetingNoteTemplate>& selected = m_model.selectedTemplate();
        if (selected && !m_model.isCreatingNewTemplate()) {
            // Renamed from the list while it is edited here: what was typed on the page is not saved yet,
            // and stays, under the new name; so when the rename kept its version beside a file another
            // program changed, and the page goes on with that version.
            const bool carried = std::exchange(m_editsGoTo, std::nullopt) == selected->id;
            if (m_isEditing && (carried || isRenameOfTheEdited(*selected))) {
                m_name = selected->name;
                // The comparison base moves to the renamed version. The new name then no longer
                // counts as an edit, while the other typed changes still differ from the base and
                // are still held.
                m_editedFrom = *selected;
                m_workingCopyOf = selected->id;
            } else {
                loadFrom(*selected);
            }
        }
        refresh();
    });
    connect(&m_model, &TemplateListViewModel::isCreatingNewTemplateChanged, this, [this](bool creating) {
        // The working copy always belongs to the template shown: a template chosen while a new one was
        // being written is loaded once the writing ends.
        m_notice->hide();
        if (creating)
            resetToBlank();
        else if (m_model.selectedTemplate())
            loadFrom(*m_model.selectedTemplate());
        refresh();
        // A new template is named first. Left in the list, the typed name would choose another template
        // by its first letters and the new form would be gone.
        if (creating)
            m_nameField->setFocus(Qt::OtherFocusReason);
    });
    // A change in the list redraws the page but does not reload the working copy, so typed text
    // stays.
    connect(&m_model, &TemplateListViewModel::templatesChanged, this, &TemplateDetailView::refresh);
    // Picks arrive through the notification centre, not through the picker's own signal, so the
    // page reacts to a post from elsewhere in the same way.
    m_center.observe(EmojiPickerManager::emojiSelectedNotification, this,
                     [this](const Notification& notification) { emojiPicked(notification.userInfo); });

    applyColours();
    // The signals report only later changes, so the state the model is already in has to be taken
    // over here by hand.
    if (m_model.isCreatingNewTemplate())
        resetToBlank();
    else if (m_model.selectedTemplate())
        loadFrom(*m_model.selectedTemplate());
    refresh();
}

TemplateDetailView::~TemplateDetailView()
{
    // The function given to the model captures this page. Left in place, it would be called on a
    // destroyed object; the model must therefore outlive the page.
    m_model.setEditsHeldBy({});
}

void TemplateDetailView::buildHeader(QWidget* content)
{
    auto* header = new QWidget(content);
    auto* layout = new QVBoxLayout(header);
    layout->setContentsMargins(30, 24, 30, 30);
    layout->setSpacing(12);

    // Creating or editing.
    m_editHeader = new QWidget(header);
    auto* edit = new QVBoxLayout(m_editHeader);
    edit->setContentsMargins(0, 0, 0, 0);
    edit->setSpacing(12);
    auto* editTitle = new QHBoxLayout;
    editTitle->setSpacing(12);
    editTitle->setContentsMargins(0, 0, 0, 4);
    m_editEmoji = new EmojiBox(m_editHeader);
    m_editEmoji->setObjectName(QStringLiteral("editEmoji"));
    m_nameField = new QLineEdit(m_editHeader);
    m_nameField->setObjectName(QStringLiteral("templateNameField"));
    m_nameField->setPlaceholderText(tr("Template Name"));
    m_nameField->setAccessibleName(tr("Template Name"));
    m_nameField->setFont(titleFont());
    m_nameField->setFrame(false);
    // As high as at the title's size whatever size a long name is drawn at: nothing moves while typing.
    m_nameField->setFixedHeight(m_nameField->sizeHint().height());
    m_nameField->installEventFilter(this);
    // Connected to textChanged, which also fires when refresh sets the text, so a loaded name is
    // fitted as well as a typed one.
    connect(m_nameField, &QLineEdit::textChanged, this, &TemplateDetailView::fitNameField);
    editTitle->addWidget(m_editEmoji);
    editTitle->addWidget(m_nameField, 1);
    edit->addLayout(editTitle);
    auto* editButtons = new QHBoxLayout;
    editButtons->addStretch(1);
    m_doneButton = new QPushButton(m_editHeader);
    m_doneButton->setObjectName(QStringLiteral("doneButton"));
    m_doneButton->setFlat(true);
    editButtons->addWidget(m_doneButton);
    edit->addLayout(editButtons);
    m_copyNote = new QLabel(tr("This is a built-in template. Saving keeps it as it is and adds your changed "
                               "copy to Your Templates."),
                            m_editHeader);
    m_copyNote->setObjectName(QStringLiteral("builtInCopyNote"));
    m_copyNote->setWordWrap(true);
    m_copyNote->setForegroundRole(QPalette::PlaceholderText);
    edit->addWidget(m_copyNote);
    layout->addWidget(m_editHeader);

    // Viewing.
    m_displayHeader = new QWidget(header);
    auto* display = new QVBoxLayout(m_displayHeader);
    display->setContentsMargins(0, 0, 0, 0);
    display->setSpacing(12);
    auto* displayTitle = new QHBoxLayout;
    displayTitle->setSpacing(12);
    displayTitle->setContentsMargins(0, 0, 0, 4);
    m_displayEmoji = new EmojiBox(m_displayHeader);
    m_displayEmoji->setObjectName(QStringLiteral("displayEmoji"));
    m_displayName = new QLabel(m_displayHeader);
    m_displayName->setObjectName(QStringLiteral("templateName"));
    // Plain text keeps a name that contains markup from being drawn as formatted text.
    m_displayName->setTextFormat(Qt::PlainText);
    m_displayName->setFont(titleFont());
    m_displayName->setWordWrap(true);
    displayTitle->addWidget(m_displayEmoji);
    displayTitle->addWidget(m_displayName, 1);
    display->addLayout(displayTitle);
    auto* badgeRow = new QHBoxLayout;
    m_badge = new QLabel(m_displayHeader);
    m_badge->setObjectName(QStringLiteral("templateBadge"));
    m_badge->setFont(Fonts::system(QApplication::font().pointSizeF() - 1));
    badgeRow->addWidget(m_badge);
    badgeRow->addStretch(1);
    m_editButton = new QPushButton(tr("Edit"), m_displayHeader);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    m_editButton->setAccessibleName(tr("Edit Template"));
    m_editButton->setFlat(true);
    badgeRow->addWidget(m_editButton);
    display->addLayout(badgeRow);
    layout->addWidget(m_displayHeader);

    // Nothing selected.
    m_emptyHeader = new QLabel(tr("No Template Selected"), header);
    m_emptyHeader->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyHeader->setFont(Fonts::system(QApplication::font().pointSizeF() + 6));
    layout->addWidget(m_emptyHeader);
    content->layout()->addWidget(header);

    m_emptyHint = new QLabel(tr("Select a template to view its details."), content);
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setContentsMargins(70, 40, 70, 40);
    content->layout()->addWidget(m_emptyHint);

    // textEdited reports typing but not setText, so refresh can fill the field without writing
    // back into the working copy.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_name = text;
        updateSaveEnabled();
    });
    connect(m_doneButton, &QPushButton::clicked, this, &TemplateDetailView::finishEditing);
    connect(m_editButton, &QPushButton::clicked, this, &TemplateDetailView::startEditing);
    connect(m_editEmoji, &EmojiBox::clicked, this, [this] { openPicker(m_editEmoji); });
    connect(m_displayEmoji, &EmojiBox::clicked, this, [this] {
        // What a pick replaces: the stored emoji of the shown template.
        if (m_model.selectedTemplate())
            m_emoji = m_model.selectedTemplate()->emoji;
        openPicker(m_displayEmoji);
    });
}

QPlainTextEdit* TemplateDetailView::createContextEditor(QWidget* parent)
{
    // The meeting context is plain text; this is the one place to swap in a richer editor.
    auto* editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("contextEditor"));
    editor->setAccessibleName(tr("Meeting Context"));
    // Tab moves on to the next field instead of entering a tab character, so the form can be
    // walked through by keyboard.
    editor->setTabChangesFocus(true);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->installEventFilter(this);
    // fitContextEditor is connected before the handler in buildBody that stores the text. It reads
    // the editor itself, so it does not depend on m_context being up to date.
    connect(editor, &QPlainTextEdit::textChanged, this, &TemplateDetailView::fitContextEditor);
    return editor;
}

void TemplateDetailView::buildBody(QWidget* content)
{
    m_body = new QWidget(content);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(30, 0, 30, 0);
    layout->setSpacing(24);

    auto* contextBlock = new QVBoxLayout;
    contextBlock->setSpacing(12);
    auto* contextLabel = new QLabel(tr("Meeting Context"), m_body);
    contextLabel->setFont(headlineFont());
    contextBlock->addWidget(contextLabel);
    m_contextEditor = createContextEditor(m_body);
    contextBlock->addWidget(m_contextEditor);
    m_contextText = new QLabel(m_body);
    m_contextText->setObjectName(QStringLiteral("contextText"));
    m_contextText->setTextFormat(Qt::PlainText);
    m_contextText->setWordWrap(true);
    m_contextText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_contextText->setAccessibleName(tr("Meeting Context"));
    contextBlock->addWidget(m_contextText);
    layout->addLayout(contextBlock);

    m_sectionEditor = new TemplateSectionEditor(m_body);
    layout->addWidget(m_sectionEditor);
    content->layout()->addWidget(m_body);

    // textChanged also fires when refresh loads the text, unlike the name field's textEdited. The
    // flag keeps such a load from being taken for typing.
    connect(m_contextEditor, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_updatingWidgets)
            m_context = m_contextEditor->toPlainText();
    });
    // The editor's whole list replaces the copy at each change, so Save and the hint beside it
    // follow every added section or altered title that is reported.
    connect(m_sectionEditor, &TemplateSectionEditor::sectionsChanged, this, [this] {
        m_sections = m_sectionEditor->sections();
        updateSaveEnabled();
    });
    connect(m_sectionEditor, &TemplateSectionEditor::saveRequested, this, &TemplateDetailView::saveTemplate);
}

// Creating comes first, because a template can stay selected in the model while a new one is
// written. Editing comes next and does not check for a selection; without either flag the
// selection alone decides.
TemplateDetailView::Mode TemplateDetailView::mode() const
{
    if (m_model.isCreatingNewTemplate())
        return Mode::Creating;
    if (m_isEditing)
        return Mode::Editing;
    return m_model.selectedTemplate() ? Mode::Viewing : Mode::Empty;
}

// For a selected template the answer depends on whether it is built in. The creating state counts
// only when nothing is selected.
bool TemplateDetailView::canEditEmoji() const
{
    if (m_model.selectedTemplate())
        return !m_model.selectedTemplate()->isSystem;
    return m_model.isCreatingNewTemplate();
}

bool TemplateDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // A new width changes where lines wrap, so the height must be worked out again.
    if (watched == m_contextEditor && event->type() == QEvent::Resize)
        fitContextEditor();
    if (watched == m_nameField && event->type() == QEvent::Resize)
        fitNameField();
    // Left, a long name shows its start again, not the end where it was typed.
    if (watched == m_nameField && event->type() == QEvent::FocusOut)
        m_nameField->setCursorPosition(0);
    return QWidget::eventFilter(watched, event);
}

void TemplateDetailView::fitNameField()
{
    // A long name is read whole at the narrow window's width: the title's size comes down step by step to
    // about the body's, and only a longer name than that scrolls.
    if (!m_nameField)
        return;
    const QString text = m_nameField->text().isEmpty() ? m_nameField->placeholderText() : m_nameField->text();
    // The width left for text: the contents less the style's frame on both sides and 6 pixels to
    // spare.
    const int room = m_nameField->contentsRect().width() -
                     2 * m_nameField->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) - 6;
    QFont font = titleFont();
    const qreal floor = QApplication::font().pointSizeF() + 3;
    // The size falls one point at a time and never goes below the floor. With an application font
    // of 10 points the floor is 13, so a title of 26 points can come down through 25 and 24 to 13.
    // Starting from the full title size each time lets the name grow again when it is shortened.
    while (font.pointSizeF() - 1 >= floor && QFontMetrics(font).horizontalAdvance(text) > room)
        font.setPointSizeF(font.pointSizeF() - 1);
    // Setting an equal font would only cause another layout pass.
    if (font != m_nameField->font())
        m_nameField->setFont(font);
}

void TemplateDetailView::fitContextEditor()
{
    // The editor grows with its text from 80 to about fifteen lines, then scrolls.
    if (!m_contextEditor)
        return;
    const QFontMetrics metrics(m_contextEditor->font());
    // The space around the text: the padding of 12 and the border of 1 that applyColours puts on
    // each side, and the document's margin twice. With a margin of 4 this is 24 + 2 + 8 = 34. A
    // change to the style sheet's padding must be made here too.
    const int chrome = 2 * 12 + 2 + int(m_contextEditor->document()->documentMargin() * 2);
    // A further 16 pixels are left free, and the lower limit of 50 keeps the measuring width
    // positive before the editor has been laid out.
    const int width = std::max(50, m_contextEditor->width() - chrome - 16);
    // The extra line keeps one row free below the text, and it makes a last line that is still
    // empty count in the height.
    const QString text = m_contextEditor->toPlainText() + QStringLiteral("\nx");
    const int textHeight = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    // With a line spacing of 18 and a chrome of 34, empty text measures about 36 + 34 = 70 and is
    // raised to 80, while long text stops at 15 * 18 + 34 = 304.
    const int height = std::clamp(textHeight + chrome, 80, 15 * metrics.lineSpacing() + chrome);
    // Changing the height sends a resize event, which calls this method again through the event
    // filter; the test ends that round once the height fits.
    if (m_contextEditor->height() != height)
        m_contextEditor->setFixedHeight(height);
}

void TemplateDetailView::loadFrom(const MeetingNoteTemplate& value)
{
    // Kept as a whole, not only by id, so that holdsEditsOf can tell typed changes from values
    // merely loaded.
    m_editedFrom = value;
    m_name = value.name;
    m_emoji = value.emoji;
    m_context = value.context;
    m_sections = value.sections;
    m_workingCopyOf = value.id;
    m_hasInitialized = true;
}

// The model asks this before a rename. It is true only while an existing template is edited here
// and at least one of its four editable values differs from what was read; opening the editor
// without typing does not count.
bool TemplateDetailView::holdsEditsOf(const QUuid& id) const
{
    if (!m_isEditing || m_model.isCreatingNewTemplate() || !m_editedFrom || m_workingCopyOf != id)
        return false;
    return m_name != m_editedFrom->name || m_emoji != m_editedFrom->emoji ||
           m_context != m_editedFrom->context || m_sections != m_editedFrom->sections;
}

bool TemplateDetailView::isRenameOfTheEdited(const MeetingNoteTemplate& value) const
{
    if (!m_editedFrom || m_workingCopyOf != value.id)
        return false;
    // Takes over the old name and update time and then compares whole templates. Any other
    // difference, such as a changed section, means more than a rename, and the page loads the new
    // values.
    MeetingNoteTemplate withTheOldName = value;
    withTheOldName.name = m_editedFrom->name;
    withTheOldName.updatedAt = m_editedFrom->updatedAt;
    return withTheOldName == *m_editedFrom;
}

void TemplateDetailView::resetToBlank()
{
    m_editedFrom.reset();
    m_name.clear();
    m_context.clear();
    m_emoji = kDefaultEmoji;
    m_sections.clear();
    // With no owner the working copy matches no stored template, so saveTemplate cannot write
    // these blank values over one.
    m_workingCopyOf.reset();
    m_hasInitialized = true;
}

void TemplateDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A new template is blanked only if its form was not set up yet. Once it was, hiding and
    // showing the page keeps what has been typed.
    if (m_model.isCreatingNewTemplate() && !m_hasInitialized)
        resetToBlank();
    else if (!m_model.isCreatingNewTemplate() && m_model.selectedTemplate())
        loadFrom(*m_model.selectedTemplate());
    refresh();
}

void TemplateDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The style sheets below hold colours as fixed text and do not follow the palette, so a switch
    // between light and dark has to build them again.
    if (event->type() == QEvent::PaletteChange && m_badge)
        applyColours();
}

void TemplateDetailView::applyColours()
{
    const QPalette page = palette();
    QPalette secondary = page;
    secondary.setColor(QPalette::WindowText, Theme::secondaryText(page));
    m_badge->setPalette(secondary);
    m_emptyHeader->setPalette(secondary);
    m_emptyHint->setPalette(secondary);
    // The border is half transparent, which is why its name is written with the alpha part below;
    // the plain colour name would leave that out.
    const QColor border = Theme::withAlpha(Theme::named(Theme::Named::Blue, page), 0.5);
    const QString box =
        QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 12px; background: %2;")
            .arg(border.name(QColor::HexArgb), Theme::controlBackground(page).name());
    m_contextEditor->setStyleSheet(QStringLiteral("QPlainTextEdit { ") + box + QStringLiteral(" }"));
    m_contextText->setStyleSheet(QStringLiteral("QLabel { ") + box + QStringLiteral(" }"));
}

// Brings the widgets in line with the mode, the working copy and the selected template. Editing
// and creating show the working copy, and viewing shows the stored values, so unsaved text does
// not appear in the viewing page. It can be called at any time, since it changes neither the copy
// nor the model.
void TemplateDetailView::refresh()
{
    const Mode current = mode();
    const bool editing = current == Mode::Creating || current == Mode::Editing;
    const std::optional<MeetingNoteTemplate>& selected = m_model.selectedTemplate();
    // Set for the whole update, so that text put into the context editor here is not stored as if
    // it had been typed.
    m_updatingWidgets = true;

    m_editHeader->setVisible(editing);
    m_displayHeader->setVisible(current == Mode::Viewing);
    m_emptyHeader->setVisible(current == Mode::Empty);
    m_emptyHint->setVisible(current == Mode::Empty);
    m_body->setVisible(current != Mode::Empty);

    if (editing) {
        m_editEmoji->setEmoji(m_emoji);
        // Setting the text moves the cursor to the end, so the field is touched only when it
        // differs; otherwise a refresh would disturb someone typing in the middle of a name.
        if (m_nameField->text() != m_name)
            m_nameField->setText(m_name);
        // The button leaves editing without saving: Save at the foot of the sections is the one commit.
        m_doneButton->setText(tr("Cancel"));
        m_doneButton->setAccessibleName(tr("Cancel"));
        m_copyNote->setVisible(!m_model.isCreatingNewTemplate() && selected && selected->isSystem);
        // setPlainText also resets the cursor and the undo history, so equal text is left as it
        // is.
        if (m_contextEditor->toPlainText() != m_context)
            m_contextEditor->setPlainText(m_context);
        m_sectionEditor->showEditable(m_sections);
    } else if (selected) {
        m_displayEmoji->setEmoji(selected->emoji);
        m_displayEmoji->setPickingEnabled(canEditEmoji());
        m_displayName->setText(selected->name);
        m_badge->setText(selected->isSystem ? tr("System Template") : tr("Custom Template"));
        m_contextText->setText(selected->context.isEmpty() ? tr("No context provided") : selected->context);
        m_sectionEditor->showStored(selected->sections);
    }
    m_contextEditor->setVisible(editing);
    m_contextText->setVisible(!editing);
    m_updatingWidgets = false;
    updateSaveEnabled();
}

void TemplateDetailView::updateSaveEnabled()
{
    const bool named = !isBlank(m_name);
    bool titled = true;
    // One blank title is enough to hold Save back. With no sections the loop leaves this true, and
    // the separate test for an empty list catches that case.
    for (const TemplateSection& section : std::as_const(m_sections))
        titled = titled && !isBlank(section.title);
    const bool enabled = named && !m_sections.isEmpty() && titled;
    // The person learns what the template still needs, not only that Save cannot be pressed.
    QString missing;
    // One thing is asked for at a time, from the top of the form down: a template with neither
    // name nor sections is first asked for the name.
    if (!named)
        missing = tr("To save, give the template a name.");
    else if (m_sections.isEmpty())
        missing = tr("To save, add a section with \"Add Section\".");
    else if (!titled)
        missing = tr("To save, give every section a title.");
    m_sectionEditor->setSaveEnabled(enabled, missing);
}

void TemplateDetailView::startEditing()
{
    m_isEditing = true;
    // Comes before the focus call, because the name field's header is hidden until the mode is
    // shown.
    refresh();
    m_nameField->setFocus();
}

void TemplateDetailView::finishEditing()
{
    // Ending the creation goes through the model, whose signal loads the template that is still
    // selected over the unfinished values.
    if (m_model.isCreatingNewTemplate())
        m_model.setCreatingNewTemplate(false);
    else
        m_isEditing = false;
    refresh();
}

void TemplateDetailView::saveTemplate()
{
    Log::console(lcTemplateDetailView(),
                 QStringLiteral("Saving template with %1 sections").arg(m_sections.size()));
    // A copy, not a reference: the calls below can change the model's selection, and the checks
    // and messages after them still need the template that was being saved.
    const std::optional<MeetingNoteTemplate> selected = m_model.selectedTemplate();
    // A built-in template is never changed: saving an edited one makes the user's own copy.
    if (m_model.isCreatingNewTemplate() || (selected && selected->isSystem)) {
        const auto created = m_model.createTemplate(m_name, m_emoji, m_context, m_sections);
        // On failure the method returns before leaving the editing state, so the typed values stay
        // on the page and can be saved again.
        if (!created) {
            showFailure(tr("Could not save the template"), created.error().message);
            return;
        }
        // Selected before creation ends. The handler for the end of creation loads whatever is
        // selected, which by then has to be the new template and not the one shown before.
        m_model.setSelectedTemplate(*created);
        m_model.setCreatingNewTemplate(false);
        m_isEditing = false;
    } else if (selected) {
        // Never another template's values (or blank ones) over this one.
        if (m_workingCopyOf != selected->id) {
            Log::console(
                lcTemplateDetailView(),
                QStringLiteral("Error saving template: the edited values belong to another template"));
            loadFrom(*selected);
            refresh();
            return;
        }
        // Starts from the stored template, so the id and the creation date, which the form does
        // not edit, are kept.
        MeetingNoteTemplate changed = *selected;
        changed.name = m_name;
        changed.emoji = m_emoji;
        changed.context = m_context;
        changed.sections = m_sections;
        const auto updated = m_model.updateTemplate(changed);
        if (!updated) {
            // Another program changed the file: the edit was stored as a new template, which the model now
            // selects; the page shows it, and says what became of both.
            if (TemplateListViewModel::isKeptAsNewTemplate(updated.error())) {
                m_isEditing = false;
                if (m_model.selectedTemplate())
                    loadFrom(*m_model.selectedTemplate());
                refresh();
                // Said last, because the handler for a changed selection hides the notice.
                m_notice->say(updated.error().message);
                return;
            }
            showFailure(tr("Could not save the template"), updated.error().message);
            return;
        }
        // The call can succeed and still return no template, which means that there was none left
        // to update. This is kept apart from a failed write, and the edit stays open.
        if (!updated->has_value()) {
            showFailure(tr("Could not save the template"),
                        tr("The template \"%1\" no longer exists.").arg(selected->name));
            return;
        }
        m_isEditing = false;
    }
    // Stays false only if no template is selected; otherwise loadFrom sets it again. A new
    // template begun later is then blanked when the page is shown.
    m_hasInitialized = false;
    if (m_model.selectedTemplate())
        loadFrom(*m_model.selectedTemplate());
    refresh();
}

void TemplateDetailView::openPicker(EmojiBox* anchor)
{
    m_picker->popup(anchor);
}

void TemplateDetailView::emojiPicked(const QVariantMap& userInfo)
{
    const QVariant value = userInfo.value(EmojiPickerManager::emojiKey);
    // The entry comes from a loosely typed map, so a missing key, another type or empty text is
    // ignored.
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return;
    m_emoji = value.toString();
    refresh();
    const std::optional<MeetingNoteTemplate>& selected = m_model.selectedTemplate();
    // While editing or creating, the pick stays in the working copy until Save. On a viewed custom
    // template there is no Save button to wait for, so it is stored at once. A built-in template
    // is left unchanged.
    if (m_isEditing || m_model.isCreatingNewTemplate() || !selected || selected->isSystem)
        return;
    saveEmojiChange();
}

void TemplateDetailView::saveEmojiChange()
{
    // Needs a selected template, which emojiPicked has checked. The change is made on the stored
    // values rather than the working copy, so a pick saves the emoji and nothing else.
    MeetingNoteTemplate changed = *m_model.selectedTemplate();
    changed.isSystem = false;
    changed.emoji = m_emoji;
    const auto updated = m_model.updateTemplate(changed);
    // The emoji was stored in a new template beside the changed file. That one is selected now, so
    // the page loads it and explains in a notice; other errors open a warning.
    if (!updated && TemplateListViewModel::isKeptAsNewTemplate(updated.error())) {
        if (m_model.selectedTemplate())
            loadFrom(*m_model.selectedTemplate());
        refresh();
        m_notice->say(updated.error().message);
    } else if (!updated) {
        showFailure(tr("Could not change the emoji"), updated.error().message);
    }
}

void TemplateDetailView::showFailure(const QString& title, const QString& message)
{
    m_alerts.warning(this, title, message);
}
