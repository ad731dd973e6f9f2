/*
 * Checks permission bits on real files and folders in a scratch directory. Two tests set loose
 * modes with chmod, run PrivateFiles::tighten() on the data folder and read the modes back; the
 * third calls restrictNewFiles() first and then creates things in the ordinary Qt way. Folders are
 * expected to end as 0700 and files as 0600, apart from links and the contents of folders passed
 * as exceptions.
 */
#include "paths/PrivateFiles.h"

#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Uses lstat, so a link reports on itself and not on its target. The mask keeps the nine
// permission bits and drops the file type; a path that cannot be read gives 0, which matches none
// of the modes expected here.
mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

void write(const QString& path, mode_t mode)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The mode is set after creation because the one a new file gets depends on the umask of the
    // process.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

class PrivateFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void whatExistsIsTightenedButLinksAreLeftAlone()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("privatefiles"));
        const QString data = root + QStringLiteral("/Talvo");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/LocalChats")));
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(data + QStringLiteral("/LocalChats")).constData(), 0775), 0);
        write(data + QStringLiteral("/LocalChats/chat.json"), 0644);
        write(data + QStringLiteral("/update.log"), 0664);
        write(root + QStringLiteral("/outside.txt"), 0644);
        // The target starts as 0644, so a chmod that followed the link would show up as 0600 on
        // the outside file.
        QVERIFY(QFile::link(root + QStringLiteral("/outside.txt"), data + QStringLiteral("/link.txt")));

        // Four entries change: the data folder, LocalChats, chat.json and update.log. The link is
        // not counted.
        QCOMPARE(PrivateFiles::tighten(data), 4);
        QCOMPARE(modeOf(data), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/LocalChats")), mode_t(0700));
        QCOMPARE(modeOf(data + QStringLiteral("/LocalChats/chat.json")), mode_t(0600));
        QCOMPARE(modeOf(data + QStringLiteral("/update.log")), mode_t(0600));
        QCOMPARE(modeOf(root + QStringLiteral("/outside.txt")), mode_t(0644));
        // The result counts changes, not entries visited: a second run finds everything tight
        // already and returns 0.
        QCOMPARE(PrivateFiles::tighten(data), 0);
    }

    // The person's own files (their notes, which other programs read and write too) keep the mode they
    // gave them; the folder holding them is the application's and is tightened.
    void thePersonsFilesKeepTheirMode()
    {
        const QString root = TestServices::scratchDir(QStringLiteral("privatefiles-persons"));
        const QString data = root + QStringLiteral("/Talvo");
        const QString notes = data + QStringLiteral("/LocalNotes");
        QVERIFY(QDir().mkpath(notes + QStringLiteral("/attachments")));
        QCOMPARE(::chmod(QFile::encodeName(notes).constData(), 0755), 0);
        write(notes + QStringLiteral("/groceries.md"), 0644);
        write(notes + QStringLiteral("/attachments/plan.png"), 0644);
        write(data + QStringLiteral("/update.log"), 0664);

        // The exception covers what lies inside the notes folder at any depth tried here,
        // including attachments/plan.png, but not the folder itself, which goes from 0755 to 0700.
        // update.log lies outside it and is tightened as usual.
        PrivateFiles::tighten(data, {notes});
        QCOMPARE(modeOf(notes), mode_t(0700));
        QCOMPARE(modeOf(notes + QStringLiteral("/groceries.md")), mode_t(0644));
        QCOMPARE(modeOf(notes + QStringLiteral("/attachments/plan.png")), mode_t(0644));
        QCOMPARE(modeOf(data + QStringLiteral("/update.log")), mode_t(0600));
    }

    void newFilesArePrivateWhateverTheUmask()
    {
        // With this umask a new folder would normally be 0755 and a new file 0644, so the private
        // modes below can only come from restrictNewFiles(). The umask belongs to the whole
        // process, hence the old value is kept and put back before the comparisons.
        const mode_t previous = ::umask(022);
        PrivateFiles::restrictNewFiles();
        const QString root = TestServices::scratchDir(QStringLiteral("privatefiles-new"));
        QVERIFY(QDir().mkpath(root + QStringLiteral("/folder")));
        QSaveFile file(root + QStringLiteral("/folder/chat.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{}");
        QVERIFY(file.commit());
        ::umask(previous);
        QCOMPARE(modeOf(root + QStringLiteral("/folder")), mode_t(0700));
        QCOMPARE(modeOf(root + QStringLiteral("/folder/chat.json")), mode_t(0600));
    }
};

QTEST_GUILESS_MAIN(PrivateFilesTest)
#include "tst_privatefiles.moc"
