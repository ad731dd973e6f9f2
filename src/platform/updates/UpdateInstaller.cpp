#include "updates/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace {
enum Code
{
    NotInstalled = 20,
    ReadOnly,
    Unreadable,
    WriteFailed
};

std::unexpected<Error> fail(int code, const QString& message)
{
    return makeError(QStringLiteral("UpdateInstaller"), code, message);
}

QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateInstaller", text);
}
} // namespace

UpdateInstaller::UpdateInstaller(QString executablePath)
    : m_executable(QFileInfo(executablePath).absoluteFilePath())
{}

Result<void> UpdateInstaller::canApply() const
{
    const QFileInfo program(m_executable);
    const QDir bin = program.absoluteDir();
    const QString prefix = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/.."));
    if (bin.dirName() != u"bin" || !QFileInfo::exists(prefix + u'/' + markerPath))
        return fail(
            NotInstalled,
            tr("This copy of Talvo was built from source and cannot replace itself. To update it, get "
               "the new source, build it and run the install step again."));
    if (!program.isFile() || !QFileInfo(bin.absolutePath()).isWritable() ||
        QStorageInfo(bin.absolutePath()).isReadOnly())
        return fail(ReadOnly,
                    tr("Talvo is installed in %1, which you cannot change. Ask whoever installed it "
                       "there to update it, or install the new version in a folder of your own.")
                        .arg(bin.absolutePath()));
    return {};
}

Result<void> UpdateInstaller::apply(const QString& downloadedFile) const
{
    if (auto possible = canApply(); !possible)
        return possible;
    QFile source(downloadedFile);
    if (!source.open(QIODevice::ReadOnly))
        return fail(Unreadable, tr("The downloaded update could not be read: %1").arg(source.errorString()));
    const QByteArray program = source.readAll();
    // QSaveFile writes beside the target and renames only after every byte is on disk.
    QSaveFile target(m_executable);
    if (!target.open(QIODevice::WriteOnly) || target.write(program) != program.size() ||
        !target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther) ||
        !target.commit()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return fail(WriteFailed, tr("The update could not be written to %1: %2").arg(m_executable, reason));
    }
    return {};
}
