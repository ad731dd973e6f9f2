#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The emoji the picker offers, grouped as in Unicode's emoji list, read from the table generated at build
// time.
class EmojiCatalog
{
public:
    struct Entry
    {
        QString emoji;
        QString name;
        int group = 0;
    };

    // The table compiled into the application.
    static const EmojiCatalog& standard();
    // Table lines: "@<group>" starts a group, "<emoji>\t<name>" adds an emoji to it.
    static EmojiCatalog parse(const QString& table);

    const QStringList& groups() const { return m_groups; }
    const QList<Entry>& entries() const { return m_entries; }

private:
    QStringList m_groups;
    QList<Entry> m_entries;
};
