/*
 * Keeps files private in two ways: a umask for what is created later, and a walk that removes
 * group and other permissions from what already exists.
 */
#include "paths/PrivateFiles.h"

#include <QDirIterator>
#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace {

bool tightenOne(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::lstat(name.constData(), &info) != 0 || S_ISLNK(info.st_mode))
        return false;
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode))
        return false;
    const mode_t open = info.st_mode & (S_IRWXG | S_IRWXO);
    if (open == 0)
        return false;
    // Owner and special bits stay, the file type bits are dropped: 0644 becomes 0600, 02750
    // becomes 02700.
    return ::chmod(name.constData(), info.st_mode & ~(S_IRWXG | S_IRWXO) & 07777) == 0;
}

} // namespace

void PrivateFiles::restrictNewFiles()
{
    ::umask(S_IRWXG | S_IRWXO);
}

int PrivateFiles::tighten(const QString& folder, const QStringList& personsFolders)
{
    if (folder.isEmpty())
        return 0;
    int changed = tightenOne(folder) ? 1 : 0;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        // The added slash leaves the kept folder itself, and a sibling such as Notes-old beside
        // Notes, to be tightened. Paths are compared as text, so `personsFolders` must be spelled
        // with the same prefix as `folder`.
        const bool persons = std::any_of(personsFolders.cbegin(), personsFolders.cend(),
                                         [&](const QString& kept) { return path.startsWith(kept + u'/'); });
        if (!persons && tightenOne(path))
            ++changed;
    }
    return changed;
}
