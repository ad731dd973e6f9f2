#pragma once

#include "notes/Note.h"
#include "notes/NoteTextIndex.h"

#include <QAbstractListModel>
#include <QSet>
#include <QString>

class NoteManager;

// The rows of the notes list: the manager's notes matching the search, newest change first, handed to the
// view a page of 20 at a time (each further page brings the next notes of the whole list). Titles are
// matched at once; the notes' texts are searched by the manager's text index off the main thread, and the
// notes found there join the rows when that search ends.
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
    // Every note matching the search, in display order (not only the rows shown so far); while the texts
    // are searched, the notes whose titles match (and those the same search found in the texts before).
    const QList<NotePtr>& filteredNotes() const { return m_filtered; }
    // Whether the notes' texts are being searched: the notes found there are not all in the rows yet.
    bool isSearching() const { return m_searching; }

    // A title matches at any length; the content only for queries of three characters or more.
    static bool matchesSearch(const Note& note, const QString& query);
    // Whether a query looks into the notes' texts: three characters (as a reader counts them) or more.
    static bool searchesContent(const QString& query);

Q_SIGNALS:
    // The rows hold every note matching the search text as it stands.
    void searchFinished();

private:
    void rebuild();
    void show(const QList<NotePtr>& notes, const QList<bool>& matched, bool searching);
    static bool titleMatches(const QString& title, const QString& composedQuery);
    static NoteTextIndex::Entry textEntry(const Note& note);

    NoteManager& m_manager;
    QString m_searchText;
    QList<NotePtr> m_filtered;
    int m_shown = 0;
    bool m_searching = false;
    // The search of the texts under way: the notes as they stood when it began, which of them match so
    // far, and the positions among them of the notes whose texts it looks through.
    NoteTextIndex::Ticket m_ticket;
    QList<NotePtr> m_pendingNotes;
    QList<bool> m_pendingMatched;
    QList<qsizetype> m_pendingInTexts;
    // The last finished search of the texts: its query and the ids of the notes it found there.
    QString m_textsSearchedFor;
    QSet<QString> m_textMatches;
};
