#include "notes/NotesListModel.h"

#include "notes/NoteManager.h"

#include <QTextBoundaryFinder>

#include <algorithm>

NotesListModel::NotesListModel(NoteManager& manager, QObject* parent)
    : QAbstractListModel(parent)
    , m_manager(manager)
{
    connect(&manager, &NoteManager::notesChanged, this, &NotesListModel::rebuild);
    rebuild();
}

int NotesListModel::rowCount(const QModelIndex& parent) const
{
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
    const int next = std::min<int>(m_shown + pageSize, int(m_filtered.size()));
    beginInsertRows({}, m_shown, next - 1);
    m_shown = next;
    endInsertRows();
}

void NotesListModel::setSearchText(const QString& text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    rebuild();
}

NotePtr NotesListModel::noteAt(int row) const
{
    return row >= 0 && row < m_shown ? m_filtered.at(row) : nullptr;
}

int NotesListModel::rowOf(const QString& noteId) const
{
    for (int row = 0; row < m_filtered.size(); ++row)
        if (m_filtered.at(row)->id() == noteId)
            return row;
    return -1;
}

bool NotesListModel::matchesSearch(const Note& note, const QString& typed)
{
    // Canonically equivalent texts match: an "é" typed as one character finds one stored as "e" and an
    // accent, and the other way round.
    const QString query = typed.normalized(QString::NormalizationForm_C);
    if (note.title().normalized(QString::NormalizationForm_C).contains(query, Qt::CaseInsensitive))
        return true;
    int characters = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, query);
    while (finder.toNextBoundary() >= 0 && characters < 3)
        ++characters;
    return characters >= 3 && note.contentForReading()
                                  .normalized(QString::NormalizationForm_C)
                                  .contains(query, Qt::CaseInsensitive);
}

void NotesListModel::rebuild()
{
    beginResetModel();
    m_filtered.clear();
    for (const NotePtr& note : m_manager.notes())
        if (m_searchText.isEmpty() || matchesSearch(*note, m_searchText))
            m_filtered.append(note);
    std::stable_sort(m_filtered.begin(), m_filtered.end(),
                     [](const NotePtr& a, const NotePtr& b) { return a->updatedAt() > b->updatedAt(); });
    // Keep as many rows as were shown, so a change does not scroll the list back to its first page.
    m_shown = std::min<int>(std::max(m_shown, pageSize), int(m_filtered.size()));
    endResetModel();
}
