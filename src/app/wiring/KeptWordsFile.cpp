#include "app/wiring/KeptWordsFile.h"

#include "log/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <cerrno>
#include <cstring>

#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcKeptWordsFile, "KeptWordsFile")

namespace {

void say(const QString& line)
{
    Log::console(lcKeptWordsFile(), line);
}

// Only the person may look into it: it holds their voice and words.
constexpr auto kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

KeptWordsFile::KeptWordsFile(QString parent, QString fileName)
    : m_parent(std::move(parent))
    , m_fileName(std::move(fileName))
{}

QString KeptWordsFile::filePath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + u'/' + m_fileName;
}

QString KeptWordsFile::folder()
{
    if (!m_folder.isEmpty() && QFileInfo(m_folder).isDir())
        return m_folder;
    if (!QFileInfo::exists(m_parent) && QDir().mkpath(QFileInfo(m_parent).absolutePath()))
        QDir().mkdir(m_parent, kOwnerOnly);
    // Named by the time: in name order the folders are in the order their words were said. Never one that
    // is there already, which holds another run's words.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss.zzz"));
    QString candidate = m_parent + u'/' + stamp;
    for (int n = 2; QFileInfo::exists(candidate); ++n)
        candidate = m_parent + u'/' + stamp + QStringLiteral(" %1").arg(n);
    if (!QDir().mkdir(candidate, kOwnerOnly)) {
        say(QStringLiteral("Error: the folder for the dictated phrases not typed could not be made: ") +
            candidate);
        m_notMade = candidate;
        return {};
    }
    m_folder = candidate;
    return m_folder;
}

QString KeptWordsFile::append(const QStringList& phrases)
{
    QByteArray text;
    for (const QString& phrase : phrases)
        if (!phrase.trimmed().isEmpty())
            text += (phrase.trimmed() + u'\n').toUtf8();
    if (text.isEmpty())
        return {};
    if (folder().isEmpty())
        return QObject::tr("its folder could not be made");
    QFile file(filePath());
    const bool existed = file.exists();
    // Unbuffered, a failed write keeps the system's reason ("No space left on device"); a buffered one fails
    // later with none.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                   QFile::ReadOwner | QFile::WriteOwner)) {
        say(QStringLiteral("Error: the dictated phrases not typed could not be written to ") +
            file.fileName() + QStringLiteral(": ") + file.errorString());
        return file.errorString();
    }
    const qint64 before = file.size();
    QString problem;
    if (file.write(text) != text.size())
        problem = file.errorString().isEmpty() ? QObject::tr("not every word could be written")
                                               : file.errorString();
    else if (::fsync(file.handle()) != 0)
        problem = QString::fromLocal8Bit(std::strerror(errno));
    if (problem.isEmpty())
        return {};
    say(QStringLiteral("Error: the dictated phrases not typed could not be written to ") + file.fileName() +
        QStringLiteral(": ") + problem);
    // Part of a line is never left to be taken for words kept: the file goes back to what it held, and one
    // made by this write goes.
    if (!existed ? !file.remove() : !file.resize(before))
        say(QStringLiteral("Error: a text file that holds only part of the dictated phrases is left: ") +
            file.fileName());
    return problem;
}

void KeptWordsFile::dropIfEmpty()
{
    if (m_folder.isEmpty())
        return;
    // Only a folder that nothing went into.
    if (QDir().rmdir(m_folder))
        m_folder.clear();
    QDir().rmdir(m_parent);
}
