#include "meetings/MeetingNoteDetailView.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/MarkdownRenderer.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingTexts.h"
#include "meetings/MeetingTranscriptTab.h"
#include "meetings/TemplateApplyCoordinator.h"
#include "notes/NoteChatColumns.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "templates/TemplateListViewModel.h"
#include "ui/Divider.h"
#include "ui/ElidingComboBox.h"
#include "ui/Icons.h"
#include "ui/Notice.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcMeetingNoteDetailView, "MeetingNoteDetailView")

namespace {

// The summary's Markdown (a model writes headings, lists and tables) as rich text for a label; raw HTML in it
// is left out, as in chats.
QString summaryHtml(const QString& markdown)
{
    QString html;
    for (const MarkdownSegment& segment : MarkdownRenderer::render(markdown)) {
        const QString indent = QStringLiteral(" style=\"margin-left:%1px\"").arg(segment.indent * 24);
        if (segment.kind == MarkdownSegment::Kind::Prose)
            html += QStringLiteral("<div") + indent + u'>' + segment.html + QStringLiteral("</div>");
        else
            html += QStringLiteral("<pre") + indent + u'>' + segment.code.toHtmlEscaped() +
                    QStringLiteral("</pre>");
    }
    return html;
}

void say(const QString& line)
{
    Log::console(lcMeetingNoteDetailView(), QStringLiteral("🟣 MeetingNoteDetailView: ") + line);
}

QFont scaledBold(QFont font, double scale)
{
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    return font;
}

// Quiet texts keep their colour's alpha, which a plain colour name in a style sheet would drop.
QString quietTextStyle(const QPalette& palette)
{
    return QStringLiteral("color: %1;").arg(Theme::secondaryText(palette).name(QColor::HexArgb));
}

TemplatePrompt::Template promptTemplate(const MeetingNoteTemplate& tmpl)
{
    TemplatePrompt::Template result{tmpl.name, tmpl.context, {}};
    for (const TemplateSection& section : tmpl.sections)
        result.sections.append({section.title, section.description});
    return result;
}

} // namespace

MeetingNoteDetailView::MeetingNoteDetailView(Dependencies deps, QWidget* parent)
    : QWidget(parent)
    , m_manager(deps.manager)
    , m_defaults(deps.defaults)
    , m_scheduler(deps.scheduler)
    , m_folderManager(deps.folderManager)
    , m_templateModel(new TemplateListViewModel(deps.templates, deps.scheduler, this))
    , m_coordinator(new TemplateApplyCoordinator(deps.llm, std::move(deps.installedModels), this))
    , m_chatModel(new NoteChatViewModel(deps.chatCreation, this))
{
    setObjectName(QStringLiteral("meetingNoteDetailView"));
    setAccessibleName(tr("Meeting note"));
    m_chatModel->setMeetingNoteDirectory(&m_manager);

    auto* empty = new QLabel(tr("No meeting note selected"));
    empty->setObjectName(QStringLiteral("noMeetingNoteHint"));
    m_pages = NoteDetailPage::fillWithPages(this, empty);

    // Without a factory, or when it gives no panel, a placeholder stands in the chat panel's place.
    auto panelFactory = [factory = std::move(deps.chatPanelFactory)](NoteChatViewModel& model,
                                                                     QWidget* parent) -> QWidget* {
        if (QWidget* panel = factory ? factory(model, parent) : nullptr)
            return panel;
        auto* placeholder = new QLabel(tr("Chat"), parent);
        placeholder->setAlignment(Qt::AlignCenter);
        return placeholder;
    };
    m_page = new NoteDetailPage(*m_chatModel, std::move(panelFactory), {.topMargin = 6}, m_pages);
    m_page->chatToggle()->setObjectName(QStringLiteral("meetingChatToggle"));
    m_page->chatArea()->setObjectName(QStringLiteral("meetingChatPanelArea"));
    QWidget* left = m_page->noteColumn();
    left->setObjectName(QStringLiteral("meetingNoteColumn"));

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(20, 0, 20, 0);
    headerRow->addStretch(1);
    m_headerColumn = buildHeader(left);
    headerRow->addWidget(m_headerColumn);
    headerRow->addStretch(1);
    m_page->noteLayout()->addLayout(headerRow);

    auto* contentRow = new QHBoxLayout;
    contentRow->setContentsMargins(20, 0, 20, 0);
    contentRow->addStretch(1);
    m_contentColumn = buildTabs(left);
    contentRow->addWidget(m_contentColumn);
    contentRow->addStretch(1);
    m_page->noteLayout()->addLayout(contentRow, 1);
    m_pages->addWidget(m_page);
    m_page->columns().setFadeDuration(300);
    connect(&m_page->columns(), &NoteChatColumns::changed, this, &MeetingNoteDetailView::updateColumnWidth);
    connect(m_page, &NoteDetailPage::chatRefreshed, this, &MeetingNoteDetailView::refreshChatPanel);
    connect(m_templateModel, &TemplateListViewModel::templatesChanged, this,
            &MeetingNoteDetailView::refreshTemplates);
    connect(m_templateModel, &TemplateListViewModel::selectedTemplateChanged, this,
            &MeetingNoteDetailView::refreshTemplateRow);
    connect(m_coordinator, &TemplateApplyCoordinator::isApplyingChanged, this,
            &MeetingNoteDetailView::refreshTemplateRow);
    connect(m_coordinator, &TemplateApplyCoordinator::errorChanged, this,
            &MeetingNoteDetailView::refreshTemplateRow);
    connect(&m_manager, &MeetingNoteManager::changed, this, &MeetingNoteDetailView::refresh);
    connect(&m_manager, &MeetingNoteManager::isRecordingChanged, this,
            &MeetingNoteDetailView::refreshRecording);
    connect(&m_manager, &MeetingNoteManager::recordingProblemChanged, this,
            &MeetingNoteDetailView::refreshRecording);
    connect(&m_manager, &MeetingNoteManager::selectedMeetingNoteChanged, this,
            [this] { setMeetingNote(m_manager.selectedMeetingNote()); });
    // A note made to be written in: the keyboard goes to its notes, shown for it, not to the list or the
    // button that made it, nor to the chat beside it. A note only selected keeps the tab the page shows.
    connect(&m_manager, &MeetingNoteManager::meetingNoteOpened, this, [this](const MeetingNotePtr& note) {
        if (note != m_note || m_note->isReadOnly() || !isVisible())
            return;
        selectTab(MeetingTab::notes);
        m_editor->placeCaret(m_editor->document()->characterCount() - 1);
        m_editor->setFocus(Qt::OtherFocusReason);
    });
    connect(&m_manager, &MeetingNoteManager::keptBothVersions, this,
            [this](const QString& keptId, const QString& message) {
                if (m_note && m_note->id() == keptId)
                    m_notice->say(message);
            });
    connect(&m_manager, &MeetingNoteManager::meetingNotesChanged, this, [this] {
        // The shown note was deleted: the page goes back to its hint.
        if (m_note && !m_manager.containsMeetingNote(m_note->id()) &&
            m_manager.selectedMeetingNote() != m_note)
            setMeetingNote(nullptr);
    });
    applyLook();
    refreshTemplates();
    m_page->refreshChat();
    setMeetingNote(m_manager.selectedMeetingNote());
}

MeetingNoteDetailView::~MeetingNoteDetailView()
{
    // The page goes with the window at quit: an open transcript edit is saved, as on every other way out.
    closeTranscriptEdit();
}

QWidget* MeetingNoteDetailView::buildHeader(QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("meetingHeaderColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(30, 18, 30, 0);
    layout->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    m_titleButton = new QPushButton(column);
    m_titleButton->setObjectName(QStringLiteral("meetingTitleButton"));
    m_titleButton->setFlat(true);
    m_titleButton->setFont(scaledBold(font(), 2.4));
    m_titleButton->setCursor(Qt::IBeamCursor);
    m_titleButton->setAccessibleName(tr("Meeting note title"));
    m_titleButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleButton->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0px; border: none;"));
    titleRow->addWidget(m_titleButton, 1);
    m_titleField = new QLineEdit(column);
    m_titleField->setObjectName(QStringLiteral("meetingTitleField"));
    m_titleField->setFrame(false);
    m_titleField->setPlaceholderText(tr("Title"));
    m_titleField->setAccessibleName(tr("Title"));
    m_titleField->setFont(scaledBold(font(), 2.4));
    m_titleField->hide();
    m_titleField->installEventFilter(this);
    titleRow->addWidget(m_titleField, 1);
    m_badge = new QLabel(tr("● Recording"), column);
    m_badge->setObjectName(QStringLiteral("recordingBadge"));
    m_badge->setAccessibleName(tr("Recording"));
    m_badge->hide();
    titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
    layout->addLayout(titleRow);

    // Template row: the picker group and, after it, the meeting's length and the record button. On a
    // narrow column the second group takes a line of its own (updateColumnWidth).
    m_templateRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_templateRow->setSpacing(12);
    m_templateGroup = new QHBoxLayout;
    m_templateGroup->setSpacing(12);
    m_templateIcon = new QLabel(column);
    m_templateIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_templateGroup->addWidget(m_templateIcon);
    m_templatePicker = new ElidingComboBox(column);
    m_templatePicker->setObjectName(QStringLiteral("templatePicker"));
    m_templatePicker->setAccessibleName(tr("Template"));
    m_templatePicker->setPlaceholderText(tr("Template"));
    m_templatePicker->setToolTip(tr("Apply a template to this meeting note"));
    m_templatePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_templatePicker->setMinimumContentsLength(12);
    m_templatePicker->setMaximumWidth(220);
    m_templatePicker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_templateGroup->addWidget(m_templatePicker, 1);
    m_applyButton = new QPushButton(tr("Apply"), column);
    m_applyButton->setObjectName(QStringLiteral("applyTemplateButton"));
    m_applyButton->setAccessibleName(tr("Apply template"));
    m_applyButton->setToolTip(tr("Apply the selected template using AI"));
    m_templateGroup->addWidget(m_applyButton);
    m_spinner = new QProgressBar(column);
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(48, 8);
    m_spinner->setAccessibleName(tr("Applying template"));
    m_templateGroup->addWidget(m_spinner);
    // Room the row has to spare widens the picker first, up to its width, so a template's name shows whole
    // where it can; only then does it go between the groups.
    m_templateGroup->addStretch();
    m_templateRow->addLayout(m_templateGroup, 1);
    auto* trailing = new QHBoxLayout;
    trailing->setSpacing(12);
    m_durationBox = new QWidget(column);
    auto* durationLayout = new QHBoxLayout(m_durationBox);
    durationLayout->setContentsMargins(0, 0, 0, 0);
    durationLayout->setSpacing(6);
    QWidget* divider = Divider::vertical(m_durationBox);
    divider->setFixedHeight(12);
    divider->setObjectName(QStringLiteral("lengthDivider"));
    durationLayout->addWidget(divider);
    m_durationIcon = new QLabel(m_durationBox);
    durationLayout->addWidget(m_durationIcon);
    m_duration = new QLabel(m_durationBox);
    m_duration->setObjectName(QStringLiteral("meetingDuration"));
    durationLayout->addWidget(m_duration);
    trailing->addWidget(m_durationBox);
    trailing->addStretch(1);
    m_recordButton = new QToolButton(column);
    m_recordButton->setObjectName(QStringLiteral("recordingButton"));
    m_recordButton->setAutoRaise(true);
    m_recordButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_recordButton->setCursor(Qt::PointingHandCursor);
    trailing->addWidget(m_recordButton);
    m_templateRow->addLayout(trailing);
    layout->addLayout(m_templateRow);
    m_applyError = new QLabel(column);
    m_applyError->setObjectName(QStringLiteral("applyTemplateError"));
    m_applyError->setTextFormat(Qt::PlainText);
    m_applyError->setWordWrap(true);
    layout->addWidget(m_applyError);

    m_problem = new QLabel(column);
    m_problem->setObjectName(QStringLiteral("recordingProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    layout->addWidget(m_problem);
    // One line for a note that cannot be written (a full disk, say), however many saves fail meanwhile.
    m_saveProblem = new QLabel(column);
    m_saveProblem->setObjectName(QStringLiteral("saveProblem"));
    m_saveProblem->setWordWrap(true);
    m_saveProblem->setTextFormat(Qt::PlainText);
    m_saveProblem->hide();
    layout->addWidget(m_saveProblem);
    m_readOnlyNotice = new QLabel(
        tr("This note's file is not valid UTF-8 text. It is shown as far as it could be read, and kept "
           "unchanged: it cannot be edited or recorded into here."),
        column);
    m_readOnlyNotice->setObjectName(QStringLiteral("readOnlyNotice"));
    m_readOnlyNotice->setWordWrap(true);
    m_readOnlyNotice->setTextFormat(Qt::PlainText);
    m_readOnlyNotice->hide();
    layout->addWidget(m_readOnlyNotice);
    // Both versions kept: said on the page of the version the person goes on in, as for notes and templates.
    m_notice = new Notice(column);
    layout->addWidget(m_notice);

    m_tabs = new QTabBar(column);
    m_tabs->setObjectName(QStringLiteral("meetingTabs"));
    m_tabs->setAccessibleName(tr("Meeting note sections"));
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    for (const QString& title : {tr("Notes"), tr("Transcript"), tr("Summary")}) {
        const int index = m_tabs->addTab(title);
        m_tabs->setAccessibleTabName(index, title);
    }
    layout->addWidget(m_tabs);

    connect(m_titleButton, &QPushButton::clicked, this, &MeetingNoteDetailView::beginTitleEdit);
    connect(m_titleField, &QLineEdit::returnPressed, this, &MeetingNoteDetailView::commitTitleEdit);
    connect(m_templatePicker, &QComboBox::activated, this,
            [this](int index) { chooseTemplate(m_templatePicker->itemData(index).value<QUuid>()); });
    connect(m_applyButton, &QPushButton::clicked, this, &MeetingNoteDetailView::applySelectedTemplate);
    connect(m_recordButton, &QToolButton::clicked, this, &MeetingNoteDetailView::toggleRecording);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { selectTab(MeetingTab(index)); });
    return column;
}

QWidget* MeetingNoteDetailView::buildTabs(QWidget* parent)
{
    auto* column = new QWidget(parent);
    column->setObjectName(QStringLiteral("meetingContentColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(30, 12, 30, 12);
    m_tabPages = new QStackedWidget(column);
    m_editor = new RealTimeMarkdownEditor(m_scheduler, m_tabPages);
    m_editor->setTheme(m_themeOption);
    m_editor->setObjectName(QStringLiteral("meetingNotesEditor"));
    m_editor->setAccessibleName(tr("Meeting notes"));
    m_editor->setFrameShape(QFrame::NoFrame);
    m_tabPages->addWidget(m_editor);
    // The transcript and the summary are built when first shown (a start shows the notes); until then empty
    // stand-ins keep their places.
    m_tabPages->addWidget(new QWidget(m_tabPages));
    m_tabPages->addWidget(new QWidget(m_tabPages));
    layout->addWidget(m_tabPages, 1);

    connect(m_editor, &RealTimeMarkdownEditor::textEdited, this, [this] {
        if (!m_note)
            return;
        const QString text = m_editor->markdown();
        if (text != m_note->content())
            m_note->updateContent(text);
    });
    return column;
}

MeetingTranscriptTab* MeetingNoteDetailView::transcriptTab()
{
    if (m_transcript)
        return m_transcript;
    m_transcript = new MeetingTranscriptTab(m_tabPages);
    placeTab(MeetingTab::transcript, m_transcript);
    connect(m_transcript, &MeetingTranscriptTab::transcriptSaved, this, [this](const QString& text) {
        if (!m_note)
            return;
        m_note->setTranscript(text);
        m_note->stamp();
        m_note->save();
    });
    if (m_note) {
        m_transcript->setTranscriptContent(m_note->transcript());
        m_transcript->editButton()->setEnabled(!m_note->isReadOnly());
    }
    return m_transcript;
}

QLabel* MeetingNoteDetailView::summaryText()
{
    if (m_summary)
        return m_summary;
    auto* scroll = new QScrollArea(m_tabPages);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* summaryPage = new QWidget(scroll);
    auto* summaryLayout = new QVBoxLayout(summaryPage);
    summaryLayout->setSpacing(16);
    m_summaryHeading = new QLabel(tr("Meeting Summary"), summaryPage);
    m_summaryHeading->setFont(scaledBold(font(), 1.45));
    summaryLayout->addWidget(m_summaryHeading);
    m_summary = new QLabel(summaryPage);
    m_summary->setObjectName(QStringLiteral("summaryText"));
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setWordWrap(true);
    // Selectable before it is named: naming it makes its accessible object at once, and only that of a
    // selectable label lets a screen reader read the summary's text.
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setAccessibleName(tr("Summary"));
    summaryLayout->addWidget(m_summary);
    m_summaryPlaceholder = new QLabel(
        tr("No summary yet. To summarize this meeting, choose a template above and press Apply: its "
           "summary is written into the Notes tab."),
        summaryPage);
    m_summaryPlaceholder->setObjectName(QStringLiteral("summaryPlaceholder"));
    m_summaryPlaceholder->setAlignment(Qt::AlignHCenter);
    m_summaryPlaceholder->setWordWrap(true);
    m_summaryPlaceholder->setMargin(20);
    m_summaryPlaceholder->setStyleSheet(quietTextStyle(palette()));
    summaryLayout->addWidget(m_summaryPlaceholder);
    summaryLayout->addStretch(1);
    scroll->setWidget(summaryPage);
    placeTab(MeetingTab::summary, scroll);
    refreshSummary();
    return m_summary;
}

void MeetingNoteDetailView::placeTab(MeetingTab tab, QWidget* page)
{
    QWidget* standIn = m_tabPages->widget(int(tab));
    m_tabPages->insertWidget(int(tab), page);
    m_tabPages->removeWidget(standIn);
    delete standIn;
}

void MeetingNoteDetailView::closeTranscriptEdit()
{
    if (!m_transcript || !m_transcript->isEditing())
        return;
    // A note going away (deleted) takes the edit with it.
    if (m_note && m_transcript->hasChanges() && m_manager.containsMeetingNote(m_note->id()))
        m_transcript->saveEdit();
    else
        m_transcript->cancelEdit();
}

void MeetingNoteDetailView::setMeetingNote(const MeetingNotePtr& note)
{
    if (note == m_note)
        return;
    // The person's version of the shown note, kept beside a file another program changed, goes on in the
    // same editor, with its undo history.
    m_goesOn = note && m_note && m_note->successor() == note;
    if (!m_goesOn)
        m_notice->hide();
    for (const auto& connection : std::as_const(m_noteConnections))
        disconnect(connection);
    m_noteConnections.clear();
    // Another note, or none: the title field closes, and an open transcript editor saves what was typed into
    // its own note (still the one shown here) before it closes, so no typed word is lost and none reaches
    // another note.
    m_isEditingTitle = false;
    closeTranscriptEdit();
    m_saveProblem->hide();
    m_note = note;
    m_pages->setCurrentIndex(note ? 1 : 0);
    // The template Apply uses is the one the picker shows: the shown note's own, or none.
    m_templateModel->setSelectedTemplate(note ? templateOfNote(*note) : std::nullopt);
    if (!note)
        return;
    m_page->columns().showNote();
    m_noteConnections.append(
        connect(note.get(), &MeetingNote::titleChanged, this, &MeetingNoteDetailView::refresh));
    m_noteConnections.append(connect(note.get(), &MeetingNote::contentChanged, this, [this] {
        if (m_note && m_editor->markdown() != m_note->content())
            m_editor->setMarkdown(m_note->content());
    }));
    m_noteConnections.append(connect(note.get(), &MeetingNote::transcriptChanged, this, [this] {
        if (!m_note)
            return;
        const QString transcript = m_note->transcript();
        say(QStringLiteral("Transcript changed, length: %1").arg(transcript.size()));
        Log::userContent(
            lcMeetingNoteDetailView(),
            QStringLiteral("🟣 MeetingNoteDetailView: Last 50 chars: \"%1\"").arg(transcript.right(50)));
        if (m_transcript)
            m_transcript->setTranscriptContent(transcript);
        say(QStringLiteral("Updated transcriptContent to match meetingNote.transcript"));
    }));
    m_noteConnections.append(
        connect(note.get(), &MeetingNote::summaryChanged, this, &MeetingNoteDetailView::refreshSummary));
    m_noteConnections.append(
        connect(note.get(), &MeetingNote::saveFailed, this, [this](const QString&, const QString& why) {
            m_saveProblem->setText(tr("This note could not be saved: %1").arg(why));
            m_saveProblem->show();
        }));
    m_noteConnections.append(connect(note.get(), &MeetingNote::saved, m_saveProblem, &QWidget::hide));
    m_noteConnections.append(connect(note.get(), &MeetingNote::isRecordingChanged, this,
                                     &MeetingNoteDetailView::refreshRecording));
    onAppearSetup();
}

void MeetingNoteDetailView::onAppearSetup()
{
    m_chatModel->setFolderManager(m_folderManager);
    say(QStringLiteral("FolderManager updated in NoteChatViewModel"));
    const QString replaced = m_replacedByTemplate.take(m_note->id());
    if (!replaced.isNull() && replaced != m_note->content() && !m_note->isReadOnly()) {
        // Shown again after a template replaced its notes elsewhere: the notes come back with one undo.
        m_editor->openNote(replaced);
        m_editor->replaceMarkdown(m_note->content());
    } else if (!m_goesOn || m_editor->markdown() != m_note->content()) {
        m_editor->openNote(m_note->content());
    }
    if (m_transcript)
        m_transcript->setTranscriptContent(m_note->transcript());
    m_manager.syncRecordingState();
    m_chatModel->setupChatForNote(m_note->id(), m_note->title(), false);
    refresh();
}

void MeetingNoteDetailView::refresh()
{
    if (!m_note)
        return;
    refreshTitle();
    m_titleButton->setVisible(!m_isEditingTitle);
    // A note whose file is damaged is never written, so nothing on the page can change it.
    const bool readOnly = m_note->isReadOnly();
    m_readOnlyNotice->setVisible(readOnly);
    m_editor->setReadOnly(readOnly);
    m_recordButton->setEnabled(!readOnly);
    m_templatePicker->setEnabled(!readOnly);
    if (m_transcript)
        m_transcript->editButton()->setEnabled(!readOnly);
    m_titleField->setVisible(m_isEditingTitle);
    // The header stands 170 high and grows by 10 while the title is edited; a problem line or a wrapped row
    // may make it taller, never clipped.
    m_headerColumn->setMinimumHeight(m_isEditingTitle ? 180 : 170);
    refreshTemplateRow();
    refreshRecording();
    refreshSummary();
    const double seconds = m_note->meetingDuration();
    const QString duration = seconds > 0 ? MeetingTexts::duration(seconds) : QString();
    m_durationBox->setVisible(seconds > 0);
    m_duration->setText(duration);
    m_duration->setAccessibleName(tr("Meeting length %1").arg(duration));
    // The row's texts may have grown: it is fitted to the column again.
    updateColumnWidth();
}

void MeetingNoteDetailView::refreshTitle()
{
    if (!m_note)
        return;
    // A long title goes on to further lines and is shortened with an ellipsis only past the third, so that a
    // kept version's "(edited in Talvo) <date time>" shows whole; the tooltip holds it whole.
    const QMargins margins = m_headerColumn->layout()->contentsMargins();
    int room = m_headerColumn->width() - margins.left() - margins.right();
    if (!m_badge->isHidden())
        room -= m_badge->sizeHint().width() + 10;
    m_titleButton->setText(
        PlainText::elidedLines(m_note->title(), QFontMetrics(m_titleButton->font()), std::max(40, room), 3));
    m_titleButton->setToolTip(m_note->title());
}

QList<MeetingNoteTemplate> MeetingNoteDetailView::pickerTemplates() const
{
    return m_templateModel->userTemplates() + m_templateModel->systemTemplates();
}

void MeetingNoteDetailView::refreshTemplates()
{
    m_fillingPicker = true;
    m_templatePicker->clear();
    for (const MeetingNoteTemplate& tmpl : pickerTemplates())
        m_templatePicker->addItem(Icons::emoji(tmpl.emoji), tmpl.name, QVariant::fromValue(tmpl.id));
    m_fillingPicker = false;
    refreshTemplateRow();
}

void MeetingNoteDetailView::refreshTemplateRow()
{
    // The picker shows the shown note's template, when it names a listed one.
    int index = -1;
    if (m_note && m_note->templateId()) {
        const QUuid id = QUuid::fromString(*m_note->templateId());
        if (!id.isNull())
            index = m_templatePicker->findData(QVariant::fromValue(id));
    }
    m_templatePicker->setCurrentIndex(index);
    const bool applying = m_coordinator->isApplying();
    m_applyButton->setVisible(m_templateModel->selectedTemplate().has_value());
    m_applyButton->setEnabled(!applying && !(m_note && m_note->isReadOnly()));
    m_spinner->setVisible(applying);
    // Apply and the spinner come and go: the row takes two lines when one would squeeze the picker to a
    // letter.
    arrangeTemplateRow();
    const std::optional<QString> error = m_coordinator->error();
    m_applyError->setVisible(error.has_value());
    m_applyError->setText(error.value_or(QString()));
}

void MeetingNoteDetailView::refreshRecording()
{
    if (!m_note)
        return;
    const bool recording = m_note->isRecording();
    m_badge->setVisible(recording && !m_isEditingTitle);
    refreshTitle();
    const QPalette pal = palette();
    const QColor red = Theme::named(Theme::Named::Red, pal);
    m_recordButton->setText(recording ? tr("Stop Recording") : tr("Start Recording"));
    m_recordButton->setAccessibleName(m_recordButton->text());
    m_recordButton->setIcon(
        Icons::symbol(recording ? QStringLiteral("stop.circle") : QStringLiteral("record.circle"),
                      recording ? red : Theme::primaryText(pal)));
    m_recordButton->setStyleSheet(recording ? QStringLiteral("color: %1;").arg(red.name()) : QString());
    const std::optional<QString> problem = m_manager.recordingProblem();
    m_problem->setVisible(problem.has_value());
    m_problem->setText(problem.value_or(QString()));
    updateColumnWidth();
}

void MeetingNoteDetailView::refreshSummary()
{
    if (!m_note || !m_summary)
        return;
    // The sentences earlier versions wrote in place of a summary read as none.
    const QString summary = m_note->meetingSummary();
    m_summaryHeading->setVisible(!summary.isEmpty());
    m_summary->setVisible(!summary.isEmpty());
    m_summary->setText(summaryHtml(summary));
    m_summaryPlaceholder->setVisible(summary.isEmpty());
}

void MeetingNoteDetailView::refreshChatPanel()
{
    // The chat panel cannot be used while the model changes chats.
    if (QWidget* panel = m_page->chatPanel(); panel && m_page->columns().showsChat())
        panel->setEnabled(!m_chatModel->isTransitioning());
}

void MeetingNoteDetailView::selectTab(MeetingTab tab)
{
    m_selectedTab = tab;
    if (tab == MeetingTab::transcript)
        transcriptTab();
    else if (tab == MeetingTab::summary)
        summaryText();
    if (m_tabs->currentIndex() != int(tab))
        m_tabs->setCurrentIndex(int(tab));
    m_tabPages->setCurrentIndex(int(tab));
}

void MeetingNoteDetailView::beginTitleEdit()
{
    if (!m_note || m_note->isReadOnly())
        return;
    m_titleField->setText(m_note->title());
    m_isEditingTitle = true;
    refresh();
    m_titleField->setFocus();
    m_titleField->selectAll();
}

void MeetingNoteDetailView::commitTitleEdit()
{
    if (!m_note || !m_isEditingTitle)
        return;
    const QString title = m_titleField->text();
    if (title.isEmpty())
        return; // an empty title is refused; the field stays open
    // A title is one line: a pasted line break would otherwise reach the note's file as a new key line.
    QString line = title;
    line.replace(QRegularExpression(QStringLiteral("[\\n\\r\\x0b\\x0c\\x85\\x{2028}\\x{2029}]")),
                 QStringLiteral(" "));
    m_note->updateTitle(line);
    m_isEditingTitle = false;
    refresh();
}

std::optional<MeetingNoteTemplate> MeetingNoteDetailView::templateOfNote(const MeetingNote& note) const
{
    if (!note.templateId())
        return std::nullopt;
    const QUuid id = QUuid::fromString(*note.templateId());
    if (id.isNull())
        return std::nullopt;
    const QList<MeetingNoteTemplate> templates = pickerTemplates();
    const auto it = std::find_if(templates.cbegin(), templates.cend(),
                                 [&](const MeetingNoteTemplate& t) { return t.id == id; });
    return it != templates.cend() ? std::optional(*it) : std::nullopt;
}

void MeetingNoteDetailView::chooseTemplate(const std::optional<QUuid>& id)
{
    if (!m_note)
        return;
    std::optional<MeetingNoteTemplate> found;
    if (id && !id->isNull()) {
        const QList<MeetingNoteTemplate> templates = pickerTemplates();
        const auto it = std::find_if(templates.cbegin(), templates.cend(),
                                     [&](const MeetingNoteTemplate& t) { return t.id == *id; });
        if (it != templates.cend())
            found = *it;
    }
    m_note->setTemplateId(found ? std::optional<QString>(found->idText()) : std::nullopt);
    m_templateModel->setSelectedTemplate(found);
    refreshTemplateRow();
}

QString MeetingNoteDetailView::templateModelName() const
{
    // Empty when no default was chosen: the coordinator then takes a model that is installed, never one
    // that would have to be downloaded first.
    return m_defaults.get(DefaultsKeys::defaultLocalLLMModel);
}

void MeetingNoteDetailView::applySelectedTemplate()
{
    const std::optional<MeetingNoteTemplate> tmpl = m_templateModel->selectedTemplate();
    if (!m_note || !tmpl || m_coordinator->isApplying())
        return;
    // The answer belongs to the note of the press, even when another note is shown by then.
    const std::weak_ptr<MeetingNote> pressed = m_note;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        connect(m_coordinator, &TemplateApplyCoordinator::finished, this, [this, pressed, connection] {
            disconnect(*connection);
            const MeetingNotePtr note = pressed.lock();
            const std::optional<QString> result = m_coordinator->result();
            if (!note || !result)
                return;
            // The answer replaces the notes as an edit in the editor, saved as a typed one is: Ctrl+Z brings
            // back what the person had written. The notes it replaces stay below it in the note, so they are
            // still there once the undo history has gone (another note shown, a restart).
            if (note == m_note && !m_editor->isReadOnly()) {
                m_editor->replaceMarkdown(MeetingTexts::answerKeepingNotes(*result, m_editor->markdown()));
                return;
            }
            const QString replaced = note->content();
            const QString content = MeetingTexts::answerKeepingNotes(*result, replaced);
            note->updateContent(content);
            if (note != m_note && note->content() == content)
                m_replacedByTemplate.insert(note->id(), replaced);
        });
    m_coordinator->applyTemplate(promptTemplate(*tmpl), m_note->content(), m_note->transcript(),
                                 templateModelName());
}

void MeetingNoteDetailView::toggleRecording()
{
    if (!m_note)
        return;
    if (m_note->isRecording())
        m_manager.stopRecording(m_note);
    else
        m_manager.startRecording(m_note);
    refreshRecording();
}

double MeetingNoteDetailView::columnWidth(double w)
{
    const double f = w > 1000 ? 0.5 : 0.7;
    return std::clamp(w * f, 400.0, 800.0);
}

void MeetingNoteDetailView::updateColumnWidth()
{
    const int available = m_page->columns().noteWidth();
    const int column = std::max(0, std::min(int(columnWidth(available)), available - 40));
    m_headerColumn->setFixedWidth(column);
    m_contentColumn->setFixedWidth(column);
    // A narrow column keeps its controls whole: the template row's trailing group moves to a line of its
    // own, and the side padding shrinks.
    const int padding = column >= 480 ? 30 : 12;
    m_headerColumn->layout()->setContentsMargins(padding, 18, padding, 0);
    m_contentColumn->layout()->setContentsMargins(padding, 12, padding, 12);
    arrangeTemplateRow();
    refreshTitle();
}

void MeetingNoteDetailView::arrangeTemplateRow()
{
    const QMargins margins = m_headerColumn->layout()->contentsMargins();
    const int inner = m_headerColumn->maximumWidth() - margins.left() - margins.right();
    // The layouts' hints are refreshed first: a text set a moment ago (the record button's) is in them only
    // after the next layout pass otherwise.
    QLayout* trailing = m_templateRow->itemAt(1)->layout();
    m_templateGroup->invalidate();
    trailing->invalidate();
    m_templateRow->invalidate();
    const int wide =
        m_templateGroup->sizeHint().width() + m_templateRow->spacing() + trailing->sizeHint().width();
    m_templateRow->setDirection(wide <= inner ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

void MeetingNoteDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateColumnWidth();
}

void MeetingNoteDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_page)
        applyLook();
}

bool MeetingNoteDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // A menu opened over the field (its context menu) takes the focus only until it closes: the field stays
    // open with what was typed.
    if (watched == m_titleField && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        commitTitleEdit();
    if (watched == m_titleField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_isEditingTitle = false;
        refresh();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingNoteDetailView::applyLook()
{
    const QPalette pal = palette();
    const QColor red = Theme::named(Theme::Named::Red, pal);
    // Quiet texts keep their colour's alpha, which a plain colour name in a style sheet would drop.
    const QColor secondary = Theme::secondaryText(pal);
    findChild<QLabel*>(QStringLiteral("noMeetingNoteHint"))
        ->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb)));
    m_badge->setStyleSheet(
        QStringLiteral("color: %1; border: 1px solid %1; border-radius: 12px; padding: 4px 12px;")
            .arg(red.name()));
    m_templateIcon->setPixmap(Icons::pixmap(QStringLiteral("square.grid.2x2"), QSize(16, 16),
                                            Theme::accent(pal), devicePixelRatioF()));
    m_applyButton->setIcon(Icons::symbol(QStringLiteral("wand.and.stars")));
    m_applyError->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
    m_problem->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
    m_saveProblem->setStyleSheet(QStringLiteral("color: %1;").arg(red.name()));
    m_readOnlyNotice->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb)));
    m_durationIcon->setPixmap(
        Icons::pixmap(QStringLiteral("timer"), QSize(14, 14), secondary, devicePixelRatioF()));
    m_duration->setStyleSheet(QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb)));
    if (m_summaryPlaceholder)
        m_summaryPlaceholder->setStyleSheet(quietTextStyle(pal));
    m_page->chatToggle()->setIcon(Icons::symbol(QStringLiteral("sidebar.right")));
    refreshRecording();
}
