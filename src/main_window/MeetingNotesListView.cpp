/*
 * Lists the meeting notes with a search field, and opens, selects, renames and deletes them
 * through the manager. The manager holds the notes and the selection; rebuild() copies the
 * matching ones into m_shown, sorts them and makes one row for each, so a row number is also an
 * index into m_shown. Signals from the manager, the search field and the shown notes lead back to
 * rebuild(). Pointer and keyboard input goes the other way, from a row through noteAtRow() to the
 * manager.
 */
#include "main_window/MeetingNotesListView.h"

#include "log/Log.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "meetings/MeetingNoteManager.h"
#include "ui/ClearButton.h"
#include "ui/Dates.h"
#include "ui/Notice.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcMeetingNotesListView, "MeetingNotesView")

namespace {

// Whole minutes, rounded down: 3900 s is 65 minutes and gives "1h 5m", while 45 s gives "0m".
QString durationText(double seconds)
{
    const int minutes = static_cast<int>(seconds / 60);
    const int hours = minutes / 60;
    if (hours > 0)
        return MeetingNotesListView::tr("%1h %2m").arg(hours).arg(minutes % 60);
    return MeetingNotesListView::tr("%1m").arg(minutes);
}

} // namespace

MeetingNotesListView::MeetingNotesListView(MeetingNoteManager& manager, QWidget* parent)
    : ListColumn(tr("Meeting Notes"), QStringLiteral("note.text.badge.plus"), tr("New Note"),
                 tr("Meeting note actions"), new QListWidget, parent)
    , m_manager(manager)
{
    setAccessibleName(tr("Meeting Notes"));
    setMinimumWidth(200);
    m_newNote = newItemButton();

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Search notes"));
    m_search->setAccessibleName(tr("Search notes"));
    ClearButton::addOnceTyped(m_search);
    applyPlaceholderColour();

    // The cast relies on the QListWidget handed to ListColumn above being the view it returns.
    m_list = static_cast<QListWidget*>(listView());
    // In the order selected dark, selected light, hovered dark, hovered light; each is fainter
    // than the delegate's default.
    rowDelegate()->setFills(ListRowDelegate::Fills{0.1, 0.05, 0.06, 0.03});
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setAccessibleName(tr("Meeting notes list"));

    m_loading = new QLabel(tr("Loading meeting notes..."), this);
    m_loading->setAlignment(Qt::AlignCenter);
    m_loading->setForegroundRole(QPalette::PlaceholderText);

    auto* listPage = new QWidget(this);
    m_stack = new QStackedWidget(this);
    // Under the header the column has the list's own background, as the notes list has.
    m_stack->setBackgroundRole(QPalette::Base);
    m_stack->setAutoFillBackground(true);
    // The order matters: rebuild() picks the list page as index 0 and the loading label as index
    // 1.
    m_stack->addWidget(listPage);
    m_stack->addWidget(m_loading);
    setBody(m_stack);

    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(8, 8, 8, 0);
    listLayout->setSpacing(6);
    listLayout->addWidget(m_search);
    m_message = new QLabel(this);
    m_message->setWordWrap(true);
    m_message->setAccessibleName(tr("Meeting notes message"));
    m_message->hide();
    listLayout->addWidget(m_message);
    m_notice = new Notice(this);
    listLayout->addWidget(m_notice);
    listLayout->addWidget(m_list, 1);
    setTabOrder(m_search, m_list);

    connect(m_newNote, &QToolButton::clicked, this, &MeetingNotesListView::createNewNote);
    connect(m_search, &QLineEdit::textChanged, this, &MeetingNotesListView::rebuild);
    // A note clicked is opened to be written in; one reached with the arrow keys is only shown, so that the
    // keys go on moving through the list. A click on another row changes the current row as the button goes
    // down, and the list is rebuilt for the new selection before the button comes up.
    m_list->viewport()->installEventFilter(this);
    // Serves a click on the row that is already current, for which currentRowChanged does not
    // fire.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (const MeetingNotePtr note = noteAtRow(m_list->row(item)))
            m_manager.openMeetingNote(note);
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        // Moving with the arrow keys selects too; a rebuild does not.
        if (!m_list->hasFocus())
            return;
        // No current row (-1) and the "No meeting notes found" row both give null here.
        const MeetingNotePtr note = noteAtRow(row);
        if (!note || note == m_manager.selectedMeetingNote())
            return;
        if (m_pressing)
            m_manager.openMeetingNote(note);
        else
            m_manager.setSelectedMeetingNote(note);
    });
    connect(&m_manager, &MeetingNoteManager::meetingNotesChanged, this, &MeetingNotesListView::rebuild);
    connect(&m_manager, &MeetingNoteManager::selectedMeetingNoteChanged, this,
            &MeetingNotesListView::rebuild);
    connect(&m_manager, &MeetingNoteManager::isLoadingChanged, this, &MeetingNotesListView::rebuild);
    connect(&m_manager, &MeetingNoteManager::isRecordingChanged, this, &MeetingNotesListView::rebuild);
    // The message stays up until the next deletion is tried, which hides it in deleteNote().
    connect(&m_manager, &MeetingNoteManager::deleteFailed, this, [this](const QString&, const QString& why) {
        m_message->setText(tr("Could not delete meeting note: %1").arg(why));
        m_message->show();
    });
    // The version the page goes on in says so there; a note changed from the list only (a rename) says so
    // here.
    connect(&m_manager, &MeetingNoteManager::keptBothVersions, this,
            [this](const QString& keptId, const QString& message) {
                const MeetingNotePtr shown = m_manager.selectedMeetingNote();
                if (!shown || shown->id() != keptId)
                    m_notice->say(message);
            });
    // Fills the list from what the manager already holds; showEvent() asks for a load when that is
    // nothing.
    rebuild();
}

// The query is looked for as one piece, ignoring case: "plan b" finds "Plan B", but "b plan" does
// not.
bool MeetingNotesListView::matchesSearch(const MeetingNote& note, const QString& query)
{
    if (query.isEmpty())
        return true;
    for (const QString& field : {note.title(), note.content(), note.transcript(), note.meetingSummary()})
        if (field.contains(query, Qt::CaseInsensitive))
            return true;
    return false;
}

// The filter installed last runs first, so m_pressing is set before the list handles the press and
// changes its current row; the currentRowChanged handler can then tell a click from an arrow key.
// The second press of a quick pair arrives as a double click, so that counts as a press too. The
// event is passed on, not consumed.
bool MeetingNotesListView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport()) {
        // Only the left button opens a note: a right press opens the row's menu, which takes its release.
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_pressing = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            m_pressing = false;
    }
    return ListColumn::eventFilter(watched, event);
}

// The search field has a palette set on it directly, so it has to be worked out again when the
// column's own palette changes.
void MeetingNotesListView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_search)
        applyPlaceholderColour();
}

void MeetingNotesListView::applyPlaceholderColour()
{
    m_search->setPalette(Theme::fieldPalette(palette()));
}

void MeetingNotesListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loads only when there is nothing to show and no load is running, so an empty list is asked
    // for again each time the column is shown.
    if (!m_manager.meetingNotes().isEmpty() || m_manager.isLoading())
        return;
    if (m_manager.isCreatingWelcomeNote()) {
        Log::console(
            lcMeetingNotesListView(),
            QStringLiteral("Skipping refreshMeetingNotes while welcome note creation is in progress"));
        return;
    }
    m_manager.loadMeetingNotes();
}

// Makes all rows anew from the manager's notes and the search text. The rows must be added in the
// order of m_shown, since noteAtRow() looks notes up by row number.
void MeetingNotesListView::rebuild()
{
    m_stack->setCurrentIndex(m_manager.isLoading() ? 1 : 0);
    m_shown.clear();
    // Null entries are dropped here, which lets the sort and the row loop dereference every note.
    for (const MeetingNotePtr& note : m_manager.meetingNotes())
        if (note && matchesSearch(*note, m_search->text()))
            m_shown.append(note);
    // Newest change first, at every rebuild: a note that was renamed or edited moves to the top.
    std::stable_sort(m_shown.begin(), m_shown.end(), [](const MeetingNotePtr& a, const MeetingNotePtr& b) {
        // Notes changed at the same moment keep the manager's order, as the sort is stable.
        return a->updatedAt() > b->updatedAt();
    });

    // Refilling the list moves its current row. With the focus taken away and the list's signals
    // blocked, that does not reach the currentRowChanged handler, which would otherwise select or
    // open a note by itself.
    const bool hadFocus = m_list->hasFocus();
    m_list->clearFocus();
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    const MeetingNotePtr selected = m_manager.selectedMeetingNote();
    int selectedRow = -1;
    for (const MeetingNotePtr& note : std::as_const(m_shown)) {
        // Giving the list as parent appends the row and hands the item over to the list, so the
        // new row is count() - 1 and clear() deletes it later.
        auto* item = new QListWidgetItem(m_list);
        item->setText(note->title());
        item->setData(ListRowDelegate::recordingRole, note->isRecording());
        item->setData(Qt::AccessibleTextRole, note->title());
        // Converted to local time before the date is taken: 23:30 UTC is already the next day at
        // UTC+2.
        QString detail = Dates::medium(note->updatedAt().toLocalTime().date());
        if (note->meetingDuration() > 0)
            detail += QStringLiteral(" \u2022 ") + durationText(note->meetingDuration());
        item->setData(ListRowDelegate::subtitleRole, detail);
        const bool isSelected = selected && selected->id() == note->id();
        item->setData(ListRowDelegate::isSelectedRole, isSelected);
        if (isSelected)
            selectedRow = m_list->count() - 1;
    }
    if (m_shown.isEmpty()) {
        auto* empty = new QListWidgetItem(tr("No meeting notes found"), m_list);
        // Enabled but not selectable. m_shown is empty here, so this row has no note behind it and
        // offers no actions.
        empty->setFlags(Qt::ItemIsEnabled);
        empty->setData(ListRowDelegate::isLoadingRole, true);
    }
    // When the search hides the selected note, no row is made current.
    if (selectedRow >= 0)
        m_list->setCurrentRow(selectedRow);
    // The blocker is still alive here, so a current row that the view picks on taking focus is not
    // reported either.
    if (hadFocus)
        m_list->setFocus(Qt::OtherFocusReason);
    observeNotes();
}

void MeetingNotesListView::observeNotes()
{
    // One watcher object per rebuild, so the connections to notes no longer shown go with it.
    delete m_noteWatch;
    // The connections are queued, so a rebuild never runs inside a note's own change. Deleting the
    // watcher also drops calls still waiting for it: a rename that changes both title and date
    // leads to one rebuild, not two.
    m_noteWatch = new QObject(this);
    for (const MeetingNotePtr& note : std::as_const(m_shown)) {
        connect(
            note.get(), &BaseNote::titleChanged, m_noteWatch, [this] { rebuild(); }, Qt::QueuedConnection);
        connect(
            note.get(), &MeetingNote::isRecordingChanged, m_noteWatch, [this] { rebuild(); },
            Qt::QueuedConnection);
        // Its date and its place in the list follow each change.
        connect(
            note.get(), &BaseNote::updatedAtChanged, m_noteWatch, [this] { rebuild(); },
            Qt::QueuedConnection);
    }
}

MeetingNotePtr MeetingNotesListView::noteAtRow(int row) const
{
    return row >= 0 && row < m_shown.size() ? m_shown.at(row) : nullptr;
}

void MeetingNotesListView::createNewNote()
{
    MeetingNoteManager* manager = &m_manager;
    // The callback holds the manager and not this column, so it does not depend on the column
    // still existing when the note arrives. A null note opens nothing.
    manager->createMeetingNote(tr("New Note"), QString(), [manager](MeetingNotePtr note) {
        if (note)
            manager->openMeetingNote(note);
    });
}

void MeetingNotesListView::startRename(const MeetingNotePtr& note)
{
    if (!note)
        return;
    RenameDialog* dialog =
        openRenameDialog(tr("Rename Meeting Note"), tr("Meeting Note Title"), note->title());
    // The dialog stays open while the event loop runs, and the note may go away meanwhile. The
    // weak pointer does not keep it alive, and a rename of a vanished note is dropped.
    std::weak_ptr<MeetingNote> weak = note;
    connect(dialog, &RenameDialog::renameRequested, this, [this, weak](const QString& title) {
        if (const MeetingNotePtr target = weak.lock()) {
            m_manager.renameMeetingNote(target, title);
            rebuild();
        }
    });
    dialog->open();
}

void MeetingNotesListView::deleteNote(const MeetingNotePtr& note)
{
    if (!note)
        return;
    // Hidden before the call, so that a failure reported during it stays visible.
    m_message->hide();
    m_manager.deleteMeetingNote(note);
}

QString MeetingNotesListView::deletedRowName(int row) const
{
    const MeetingNotePtr note = noteAtRow(row);
    return note && !note->title().isEmpty() ? note->title() : tr("Untitled meeting note");
}

bool MeetingNotesListView::hasRowActions(int row) const
{
    return noteAtRow(row) != nullptr;
}

// An id still names the same note after a rebuild has reordered the rows, which a row number would
// not.
QString MeetingNotesListView::itemAtRow(int row) const
{
    const MeetingNotePtr note = noteAtRow(row);
    return note ? note->id() : QString();
}

// Searches all of the manager's notes, not just those shown, so a changed search text does not
// lose the note. An unknown id gives null, which startRename() and deleteNote() ignore.
MeetingNotePtr MeetingNotesListView::listedNote(const QString& id) const
{
    for (const MeetingNotePtr& note : m_manager.meetingNotes())
        if (note && note->id() == id)
            return note;
    return nullptr;
}

void MeetingNotesListView::renameItem(const QString& id)
{
    startRename(listedNote(id));
}

void MeetingNotesListView::deleteItem(const QString& id)
{
    deleteNote(listedNote(id));
}
