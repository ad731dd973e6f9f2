#include "meetings/KeptMeetingAudio.h"

#include "paths/AppPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace {
const QString noteIdFile = QStringLiteral("note-id");
} // namespace

KeptMeetingAudio::KeptMeetingAudio(QString folder)
    : m_folder(std::move(folder))
{}

QString KeptMeetingAudio::defaultFolder()
{
    return AppPaths::appData() + QStringLiteral("/MeetingAudio");
}

QString KeptMeetingAudio::prepare(const QString& noteId) const
{
    // Named by the time it was kept, so that tails are taken up in the order they were said.
    const QString name = QStringLiteral("%1-%2")
                             .arg(QDateTime::currentMSecsSinceEpoch(), 16, 10, QLatin1Char('0'))
                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString folder = m_folder + u'/' + name;
    if (!AppPaths::ensureDir(m_folder) || !QDir().mkpath(folder))
        return {};
    QFile id(folder + u'/' + noteIdFile);
    if (!id.open(QIODevice::WriteOnly) || id.write(noteId.toUtf8()) != noteId.toUtf8().size()) {
        QDir(folder).removeRecursively();
        return {};
    }
    return folder;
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
        Tail tail{folder, QString::fromUtf8(id.readAll()), {}};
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
