/*
 * Filters, sorts and pages the notes for a list view. A change of the notes or of the search text
 * leads to rebuild(), which matches titles at once and passes the other notes to the text index;
 * the answer comes back later on the main thread and completes the match flags kept in the pending
 * members. Both passes end in show(), which resets the model. m_filtered holds the whole result,
 * and m_shown says how many of its rows the view has been given.
 */
#include "notes/NotesListModel.h"

#include "notes/NoteManager.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <utility>

NotesListModel::NotesListModel(NoteManager& manager, QObject* parent)
    : QAbstractListModel(parent)
    , m_manager(manager)
{
    connect(&manager, &NoteManager::notesChanged, this, &NotesListModel::rebuild);
    rebuild();
}

int NotesListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no rows.
    return parent.isValid() ? 0 : m_shown;
}

QVariant NotesListModel::data(const QModelIndex& index, int role) const
{
    const NotePtr note = noteAt(index.row());
    if (!note)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return note->title();
    case Qt::AccessibleTextRole:
        return note->title();
    case NoteIdRole:
        return note->id();
    case UpdatedAtRole:
        return note->updatedAt();
    default:
        return {};
    }
}

bool NotesListModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && m_shown < m_filtered.size();
}

void NotesListModel::fetchMore(const QModelIndex& parent)
{
    if (!canFetchMore(parent))
        return;
    // With 45 matches the rows go from 20 to 40 to 45. The check above guarantees at least one new
    // row, so the inserted range, whose last row is inclusive, is not empty.
    const int next = std::min<int>(m_shown + pageSize, int(m_filtered.size()));
    beginInsertRows({}, m_shown, next - 1);
    m_shown = next;
    endInsertRows();
}

void NotesListModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    // True only when a search begins from an empty text, so the reading ahead is not asked for
    // again with each further character.
    const bool started = m_searchText.isEmpty();
    m_searchText = text;
    // The first characters typed find titles only: meanwhile the texts a longer query looks through are
    // read ahead.
    if (started && !searchesContent(text)) {
        QList<NoteTextIndex::Entry> entries;
        entries.reserve(m_manager.notes().size());
        for (const NotePtr& note : m_manager.notes())
            if (!note->isContentLoaded())
                entries.append(textEntry(*note));
        m_manager.textIndex().prepare(std::move(entries));
    }
    rebuild();
}

NotePtr NotesListModel::noteAt(int row) const
{
    // Bounded by the rows shown, not by all matches, so a match on a later page gives null here.
    return row >= 0 && row < m_shown ? m_filtered.at(row) : nullptr;
}

// Looks through all matches, so the row returned may lie beyond those shown so far.
int NotesListModel::rowOf(const QString& noteId) const
{
    for (int row = 0; row < m_filtered.size(); ++row)
        if (m_filtered.at(row)->id() == noteId)
            return row;
    return -1;
}

// The query must already be in composed form; only the title is normalized here.
bool NotesListModel::titleMatches(const QString& title, const QString& composedQuery)
{
    return title.normalized(QString::NormalizationForm_C).contains(composedQuery, Qt::CaseInsensitive);
}

bool NotesListModel::searchesContent(const QString& query)
{
    int characters = 0;
    // Graphemes are counted, so "e" with a combining accent is one character. The finder returns
    // -1 at the end, and the count stops at three however long the query is.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, query);
    while (finder.toNextBoundary() >= 0 && characters < 3)
        ++characters;
    return characters >= 3;
}

bool NotesListModel::matchesSearch(const Note& note, const QString& typed)
{
    // Canonically equivalent texts match: an "é" typed as one character finds one stored as "e" and an
    // accent, and the other way round.
    const QString query = typed.normalized(QString::NormalizationForm_C);
    if (titleMatches(note.title(), query))
        return true;
    return searchesContent(typed) && note.contentForReading()
                                         .normalized(QString::NormalizationForm_C)
                                         .contains(query, Qt::CaseInsensitive);
}

NoteTextIndex::Entry NotesListModel::textEntry(const Note& note)
{
    // A note holding its text (opened, or changed since the list was read) is searched in that text.
    return {note.lastSavedFilename(), note.isContentLoaded() ? std::optional(note.content()) : std::nullopt};
}

void NotesListModel::rebuild()
{
    // The old answer holds positions into the pending lists, which are replaced below, so it must
    // be dropped before a new search begins.
    if (m_ticket) {
        *m_ticket = true;
        m_ticket.reset();
    }
    const QList<NotePtr> notes = m_manager.notes();
    QList<bool> matched(notes.size(), m_searchText.isEmpty());
    if (m_searchText.isEmpty()) {
        show(notes, matched, false);
        return;
    }
    const QString query = m_searchText.normalized(QString::NormalizationForm_C);
    const bool inTexts = searchesContent(m_searchText);
    // Until the texts are searched, the notes the same search found in them before stay.
    const bool sameSearch = inTexts && m_textsSearchedFor == m_searchText;
    QList<qsizetype> others;
    QList<NoteTextIndex::Entry> entries;
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const Note& note = *notes.at(i);
        if (titleMatches(note.title(), query)) {
            matched[i] = true;
        } else if (inTexts) {
            // Both lists grow together, so position p in the answer means note others[p]. If only
            // the title of note 1 of four matches, others is 0, 2, 3, and an answer of 2 means
            // note 3.
            others.append(i);
            entries.append(textEntry(note));
            matched[i] = sameSearch && m_textMatches.contains(note.id());
        }
    }
    if (!inTexts) {
        show(notes, matched, false);
        return;
    }
    show(notes, matched, true);
    // The earlier finds were only for display. Cleared here, they have to be found again, so a
    // note whose text no longer matches leaves the rows when the answer comes.
    for (const qsizetype i : std::as_const(others))
        matched[i] = false;
    m_pendingNotes = notes;
    m_pendingMatched = matched;
    m_pendingInTexts = others;
    const QString searched = m_searchText;
    m_ticket = m_manager.textIndex().findInTexts(
        std::move(entries), m_searchText, this, [this, searched](const QList<qsizetype>& found) {
            m_ticket.reset();
            m_textsSearchedFor = searched;
            m_textMatches.clear();
            for (const qsizetype position : found) {
                const qsizetype i = m_pendingInTexts.at(position);
                m_pendingMatched[i] = true;
                m_textMatches.insert(m_pendingNotes.at(i)->id());
            }
            // The members are emptied before show(), whose signals may lead a receiver into
            // rebuild(); clearing them afterwards would wipe the lists of that new search.
            const QList<NotePtr> notes = std::exchange(m_pendingNotes, {});
            const QList<bool> matched = std::exchange(m_pendingMatched, {});
            m_pendingInTexts.clear();
            show(notes, matched, false);
        });
}

// The row count survives the reset within limits: 40 rows shown stay 40 of 55 matches, drop to 12
// when only 12 match, and return to a page of 20 when more match again.
void NotesListModel::show(const QList<NotePtr>& notes, const QList<bool>& matched, bool searching)
{
    beginResetModel();
    m_searching = searching;
    m_filtered.clear();
    for (qsizetype i = 0; i < notes.size(); ++i)
        if (matched.at(i))
            m_filtered.append(notes.at(i));
    // Notes with equal times keep the manager's order, so they do not swap places between
    // rebuilds.
    std::stable_sort(m_filtered.begin(), m_filtered.end(),
                     [](const NotePtr& a, const NotePtr& b) { return a->updatedAt() > b->updatedAt(); });
    // Keep as many rows as were shown, so a change does not scroll the list back to its first page.
    m_shown = std::min<int>(std::max(m_shown, pageSize), int(m_filtered.size()));
    endResetModel();
    // Sent after the reset is complete, and not for the interim rows shown while the texts are
    // still being searched.
    if (!searching)
        Q_EMIT searchFinished();
}
