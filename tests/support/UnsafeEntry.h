#pragma once

#include <QByteArray>
#include <QString>

// A stored file whose place is taken by a link or a pipe, which a save must never write through. Its rows
// (addRows) are "link to an outside file", "link to an outside pipe" and "pipe", with the start of the
// reason the save gives in the column "why". The outside file and pipe are made beside the store, in
// `outsideDir`.
class UnsafeEntry
{
public:
    static void addRows();

    UnsafeEntry(const QString& kind, const QString& path, const QString& outsideDir,
                const QByteArray& outsideBytes);

    bool isMade() const { return m_made; }
    // What a save changed of the entry, the outside file and the outside pipe; empty when nothing.
    QString changes() const;

private:
    QString m_kind;
    QString m_path;
    QString m_outsideFile;
    QString m_outsidePipe;
    QByteArray m_outsideBytes;
    bool m_made = false;
};
