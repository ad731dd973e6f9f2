/*
 * Parses a text table into emoji groups and entries and keeps one shared catalogue for the
 * process.
 */
#include "templates/EmojiCatalog.h"

#include <QFile>

static void initEmojiResources()
{
    // The table lives in a static library, whose resource initialiser the linker would otherwise drop.
    Q_INIT_RESOURCE(emoji);
}

const EmojiCatalog& EmojiCatalog::standard()
{
    static const EmojiCatalog catalog = [] {
        initEmojiResources();
        QFile file(QStringLiteral(":/emoji/emoji.txt"));
        // Without the resource the catalogue is empty and the program goes on.
        if (!file.open(QIODevice::ReadOnly))
            return EmojiCatalog();
        return parse(QString::fromUtf8(file.readAll()));
    }();
    return catalog;
}

EmojiCatalog EmojiCatalog::parse(const QString& table)
{
    EmojiCatalog catalog;
    const QStringList lines = table.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (line.startsWith(u'@')) {
            catalog.m_groups.append(line.mid(1));
            continue;
        }
        const qsizetype tab = line.indexOf(u'\t');
        // Skips lines with no tab, with nothing before the tab, or ahead of the first group line.
        if (tab <= 0 || catalog.m_groups.isEmpty())
            continue;
        // The group is an index into m_groups: after two "@" lines, entries get 1.
        catalog.m_entries.append(Entry{line.left(tab), line.mid(tab + 1), int(catalog.m_groups.size() - 1)});
    }
    return catalog;
}
