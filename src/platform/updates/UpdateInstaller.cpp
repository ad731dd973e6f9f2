/*
 * Swaps the program's own executable for a downloaded file, once this copy proves to be one that
 * may be replaced. canApply tests the folder layout, the install marker and write access; apply
 * repeats that test, reads the download and commits it through a temporary file. Failures travel
 * back as an Error whose text is built from the error code. The only state is the absolute path
 * fixed at construction.
 */
#include "updates/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace {
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateInstaller", text);
}

std::unexpected<Error> fail(UpdateInstallerError error, const QString& first = {}, const QString& second = {})
{
    return makeError(QStringLiteral("UpdateInstaller"), int(error),
                     updateInstallerErrorMessage(error, first, second));
}
} // namespace

QString updateInstallerErrorMessage(UpdateInstallerError error, const QString& first, const QString& second)
{
    switch (error) {
    case UpdateInstallerError::notInstalled:
        return tr("This copy of Talvo was built from source and cannot replace itself. To update it, get "
                  "the new source, build it and run the install step again.");
    case UpdateInstallerError::readOnly:
        return tr("Talvo is installed in %1, which you cannot change. Ask whoever installed it "
                  "there to update it, or install the new version in a folder of your own.")
            .arg(first);
    case UpdateInstallerError::unreadable:
        return tr("The downloaded update could not be read: %1").arg(first);
    case UpdateInstallerError::writeFailed:
        return tr("The update could not be written to %1: %2").arg(first, second);
    }
    return first;
}

UpdateInstaller::UpdateInstaller(QString executablePath)
    : m_executable(QFileInfo(executablePath).absoluteFilePath())
{}

Result<void> UpdateInstaller::canApply() const
{
    const QFileInfo program(m_executable);
    const QDir bin = program.absoluteDir();
    // Worked out on the path's text: /opt/talvo/bin/talvo gives the prefix /opt/talvo, so the
    // marker is looked for in /opt/talvo/share/talvo.
    const QString prefix = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/.."));
    if (bin.dirName() != u"bin" || !QFileInfo::exists(prefix + u'/' + markerPath))
        return fail(UpdateInstallerError::notInstalled);
    // The rename needs write access to the folder rather than to the program file, so the folder
    // is tested, and its volume too.
    if (!program.isFile() || !QFileInfo(bin.absolutePath()).isWritable() ||
        QStorageInfo(bin.absolutePath()).isReadOnly())
        return fail(UpdateInstallerError::readOnly, bin.absolutePath());
    return {};
}

// Checks no signature itself: the caller must pass a file that has already been verified.
Result<void> UpdateInstaller::apply(const QString& downloadedFile) const
{
    if (auto possible = canApply(); !possible)
        return possible;
    QFile source(downloadedFile);
    if (!source.open(QIODevice::ReadOnly))
        return fail(UpdateInstallerError::unreadable, source.errorString());
    const QByteArray program = source.readAll();
    // QSaveFile writes beside the target and renames only after every byte is on disk.
    QSaveFile target(m_executable);
    // A short write counts as a failure. Permissions are set before the commit, so the program is
    // executable as soon as it appears under its name.
    if (!target.open(QIODevice::WriteOnly) || target.write(program) != program.size() ||
        !target.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                               QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                               QFileDevice::ExeOther) ||
        !target.commit()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        return fail(UpdateInstallerError::writeFailed, m_executable, reason);
    }
    return {};
}
