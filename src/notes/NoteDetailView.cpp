#include "notes/NoteDetailView.h"

#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "log/Log.h"
#include "notes/BaseNoteStorage.h"
#include "notes/FindBar.h"
#include "notes/MarkdownGuideSheet.h"
#include "notes/NoteChatColumns.h"
#include "notes/NoteManager.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "scheduler/Scheduler.h"
#include "ui/Dates.h"
#include "ui/Icons.h"
#include "ui/Notice.h"
#include "ui/PlainText.h"
#include "ui/Theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcNoteDetailView, "NoteDetailView")

namespace {

QFont titleFont(QFont font)
{
    font.setPointSizeF(font.pointSizeF() * 2.2);
    font.setBold(true);
    return font;
}

} // namespace

NoteDetailView::NoteDetailView(NoteManager& manager, FolderManager* folderManager,
                               ChatCreationService* chatCreation, Scheduler& scheduler,
                               ChatPanelFactory chatPanelFactory, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_folderManager(folderManager)
    , m_scheduler(scheduler)
    , m_chatModel(new NoteChatViewModel(chatCreation, this))
{
    setObjectName(QStringLiteral("noteDetailView"));
    setAccessibleName(tr("Note"));
    setWindowTitle(tr("Note"));
    m_chatModel->setFolderManager(folderManager);
    auto* empty = new QLabel(tr("Select a note or create a new one using the button above"));
    empty->setObjectName(QStringLiteral("noNoteHint"));
    empty->setWordWrap(true);
    empty->setMargin(20);
    m_pages = NoteDetailPage::fillWithPages(this, empty);

    ChatPanelFactory panelFactory = std::move(chatPanelFactory);
    if (!panelFactory) {
        // Stands in for the chat panel until the host gives the page a way to build it.
        panelFactory = [this](NoteChatViewModel&, QWidget* parent) -> QWidget* {
            auto* placeholder = new QLabel(tr("Chat"), parent);
            placeholder->setObjectName(QStringLiteral("noteChatPanelPlaceholder"));
            placeholder->setAlignment(Qt::AlignCenter);
            applyLook();
            return placeholder;
        };
    }
    m_page = new NoteDetailPage(*m_chatModel, std::move(panelFactory),
                                {.topMargin = 8, .divider = true, .helpButton = true}, m_pages);
    m_page->chatArea()->setObjectName(QStringLiteral("noteChatPanelArea"));
    QWidget* left = m_page->noteColumn();
    left->setObjectName(QStringLiteral("noteColumn"));

    // The text column: title, date, status, editor; centred at width W.
    auto* columnRow = new QHBoxLayout;
    columnRow->setContentsMargins(20, 0, 20, 0);
    columnRow->addStretch(1);
    m_column = new QWidget(left);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    // The header (title, date and the lines about the note's file) stands 120 high and grows by 10 while the
    // title is edited, so the text below moves only by that; a problem line may make it taller.
    m_header = new QWidget(m_column);
    m_header->setObjectName(QStringLiteral("noteHeader"));
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(8);
    m_header->setMinimumHeight(headerHeight);
    column->addWidget(m_header);
    m_titleButton = new QPushButton(m_header);
    m_titleButton->setObjectName(QStringLiteral("noteTitleButton"));
    m_titleButton->setFlat(true);
    m_titleButton->setFont(titleFont(font()));
    m_titleButton->setCursor(Qt::IBeamCursor);
    m_titleButton->setAccessibleName(tr("Note title"));
    m_titleButton->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 0px; border: none;"));
    header->addWidget(m_titleButton);
    m_titleField = new QLineEdit(m_header);
    m_titleField->setObjectName(QStringLiteral("noteTitleField"));
    m_titleField->setFrame(false);
    m_titleField->setPlaceholderText(tr("Title"));
    m_titleField->setAccessibleName(tr("Title"));
    m_titleField->setFont(titleFont(font()));
    m_titleField->setStyleSheet(QStringLiteral("background: transparent; padding: 6px 0px;"));
    m_titleField->hide();
    m_titleField->installEventFilter(this);
    header->addWidget(m_titleField);
    auto* dateRow = new QHBoxLayout;
    dateRow->setSpacing(6);
    m_calendar = new QLabel(m_header);
    dateRow->addWidget(m_calendar);
    m_date = new QLabel(m_header);
    m_date->setObjectName(QStringLiteral("noteDate"));
    dateRow->addWidget(m_date);
    dateRow->addStretch(1);
    header->addLayout(dateRow);
    m_status = new QLabel(m_header);
    m_status->setObjectName(QStringLiteral("noteSaveStatus"));
    m_status->setWordWrap(true);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::named(Theme::Named::Red).name()));
    m_status->hide();
    header->addWidget(m_status);
    m_notice = new Notice(m_header);
    header->addWidget(m_notice);
    m_readOnlyNotice = new QLabel(m_header);
    m_readOnlyNotice->setObjectName(QStringLiteral("noteReadOnlyNotice"));
    m_readOnlyNotice->setWordWrap(true);
    m_readOnlyNotice->setTextFormat(Qt::PlainText);
    m_readOnlyNotice->hide();
    header->addWidget(m_readOnlyNotice);
    header->addStretch(1);
    column->addSpacing(8);
    m_editor = new RealTimeMarkdownEditor(scheduler, m_column);
    m_editor->setTheme(m_themeOption);
    m_editor->document()->setDocumentMargin(4);
    auto* findBar = new FindBar(*m_editor, m_column);
    column->addWidget(findBar);
    column->addWidget(m_editor, 1);
    columnRow->addWidget(m_column);
    columnRow->addStretch(1);
    m_page->noteLayout()->addLayout(columnRow, 1);

    m_pages->addWidget(m_page);
    applyLook();

    connect(m_titleButton, &QPushButton::clicked, this, &NoteDetailView::startTitleEdit);
    connect(m_titleField, &QLineEdit::returnPressed, this, &NoteDetailView::commitTitleEdit);
    connect(m_editor, &RealTimeMarkdownEditor::textEdited, this, &NoteDetailView::onEditorContentChange);
    m_editor->installEventFilter(this);
    connect(m_editor, &RealTimeMarkdownEditor::linkActivated, this,
            [](const QUrl& url) { QDesktopServices::openUrl(url); });
    connect(m_page->helpButton(), &QToolButton::clicked, this, &NoteDetailView::showMarkdownGuide);
    connect(m_page, &NoteDetailPage::chatRefreshed, this, &NoteDetailView::updateColumnWidth);
    connect(&m_manager, &NoteManager::notesChanged, this, &NoteDetailView::refreshHeader);
    connect(&m_manager, &NoteManager::notesChanged, this, [this] {
        // The shown note was deleted: the page goes back to its hint.
        if (m_note && !m_manager.noteWithId(m_note->id()) && m_manager.selectedNote() != m_note)
            setNote(nullptr);
    });
    // The page shows the note the views select, as soon as it is selected.
    connect(&m_manager, &NoteManager::selectedNoteChanged, this, [this] {
        if (m_manager.selectedNote())
            setNote(m_manager.selectedNote());
    });
    // A note opened from the list is there to be written in: the keyboard goes to its text, not to the
    // list or the chat beside it.
    connect(&m_manager, &NoteManager::noteOpened, this, [this](const NotePtr& note) {
        if (note == m_note)
            m_editor->setFocus(Qt::OtherFocusReason);
    });
    // Another program changed the shown note's file while it was edited here: the page goes on with the
    // version kept beside it, as it stands in the editor (its undo steps too), and says what became of both.
    connect(&m_manager, &NoteManager::keptAsNewNote, this,
            [this](const NotePtr& original, const NotePtr& kept, const QString& message) {
                if (original != m_note)
                    return;
                for (const auto& connection : std::as_const(m_noteConnections))
                    disconnect(connection);
                m_noteConnections.clear();
                m_note = kept;
                connectNote(kept);
                // Chosen before its chat is set up: the chat beside the page is about the words on it.
                if (m_manager.selectedNote() == original)
                    m_manager.setSelectedNote(kept);
                m_chatModel->setupChatForNote(kept->id(), kept->title(), false);
                refreshHeader();
                m_status->hide();
                m_notice->say(message);
                // What was typed after the turned-away save goes into the kept version.
                if (m_hasPendingEdit)
                    flushPendingEdit();
            });
    m_page->refreshChat();
    setNote(m_manager.selectedNote());
}

NoteDetailView::~NoteDetailView()
{
    flushPendingEdit();
}

void NoteDetailView::setNote(const NotePtr& note)
{
    if (note && m_note && note->id() == m_note->id() && note == m_note)
        return;
    flushPendingEdit();
    // The note the person leaves is looked at once more: a sync tool may have put an earlier save back.
    if (m_note)
        m_note->lookAgain();
    for (const auto& connection : std::as_const(m_noteConnections))
        disconnect(connection);
    m_noteConnections.clear();
    if (m_note)
        m_carets.insert(m_note->id(), m_editor->textCursor().position());
    m_note = note;
    m_titleField->hide();
    m_titleButton->show();
    m_header->setMinimumHeight(headerHeight);
    m_status->hide();
    m_notice->hide();
    if (!note) {
        m_pages->setCurrentIndex(0);
        return;
    }
    m_pages->setCurrentWidget(m_page);
    m_page->columns().showNote();
    m_chatModel->setFolderManager(m_folderManager);
    Log::console(lcNoteDetailView(), QStringLiteral("FolderManager updated in NoteChatViewModel"));
    m_editor->openNote(note->content());
    // The caret goes back where the person left it in this note, else to the end of its text: what is typed
    // (or deleted) next adds to the note rather than going in front of its heading. A note opened for the
    // first time shows its top all the same.
    const bool openedBefore = m_carets.contains(note->id());
    m_editor->placeCaret(m_carets.value(note->id(), m_editor->document()->characterCount() - 1));
    if (!openedBefore)
        m_editor->verticalScrollBar()->setValue(0);
    // A note whose file is damaged is never written, so it cannot be changed either.
    m_editor->setReadOnly(note->isReadOnly());
    m_readOnlyNotice->setText(
        note->unreadableReason().isEmpty()
            ? tr("This note's file is not valid UTF-8 text. It is shown as far as it could be read, and kept "
                 "unchanged: it cannot be edited here.")
            : tr("This note's file could not be read (%1). Nothing is written over it: the note cannot be "
                 "edited here.")
                  .arg(note->unreadableReason()));
    m_readOnlyNotice->setVisible(note->isReadOnly());
    connectNote(note);
    refreshHeader();
    if (note->content().isEmpty() && !note->isReadOnly())
        m_editor->setFocus();
    m_chatModel->setupChatForNote(note->id(), note->title(), false);
}

void NoteDetailView::connectNote(const NotePtr& note)
{
    m_noteConnections << connect(note.get(), &Note::saveFailed, this,
                                 [this](const QString&, const QString& why) {
                                     m_status->setText(tr("This note could not be saved: %1").arg(why));
                                     m_status->show();
                                 });
    // A save that went through ends a failure's line; what became of another program's change stays said.
    m_noteConnections << connect(note.get(), &Note::saved, this, [this] { m_status->hide(); });
    // The newer file another program wrote replaces what the page shows; what is pending here is dropped,
    // not saved over it later.
    m_noteConnections << connect(
        note.get(), &Note::reloadedFromFile, this, [this](const QString&, const QString& message) {
            m_hasPendingEdit = false;
            ++m_edits;
            const int caret = m_editor->textCursor().position();
            m_editor->openNote(m_note->content());
            m_editor->placeCaret(std::min(caret, m_editor->document()->characterCount() - 1));
            refreshHeader();
            m_status->hide();
            if (!message.isEmpty())
                m_notice->say(message);
        });
    m_noteConnections << connect(note.get(), &Note::titleChanged, this, &NoteDetailView::refreshHeader);
}

void NoteDetailView::refreshHeader()
{
    if (!m_note)
        return;
    // A long title goes on to further lines and is shortened with an ellipsis only past the third, so that a
    // kept version's "(edited in Talvo) <date time>" shows whole; the tooltip holds it whole.
    m_titleButton->setText(PlainText::elidedLines(BaseNoteStorage::singleLine(m_note->title()),
                                                  QFontMetrics(m_titleButton->font()),
                                                  std::max(40, m_column->width() - 8), 3));
    m_titleButton->setToolTip(PlainText::toolTip(m_note->title()));
    m_date->setText(formatDate(m_note->updatedAt(), m_scheduler.now().toLocalTime().date()));
}

void NoteDetailView::startTitleEdit()
{
    if (!m_note || m_note->isReadOnly())
        return;
    m_titleField->setText(m_note->title());
    m_titleButton->hide();
    m_titleField->show();
    m_header->setMinimumHeight(headerHeight + 10);
    m_titleField->setFocus(Qt::OtherFocusReason);
    m_titleField->selectAll();
}

void NoteDetailView::commitTitleEdit()
{
    if (!m_note || m_titleField->isHidden())
        return;
    const QString title = m_titleField->text();
    if (title.isEmpty())
        return;
    m_note->updateTitle(title);
    m_manager.announceChange();
    m_titleField->hide();
    m_titleButton->show();
    m_header->setMinimumHeight(headerHeight);
    refreshHeader();
}

bool NoteDetailView::eventFilter(QObject* watched, QEvent* event)
{
    // A menu opened over the field (its context menu) takes the focus only until it closes: the field stays
    // open with what was typed.
    if (watched == m_titleField && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        commitTitleEdit();
    // Whatever takes the keyboard from the text may act on the note (a rename from the list): it finds what
    // was typed handed to the note, and a file another program changed meanwhile is not taken over it.
    if (watched == m_editor && event->type() == QEvent::FocusOut)
        flushPendingEdit();
    return QWidget::eventFilter(watched, event);
}

// The note's text is built from the editor when it is written, not at every key: the save waits until the
// typing pauses, and the page writes what is pending before it shows another note or goes.
void NoteDetailView::onEditorContentChange()
{
    m_hasPendingEdit = true;
    const quint64 edit = ++m_edits;
    std::weak_ptr<Note> note = m_note;
    m_scheduler.after(0.2, this, [this, edit, note] { saveEditedContent(edit, note); });
}

void NoteDetailView::saveEditedContent(quint64 edit, const std::weak_ptr<Note>& weak)
{
    const NotePtr note = weak.lock();
    if (!note || note != m_note || edit != m_edits)
        return;
    flushPendingEdit();
}

void NoteDetailView::flushPendingEdit()
{
    if (!m_hasPendingEdit || !m_note)
        return;
    m_hasPendingEdit = false;
    const QString text = m_editor->markdown();
    if (m_note->content() == text)
        return;
    Log::userContent(lcNoteDetailView(), QStringLiteral("Saving note %1: %2").arg(m_note->id(), text));
    m_note->updateContent(text);
    m_manager.announceChange();
}

void NoteDetailView::showMarkdownGuide()
{
    if (m_guide) {
        m_guide->close();
        return;
    }
    m_guide = new MarkdownGuideSheet(this);
    m_guide->setAttribute(Qt::WA_DeleteOnClose);
    m_guide->open();
}

double NoteDetailView::columnWidth(double w)
{
    double x = w * (w > 1000 ? 0.5 : 0.7);
    x = std::max(x, 400.0);
    return std::min(x, 800.0);
}

QString NoteDetailView::formatDate(const QDateTime& date, const QDate& today)
{
    const QDate day = date.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    return Dates::medium(day);
}

void NoteDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateColumnWidth();
}

void NoteDetailView::updateColumnWidth()
{
    const int available = m_page->columns().noteWidth() - 40;
    m_column->setFixedWidth(std::max(0, std::min(available, int(columnWidth(available)))));
    refreshHeader();
}

void NoteDetailView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_page)
        applyLook();
}

void NoteDetailView::applyLook()
{
    // Quiet texts and the divider keep their colour's alpha: the plain colour name of a style sheet would
    // drop it and draw them as strong as the text.
    const QPalette pal = palette();
    const QString secondary =
        QStringLiteral("color: %1;").arg(Theme::secondaryText(pal).name(QColor::HexArgb));
    findChild<QLabel*>(QStringLiteral("noNoteHint"))->setStyleSheet(secondary);
    m_calendar->setPixmap(Icons::pixmap(QStringLiteral("calendar"), QSize(14, 14), Theme::secondaryText(pal),
                                        devicePixelRatioF()));
    m_date->setStyleSheet(secondary);
    m_readOnlyNotice->setStyleSheet(secondary);
    if (auto* placeholder = findChild<QLabel*>(QStringLiteral("noteChatPanelPlaceholder")))
        placeholder->setStyleSheet(secondary);
    m_page->divider()->setStyleSheet(
        QStringLiteral("color: %1;").arg(Theme::separator(pal).name(QColor::HexArgb)));
}
