#pragma once

#include "notes/Note.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class NoteManager;
class NotesListModel;
class Notice;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

// The list of notes in the main window's middle column: a search field, a new-note button, and one row per
// note (title and date), newest change first. A row click selects the note; its context menu renames or
// deletes it. Every change goes through the note manager and the notes themselves.
class NotesView : public QWidget
{
    Q_OBJECT

public:
    explicit NotesView(NoteManager& manager, QWidget* parent = nullptr);

    // The date line of a row: the day of the last change, in the medium style.
    static QString dateText(const QDateTime& date);

    NotesListModel* model() const { return m_model; }
    QListView* listView() const { return m_list; }
    QLineEdit* searchField() const { return m_search; }
    Notice* notice() const { return m_notice; }
    QToolButton* newNoteButton() const { return m_newNote; }

    void createNewNote();
    void startRename(const NotePtr& note);
    void deleteNote(const NotePtr& note);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyPlaceholderColour();
    void updateState();
    void syncSelection();
    void selectNewestWhenNoneSelected();
    void showMessage(const QString& text);
    void showContextMenu(const QPoint& position);

    NoteManager& m_manager;
    NotesListModel* m_model = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_newNote = nullptr;
    QStackedWidget* m_stack = nullptr;
    QListView* m_list = nullptr;
    QLabel* m_empty = nullptr;
    QLabel* m_loading = nullptr;
    QLabel* m_message = nullptr;
    Notice* m_notice = nullptr;
    // Shown while the notes were still loading: the list appears when they come.
    bool m_appearWhenLoaded = false;
};
