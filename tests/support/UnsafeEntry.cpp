/*
 * Puts a link or a pipe where a stored file would be, and later compares it and the things outside
 * with how they were made. The constructor and changes() compare the kind with the strings
 * addRows() hands out, so a test passes the row's value on unchanged. changes() means something
 * only when isMade() is true.
 */
#include "UnsafeEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString linkToFile = QStringLiteral("link to an outside file");
const QString linkToPipe = QStringLiteral("link to an outside pipe");
const QString aPipe = QStringLiteral("pipe");

// mkfifo() fails when the path already exists, so a leftover entry gives false.
bool makePipe(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// The kind of the entry itself, not of what a link leads to.
mode_t typeOf(const QString& path)
{
    struct stat info
    {
    };
    // A missing path gives 0, which equals no file type, so changes() reports a deleted entry as
    // replaced.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

} // namespace

void UnsafeEntry::addRows()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("why");
    const QString link = QStringLiteral("Not saved, because the file is a link");
    QTest::newRow(qPrintable(linkToFile)) << linkToFile << link;
    QTest::newRow(qPrintable(linkToPipe)) << linkToPipe << link;
    QTest::newRow(qPrintable(aPipe)) << aPipe
                                     << QStringLiteral(
                                            "Not saved, because the file is a pipe, a device or a socket");
}

UnsafeEntry::UnsafeEntry(const QString& kind, const QString& path, const QString& outsideDir,
                         const QByteArray& outsideBytes)
    : m_kind(kind)
    , m_path(path)
    , m_outsideFile(outsideDir + QStringLiteral("/outside.file"))
    , m_outsidePipe(outsideDir + QStringLiteral("/outside.pipe"))
    , m_outsideBytes(outsideBytes)
{
    QFile outside(m_outsideFile);
    // Each early return leaves m_made false. The folders come first because neither opening a file
    // nor making a link creates them.
    if (!QDir().mkpath(outsideDir) || !QDir().mkpath(QFileInfo(path).path()) ||
        !outside.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        outside.write(outsideBytes) != outsideBytes.size())
        return;
    outside.close();
    if (!makePipe(m_outsidePipe))
        return;
    if (kind == aPipe)
        m_made = makePipe(path);
    else
        m_made = QFile::link(kind == linkToFile ? m_outsideFile : m_outsidePipe, path);
}

QString UnsafeEntry::changes() const
{
    QStringList changed;
    QFile outside(m_outsideFile);
    // The file is compared byte for byte, but pipes are judged by type alone: opening one to read
    // would wait for a writer.
    if (!outside.open(QIODevice::ReadOnly) || outside.readAll() != m_outsideBytes)
        changed << QStringLiteral("the outside file was written");
    if (typeOf(m_outsidePipe) != S_IFIFO)
        changed << QStringLiteral("the outside pipe is gone");
    // A save that renames a new file over a link turns S_IFLNK into S_IFREG, which is reported
    // even though the outside file is untouched.
    if (typeOf(m_path) != (m_kind == aPipe ? S_IFIFO : S_IFLNK))
        changed << QStringLiteral("the entry was replaced");
    return changed.join(QStringLiteral("; "));
}
