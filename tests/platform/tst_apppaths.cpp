/*
 * Checks where AppPaths puts the application's folders, first with roots set by the test and then
 * with XDG_DATA_HOME, and how the runtime folder is made private or refused. The roots are shared
 * by the whole process, so they are reset after each test, and the folders are made under scratch
 * directories.
 */
#include "paths/AppPaths.h"

#include "TestServices.h"

#include <QFileInfo>
#include <QtTest>

#include <sys/stat.h>

class AppPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after a failed test too, so that environmentDecidesWithoutOverrides does not see the
    // roots of another test.
    void cleanup() { AppPaths::resetRoots(); }

    void foldersFollowTheXdgLayout()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("paths"));
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        QCOMPARE(AppPaths::appData(), root + QStringLiteral("/data/Talvo"));
        // The Whisper folder lies beside the application's own folder, not inside it.
        QCOMPARE(AppPaths::whisperDir(), root + QStringLiteral("/data/Whisper"));
        QCOMPARE(AppPaths::modelServerModels(), root + QStringLiteral("/data/Talvo/ollama/models"));
        QCOMPARE(AppPaths::caches(), root + QStringLiteral("/cache/Talvo"));
    }

    void environmentDecidesWithoutOverrides()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("paths-env"));
        // The variable changes twice while the process runs, so its value has to be read again at
        // each call.
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/share")).toUtf8());
        QCOMPARE(AppPaths::appData(), root + QStringLiteral("/share/Talvo"));
        // The XDG base-directory rules say a relative value is invalid; it is ignored.
        qputenv("XDG_DATA_HOME", "relative/share");
        QCOMPARE(AppPaths::dataHome(), QDir::homePath() + QStringLiteral("/.local/share"));
        qunsetenv("XDG_DATA_HOME");
    }

    void runtimeFolderIsPrivate()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("paths-run"));
        const QString run = root + QStringLiteral("/run");
        QDir().mkpath(run);
        // The folder starts as 0705, open to other users, so the 0700 found below must come from
        // runtimeDir.
        QFile::setPermissions(run, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadOther | QFileDevice::ExeOther);
        AppPaths::setRoots({root, root, run});
        QCOMPARE(AppPaths::runtimeDir(), run);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(run).constData(), &info), 0);
        // The mask drops the file type bits that st_mode also holds.
        QCOMPARE(int(info.st_mode & 0777), 0700);
    }

    void runtimeFolderThatIsAFileIsRefused()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("paths-file"));
        QFile file(root + QStringLiteral("/run"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // A plain file stands where the folder should be; the answer is an empty path, not the
        // file's name.
        AppPaths::setRoots({root, root, file.fileName()});
        QVERIFY(AppPaths::runtimeDir().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "tst_apppaths.moc"
