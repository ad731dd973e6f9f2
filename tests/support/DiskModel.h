#pragma once

#include "FileAttributes.h"
#include "PropertyCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <tuple>
#include <vector>

// The disk side of the stores' property tests: steps written "kind pick variant" and separated by ";", and a
// folder another program writes into beside the person, with what must stay on it:
// - a file another program wrote keeps its bytes and mode unless the person changed or deleted what was read
//   from those very bytes;
// - every line another program wrote (its "theirs<n>" with the line end it was written with), every word
//   the person typed and every tag another program gave a file is on some file of the folder, unless another
//   program took it out or the person deleted what held it;
// - a link another program made in the folder stays a link to the same name, and leads to a file unless
//   another program removed that file or the person deleted what it held;
// - nothing is written outside the folder.
namespace DiskModel {

struct Step
{
    QString kind;
    int pick = 0;
    int variant = 0;
};

inline QList<Step> parseSteps(const QString& text)
{
    QList<Step> steps;
    for (const QString& part : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList words = part.simplified().split(u' ');
        steps.append({words.value(0), words.value(1).toInt(), words.value(2).toInt()});
    }
    return steps;
}

inline QString showSteps(const QList<Step>& steps)
{
    QStringList parts;
    for (const Step& step : steps)
        parts << QStringLiteral("%1 %2 %3").arg(step.kind).arg(step.pick).arg(step.variant);
    return parts.join(QStringLiteral("; "));
}

// Inside a property: a list of steps, each drawn from every kind whatever the length of the list.
inline QList<Step> drawSteps(const QStringList& kinds)
{
    const auto raw = *rc::gen::container<std::vector<std::tuple<int, int, int>>>(
        rc::gen::resize(100, rc::gen::tuple(rc::gen::inRange(0, int(kinds.size())), rc::gen::inRange(0, 4),
                                            rc::gen::inRange(0, 4))));
    QList<Step> steps;
    for (const auto& [kind, pick, variant] : raw)
        steps.append({kinds[kind], pick, variant});
    return steps;
}

class Folder
{
public:
    // `dir` inside `root`: what lies in `root` outside `dir` stays as it is now.
    Folder(QString root, QString dir)
        : m_root(std::move(root))
        , m_dir(std::move(dir))
    {
        QDir().mkpath(m_dir);
    }

    // Taken once what lies beside the folder is in place.
    void keepWhatIsOutside() { m_outside = outside(); }

    QString path(const QString& name) const { return m_dir + u'/' + name; }
    QStringList files() const
    {
        return QDir(m_dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString fileAt(int pick) const
    {
        const QStringList names = files();
        return names.isEmpty() ? QString() : names[pick % names.size()];
    }
    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A number for the next word or line of the run.
    int next() { return ++m_count; }

    // The person changes or deletes what was read from these bytes: from now on they are the person's.
    void actOn(const QByteArray& bytes) { m_actedOn.insert(digestOf(bytes)); }
    // The same, by the digest a note store keeps of them.
    void actOnDigest(const QByteArray& digest) { m_actedOn.insert(digest); }
    // A final line break an editor adds or takes away is no change of what a file holds.
    static QByteArray digestOf(QByteArrayView bytes)
    {
        if (bytes.endsWith("\r\n"))
            bytes.chop(2);
        else if (bytes.endsWith('\n') || bytes.endsWith('\r'))
            bytes.chop(1);
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    }
    bool isActedOn(const QByteArray& bytes) const { return m_actedOn.contains(digestOf(bytes)); }

    // Talvo's writes: what changed in the folder since the last look, where no other program's step wrote,
    // is Talvo's. Returns the files that are new since.
    QStringList lookAtTalvosWrites()
    {
        QStringList added;
        QMap<QString, QByteArray> now = snapshot();
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const auto before = m_seen.constFind(it.key());
            if (before != m_seen.cend() && *before == it.value())
                continue;
            m_talvos.insert(digestOf(it.value()));
            if (before == m_seen.cend())
                added << it.key();
        }
        m_seen = std::move(now);
        return added;
    }
    // After another program's step: what it wrote is not Talvo's.
    void tookAnotherProgramsStep() { m_seen = snapshot(); }
    // Whether Talvo wrote these bytes (but for a final line break) in this run.
    bool isTalvos(const QByteArray& bytes) const { return m_talvos.contains(digestOf(bytes)); }
    // A start: what Talvo wrote before is known to it only as the files it lists.
    // A file another program wrote with Talvo's bytes (the same bytes again) holds nothing of its own.
    void forgetTalvosWrites()
    {
        m_theirs.removeIf(
            [&](const auto& theirs) { return m_talvos.contains(digestOf(theirs.value().bytes)); });
        m_talvos.clear();
    }
    // Whether the file's bytes are the ones another program last wrote there.
    bool holdsTheirs(const QString& name) const
    {
        const auto theirs = m_theirs.constFind(name);
        return theirs != m_theirs.cend() && QFileInfo(path(name)).isFile() && read(name) == theirs->bytes;
    }

    void owe(const QString& word) { m_owed << word.toUtf8(); }
    // What was in `before` and is not in `after` left by another program's hand or with what the person
    // deleted: it is no longer owed.
    // `only`: of what begins so.
    void forgetWhatLeft(const QByteArray& before, const QByteArray& after, const QByteArray& only = {})
    {
        m_owed.removeIf([&](const QByteArray& word) {
            return word.startsWith(only) && before.contains(word) && !after.contains(word);
        });
    }
    // Tags no file holds any more left with a file another program removed or the person deleted.
    void forgetTagsThatLeft()
    {
        const QByteArray all = allTags();
        m_tags.removeIf([&](const QByteArray& tag) { return !all.contains(QByteArray(tag + ';')); });
    }

    // Another program writes the file whole (in place, or by a rename over it); `oweLines`: each of its
    // lines is owed from now on.
    void writeTheirs(const QString& name, const QByteArray& bytes, bool byRename = false,
                     bool oweLines = true)
    {
        const QString target = path(name);
        QFile file(byRename ? path(QStringLiteral(".sync-") + QString::number(next())) : target);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
        file.close();
        if (byRename) {
            std::rename(QFile::encodeName(file.fileName()).constData(),
                        QFile::encodeName(target).constData());
            // A new file in its place: the tags of the old one went with it, by the other program's hand.
            forgetTagsThatLeft();
        }
        m_theirs.insert(name, {bytes, QFile::permissions(path(name))});
        if (!oweLines)
            return;
        // Each of its lines with the end it was written with.
        for (qsizetype at = bytes.indexOf("theirs"); at >= 0; at = bytes.indexOf("theirs", at + 1)) {
            qsizetype end = at + 6;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                ++end;
            if (end == at + 6)
                continue;
            if (bytes.mid(end, 2) == "\r\n")
                end += 2;
            else if (end < bytes.size() && (bytes[end] == '\n' || bytes[end] == '\r'))
                ++end;
            if (!m_owed.contains(bytes.mid(at, end - at)))
                m_owed << bytes.mid(at, end - at);
        }
    }
    // Another program adds a line with the line end the file does not use yet (or CR LF).
    QByteArray mixedEnds(const QByteArray& bytes, const QByteArray& line) const
    {
        const QByteArray end = bytes.contains("\r\n") ? "\n" : "\r\n";
        return bytes + (bytes.endsWith('\n') || bytes.isEmpty() ? QByteArray() : end) + line + end;
    }
    void removeTheirs(const QString& name)
    {
        forgetWhatLeft(read(name), {});
        QFile::remove(path(name));
        m_theirs.remove(name);
        m_links.remove(name);
        m_links.removeIf([&](const auto& link) { return link.value() == name; });
        forgetTagsThatLeft();
    }
    // Links the person's delete took, or left leading nowhere.
    void forgetLinksThatLeft()
    {
        m_links.removeIf(
            [&](const auto& link) { return !isLink(link.key()) || !QFileInfo(path(link.key())).exists(); });
    }
    bool isLink(const QString& name) const { return QFileInfo(path(name)).isSymLink(); }
    void chmodTheirs(const QString& name)
    {
        const QByteArray before = read(name);
        QFile::setPermissions(path(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        if (m_theirs.contains(name) && m_theirs[name].bytes == before)
            m_theirs[name].mode = QFile::permissions(path(name));
    }
    // A file manager tags the file.
    void tagTheirs(const QString& name)
    {
        if (QFileInfo(path(name)).isSymLink())
            return;
        // A tag given in place of another takes it away.
        m_tags.removeAll(FileAttributes::get(path(name), FileAttributes::tags));
        const QByteArray tag = "tag" + QByteArray::number(next());
        if (FileAttributes::set(path(name), FileAttributes::tags, tag))
            m_tags << tag;
    }
    // The person's file manager makes a link to the file.
    void linkTheirs(const QString& name)
    {
        if (QFileInfo(path(name)).isSymLink())
            return;
        const QString link = QStringLiteral("link %1.md").arg(next());
        if (QFile::link(name, path(link)))
            m_links.insert(link, name);
    }
    // The first broken promise, or nothing; `wordsDue`: the writes are done, so every word is on disk.
    QString check(bool wordsDue) const
    {
        for (auto it = m_theirs.cbegin(); it != m_theirs.cend(); ++it) {
            // Talvo's own words put back by a sync tool are Talvo's to write over.
            if (m_actedOn.contains(digestOf(it->bytes)) || m_talvos.contains(digestOf(it->bytes)))
                continue;
            if (!QFile::exists(path(it.key())) || read(it.key()) != it->bytes)
                return QStringLiteral("%1, written by another program, changed").arg(it.key());
            if (QFile::permissions(path(it.key())) != it->mode)
                return QStringLiteral("%1, written by another program, changed its mode").arg(it.key());
        }
        for (auto it = m_links.cbegin(); it != m_links.cend(); ++it)
            if (QFileInfo(path(it.key())).symLinkTarget() != QFileInfo(path(it.value())).absoluteFilePath() ||
                !QFileInfo(path(it.key())).exists())
                return QStringLiteral("the link %1 no longer leads to %2 (%3 -> %4; %5)")
                    .arg(it.key(), it.value(), QString::number(isLink(it.key())),
                         QFileInfo(path(it.key())).symLinkTarget(), files().join(u','));
        if (outside() != m_outside)
            return QStringLiteral("a file outside the folder changed");
        if (!wordsDue)
            return {};
        QByteArray all;
        for (const QString& name : files())
            all += read(name) + '\n';
        for (const QByteArray& word : m_owed)
            if (!all.contains(word))
                return QStringLiteral("\"%1\" is in no file").arg(QString::fromUtf8(word));
        const QByteArray tags = allTags();
        for (const QByteArray& tag : m_tags)
            if (!tags.contains(QByteArray(tag + ';')))
                return QStringLiteral("the tag %1 is on no file (%2: %3)")
                    .arg(QString::fromUtf8(tag), files().join(u','), QString::fromUtf8(tags));
        return {};
    }

private:
    struct Theirs
    {
        QByteArray bytes;
        QFile::Permissions mode;
    };

    QMap<QString, QByteArray> snapshot() const
    {
        QMap<QString, QByteArray> now;
        for (const QString& name : files())
            if (!isLink(name))
                now.insert(name, read(name));
        return now;
    }
    QMap<QString, QByteArray> outside() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(m_root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).absolutePath() == m_dir)
                continue;
            QFile file(path);
            files.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("?"));
        }
        return files;
    }
    QByteArray allTags() const
    {
        QByteArray all;
        for (const QString& name : files())
            if (!QFileInfo(path(name)).isSymLink())
                all += FileAttributes::get(path(name), FileAttributes::tags) + ';';
        return all;
    }

    QString m_root;
    QString m_dir;
    // Per file name, what another program last wrote there.
    QHash<QString, Theirs> m_theirs;
    // Digests of the file versions the person changed or deleted.
    QSet<QByteArray> m_actedOn;
    QList<QByteArray> m_owed;
    QList<QByteArray> m_tags;
    // Links another program made, to the names they lead to.
    QMap<QString, QString> m_links;
    QMap<QString, QByteArray> m_outside;
    // The folder as last looked at, and the digests of every file version Talvo wrote in this run.
    QMap<QString, QByteArray> m_seen;
    QSet<QByteArray> m_talvos;
    int m_count = 0;
};

} // namespace DiskModel
