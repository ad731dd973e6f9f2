#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QFrame>
#include <QList>

class QLineEdit;
class QListWidget;

// The popup that attaches notes and meeting notes to the next messages: every note newest first, a search
// field that filters by title, one click to attach or detach, and "Done" to close.
class NoteMentionPicker : public QFrame
{
    Q_OBJECT

public:
    explicit NoteMentionPicker(QWidget* parent = nullptr);

    void setNotes(const QList<NoteContextItem>& notes, const QList<NoteContextItem>& selected);
    void setSearchQuery(const QString& query);
    // The notes the search shows, in order.
    QList<NoteContextItem> filteredNotes() const;
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }

Q_SIGNALS:
    void noteToggled(const NoteContextItem& note);

private:
    void fill();

    QList<NoteContextItem> m_notes;
    QStringList m_selectedIds;
    QLineEdit* m_search = nullptr;
    QListWidget* m_list = nullptr;
};
