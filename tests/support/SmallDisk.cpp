/*
 * Mounts a size-limited tmpfs over a folder, fills it with one large file, removes that file
 * again, and unmounts only what it mounted itself.
 */
#include "SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

SmallDisk::SmallDisk(const QString& dir)
    : m_dir(dir)
{
    QDir().mkpath(dir);
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=256k"), QStringLiteral("tmpfs"), dir});
    // A missing mount program, a timeout and a refusal all leave m_mounted false, so the
    // destructor does not call umount on a plain folder.
    m_mounted =
        mount.waitForFinished(5000) && mount.exitStatus() == QProcess::NormalExit && mount.exitCode() == 0;
}

SmallDisk::~SmallDisk()
{
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), {m_dir});
}

bool SmallDisk::fill()
{
    QFile filler(m_dir + QStringLiteral("/filler"));
    const QByteArray bytes(200 * 1024, 'x');
    return filler.open(QIODevice::WriteOnly) && filler.write(bytes) == bytes.size();
}

bool SmallDisk::makeRoom()
{
    return QFile::remove(m_dir + QStringLiteral("/filler"));
}
