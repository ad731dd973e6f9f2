#pragma once

#include "meetings/MeetingNote.h"

#include "main_window/ListColumn.h"
#include "main_window/RenameDialog.h"

class MeetingNoteManager;
class Notice;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QToolButton;

// The middle column of the meeting-notes section: a search field, a new-note button and one row per meeting
// note (title, date and length), newest first. A click opens the note to be written in, the arrow keys only
// show it; the context menu, F2 and Delete rename or delete it. The list keeps no notes of its own: it
// redraws the manager's list on every change.
class MeetingNotesListView : public ListColumn
{
    Q_OBJECT

public:
    explicit MeetingNotesListView(MeetingNoteManager& manager, QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* newNoteButton() const { return m_newNote; }
    // What went wrong with the last delete; hidden when nothing did.
    QLabel* message() const { return m_message; }
    Notice* notice() const { return m_notice; }
    // The notes shown, in list order.
    QList<MeetingNotePtr> shownNotes() const { return m_shown; }

    void createNewNote();
    void startRename(const MeetingNotePtr& note);
    void deleteNote(const MeetingNotePtr& note);

    // Title, content, transcript or summary holds the query, case-insensitively; an empty query keeps all.
    static bool matchesSearch(const MeetingNote& note, const QString& query);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool hasRowActions(int row) const override;
    QString deletedRowName(int row) const override;
    QString itemAtRow(int row) const override;
    void renameItem(const QString& id) override;
    void deleteItem(const QString& id) override;

private:
    void applyPlaceholderColour();
    void rebuild();
    void observeNotes();
    MeetingNotePtr noteAtRow(int row) const;
    // The listed note of that id, wherever the list shows it, or none.
    MeetingNotePtr listedNote(const QString& id) const;

    MeetingNoteManager& m_manager;
    QLineEdit* m_search = nullptr;
    QToolButton* m_newNote = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_loading = nullptr;
    QLabel* m_message = nullptr;
    Notice* m_notice = nullptr;
    QList<MeetingNotePtr> m_shown;
    QObject* m_noteWatch = nullptr;
    // A mouse button is down on the rows: a row chosen now was clicked, not reached with the arrow keys.
    bool m_pressing = false;
};
