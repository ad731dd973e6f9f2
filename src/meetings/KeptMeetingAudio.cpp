/*
 * Keeps meeting recordings on disk, one folder per tail, so that a later start can find them and
 * the note they belong to. prepare makes the folder and its note id before a recording goes in,
 * and tails reads both back. The folders are the whole state, as the object holds just the root
 * path. finishCutOffRecording repairs the sizes in a recording's header, and remove deletes a
 * folder that is done with.
 */
#include "meetings/KeptMeetingAudio.h"

#include "paths/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtEndian>

#include <cstdio>

namespace {
const QString noteIdFile = QStringLiteral("note-id");
const QString outOfReachFile = QStringLiteral("notes-folder-was-out-of-reach");
constexpr qint64 wavHeaderBytes = 44;
} // namespace

KeptMeetingAudio::KeptMeetingAudio(QString folder)
    : m_folder(std::move(folder))
{}

QString KeptMeetingAudio::defaultFolder()
{
    return AppPaths::appData() + QStringLiteral("/MeetingAudio");
}

// Sixteen digits with leading zeros make the name sort in tails a sort by time, as in
// 0001700000000000; the UUID keeps two folders made in the same millisecond apart.
QString KeptMeetingAudio::prepare(const QString& noteId) const
{
    // Named by the time it was kept, so that tails are taken up in the order they were said.
    const QString name = QStringLiteral("%1-%2")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString folder = m_folder + u'/' + name;
    // The recordings hold the person's voice: only they can look into the folders.
    const auto owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!AppPaths::ensureDir(m_folder) || !QFile::setPermissions(m_folder, owner) || !QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, owner))
        return {};
    if (!setNoteId(folder, noteId)) {
        QDir(folder).removeRecursively();
        return {};
    }
    return folder;
}

bool KeptMeetingAudio::setNoteId(const QString& folder, const QString& noteId)
{
    // Written whole under another name first: a note id that is there is never cut short.
    const QString partial = folder + u'/' + noteIdFile + QStringLiteral(".part");
    QFile id(partial);
    const QByteArray bytes = noteId.toUtf8();
    const bool written = id.open(QIODevice::WriteOnly) && id.write(bytes) == bytes.size() && id.flush();
    id.close();
    // Both names lie in one folder, so the rename replaces the old id in one step; it is reached
    // only when the bytes were written and flushed in full.
    if (!written || ::rename(QFile::encodeName(partial).constData(),
                             QFile::encodeName(folder + u'/' + noteIdFile).constData()) != 0) {
        QFile::remove(partial);
        return false;
    }
    return true;
}

QList<KeptMeetingAudio::Tail> KeptMeetingAudio::tails() const
{
    QList<Tail> tails;
    const QStringList folders = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : folders) {
        const QString folder = m_folder + u'/' + name;
        QFile id(folder + u'/' + noteIdFile);
        if (!id.open(QIODevice::ReadOnly))
            continue;
        Tail tail{
            folder, QString::fromUtf8(id.readAll()), {}, QFileInfo::exists(folder + u'/' + outOfReachFile)};
        for (const QString& file : QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
            tail.files << folder + u'/' + file;
        tails << tail;
    }
    return tails;
}

void KeptMeetingAudio::remove(const Tail& tail)
{
    QDir(tail.folder).removeRecursively();
}

bool KeptMeetingAudio::markNotesFolderOutOfReach(const Tail& tail)
{
    QFile mark(tail.folder + u'/' + outOfReachFile);
    // The mark is an empty file that counts by existing, so marking twice succeeds as well.
    return mark.exists() || mark.open(QIODevice::WriteOnly);
}

void KeptMeetingAudio::finishCutOffRecording(const QString& file)
{
    QFile wav(file);
    if (!wav.open(QIODevice::ReadWrite))
        return;
    const qint64 size = wav.size();
    const QByteArray header = wav.read(wavHeaderBytes);
    // Only a header with the data chunk at byte 36 is taken; in another layout the writes below
    // would overwrite other content.
    if (header.size() != wavHeaderBytes || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE" ||
        header.mid(36, 4) != "data")
        return;
    const quint32 blockAlign = qFromLittleEndian<quint16>(header.constData() + 32);
    // A 1049-byte file with 2-byte blocks has 1005 bytes after the header, rounded down to 1004 so
    // that no partial block counts; the RIFF size becomes 1040.
    qint64 dataBytes = size - wavHeaderBytes;
    if (blockAlign > 0)
        dataBytes -= dataBytes % blockAlign;
    // The RIFF size is 36 more than this and must fit in 32 bits too.
    dataBytes = std::min<qint64>(dataBytes, 0xFFFFFFFFLL - 36);
    if (qFromLittleEndian<quint32>(header.constData() + 40) == quint32(dataBytes))
        return;
    char sizes[4];
    qToLittleEndian(quint32(36 + dataBytes), sizes);
    if (!wav.seek(4) || wav.write(sizes, 4) != 4)
        return;
    qToLittleEndian(quint32(dataBytes), sizes);
    // The data length is written last and is the one compared above, so a call interrupted before
    // this point is done again in full by the next.
    if (wav.seek(40))
        wav.write(sizes, 4);
}
