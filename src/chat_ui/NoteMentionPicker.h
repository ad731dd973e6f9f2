#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QFrame>
#include <QList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The popup that attaches notes and meeting notes to the next messages: every note newest first, a search
// field that filters by title, one click to attach or detach, and "Done" to close. The rows are made a page
// at a time, the next page as the list is scrolled near its end, so that thousands of notes open at once.
class NoteMentionPicker : public QFrame
{
    Q_OBJECT

public:
    static constexpr int pageSize = 100;

    explicit NoteMentionPicker(QWidget* parent = nullptr);

    void setNotes(const QList<NoteContextItem>& notes, const QList<NoteContextItem>& selected);
    // Marks the attached notes in the rows the list holds, keeping its rows and its place.
    void setSelectedNotes(const QList<NoteContextItem>& selected);
    void setSearchQuery(const QString& query);
    // The notes the search shows, in order.
    QList<NoteContextItem> filteredNotes() const;
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    void noteToggled(const NoteContextItem& note);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggle(QListWidgetItem* item);
    void fill();
    void addRows(int count);
    void showSelection(QListWidgetItem* item, bool selected);

    QList<NoteContextItem> m_notes;
    // What the search shows; the list holds rows for the first of them.
    QList<NoteContextItem> m_shown;
    QStringList m_selectedIds;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
    QPushButton* m_done = nullptr;
};
