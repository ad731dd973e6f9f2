#pragma once

#include "notes/Note.h"

#include <QAbstractListModel>
#include <QString>

class NoteManager;

// The rows of the notes list: the manager's notes matching the search, newest change first, handed to the
// view a page of 20 at a time (each further page brings the next notes of the whole list).
class NotesListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role
    {
        NoteIdRole = Qt::UserRole + 1,
        TitleRole,
        UpdatedAtRole
    };
    static constexpr int pageSize = 20;

    explicit NotesListModel(NoteManager& manager, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    void setSearchText(const QString& text);
    QString searchText() const { return m_searchText; }
    NotePtr noteAt(int row) const;
    int rowOf(const QString& noteId) const;
    // Every note matching the search, in display order (not only the rows shown so far).
    const QList<NotePtr>& filteredNotes() const { return m_filtered; }

    // A title matches at any length; the content only for queries of three characters or more.
    static bool matchesSearch(const Note& note, const QString& query);

private:
    void rebuild();

    NoteManager& m_manager;
    QString m_searchText;
    QList<NotePtr> m_filtered;
    int m_shown = 0;
};
