// Saving a file of the user's folders never writes through what stands at its path: a link, a pipe or a
// device there is refused and left as it is, or, for files the program can always write again, replaced by a
// regular file. Whatever a link leads to stays as it was, byte for byte, and nothing waits on a pipe.
#include "files/UserDataFile.h"

#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// What stands at the save path before the save. The link values differ in what they lead to,
// because a write that followed the link would do different harm in each case: overwrite a file,
// create one, block on a pipe or write to a device.
enum class Entry
{
    none,
    regularFile,
    linkToOutsideFile,
    linkToNowhere,
    linkToOutsidePipe,
    linkToDevice,
    pipe,
};

const QByteArray kOutsideBytes = "the outside file's own words\n";
const QByteArray kNewBytes = "what the program saves\n";

// Gives the file type bits of the entry itself, since lstat does not follow links: a link to a
// regular file is S_IFLNK here, not S_IFREG. Nothing at the path gives 0.
mode_t typeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// A file that cannot be opened reads as empty. Both byte strings compared against are non-empty,
// so a missing file still fails the comparison.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UserDataFileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSaveNeverWritesThroughTheEntry_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<UserDataFile::OddEntry>("oddEntry");
        // An empty refusal means the save must succeed; otherwise it is the exact error text
        // expected, so a change of wording in UserDataFile has to be made here too.
        QTest::addColumn<QString>("refusal");

        const auto refuse = UserDataFile::OddEntry::refuse;
        const auto replace = UserDataFile::OddEntry::replace;
        const QString link = QStringLiteral("Not saved, because the file is a link");
        const QString pipe = QStringLiteral("Not saved, because the file is a pipe, a device or a socket");
        // Refusing concerns odd entries alone: with nothing there, or a regular file, the save
        // goes ahead under the same setting.
        QTest::newRow("nothing there") << Entry::none << refuse << QString();
        QTest::newRow("a regular file") << Entry::regularFile << refuse << QString();
        QTest::newRow("link to an outside file, refused") << Entry::linkToOutsideFile << refuse << link;
        QTest::newRow("link to an outside file, replaced")
            << Entry::linkToOutsideFile << replace << QString();
        QTest::newRow("link to nowhere, refused") << Entry::linkToNowhere << refuse << link;
        QTest::newRow("link to nowhere, replaced") << Entry::linkToNowhere << replace << QString();
        // The link is what gets reported, not the pipe behind it, so the message is the same
        // whatever the link leads to.
        QTest::newRow("link to an outside pipe, refused") << Entry::linkToOutsidePipe << refuse << link;
        QTest::newRow("link to an outside pipe, replaced")
            << Entry::linkToOutsidePipe << replace << QString();
        QTest::newRow("link to a device, refused") << Entry::linkToDevice << refuse << link;
        QTest::newRow("link to a device, replaced") << Entry::linkToDevice << replace << QString();
        QTest::newRow("a pipe, refused") << Entry::pipe << refuse << pipe;
        QTest::newRow("a pipe, replaced") << Entry::pipe << replace << QString();
    }

    void aSaveNeverWritesThroughTheEntry()
    {
        QFETCH(Entry, entry);
        QFETCH(UserDataFile::OddEntry, oddEntry);
        QFETCH(QString, refusal);

        // The rows all use the same scratch name, and mkfifo and symlink fail on a name already
        // taken, so scratchDir() has to hand back a folder without the previous row's entries.
        const QString root = TestServices::scratchDir(QStringLiteral("userdatafile"));
        const QString folder = root + QStringLiteral("/Talvo");
        QVERIFY(QDir().mkpath(folder));
        const QString outside = root + QStringLiteral("/outside.txt");
        const QString outsidePipe = root + QStringLiteral("/outside.pipe");
        const QString path = folder + QStringLiteral("/saved.json");
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kOutsideBytes);
        }
        // Nobody reads from this pipe. Opening it for writing in the ordinary blocking way would
        // wait for a reader, so a save that followed a link to it would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(outsidePipe).constData(), 0600), 0);
        // A device node of the test's own, never a system one: a save that went wrong would replace it.
        const QString outsideDevice = root + QStringLiteral("/outside.device");
        // The entry is tested first, so the other rows never call mknod and run without root. The
        // skip ends the current row, not the rest of the table.
        if (entry == Entry::linkToDevice &&
            ::mknod(QFile::encodeName(outsideDevice).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("making a device node needs root");
        // Stays empty for the rows without a link; the code below uses that to decide whether to
        // make a link and whether to check its target.
        QString linkTarget;
        switch (entry) {
        case Entry::none:
            break;
        case Entry::regularFile: {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("older words");
            break;
        }
        case Entry::linkToOutsideFile:
            linkTarget = outside;
            break;
        case Entry::linkToNowhere:
            // Nothing is created under this name. The check near the end makes sure the save did
            // not create it through the link.
            linkTarget = root + QStringLiteral("/not-there.txt");
            break;
        case Entry::linkToOutsidePipe:
            linkTarget = outsidePipe;
            break;
        case Entry::linkToDevice:
            linkTarget = outsideDevice;
            break;
        case Entry::pipe:
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            break;
        }
        if (!linkTarget.isEmpty())
            QCOMPARE(
                ::symlink(QFile::encodeName(linkTarget).constData(), QFile::encodeName(path).constData()), 0);
        // Taken before the save, since the refused rows must find the same type of entry
        // afterwards.
        const mode_t before = typeOf(path);

        UserDataFile file(path, oddEntry);
        // The steps stop at the first failure, so a refusal may come from open, write or commit;
        // the test asks only that the whole save fails and leaves the right error text.
        const bool saved =
            file.open(QIODevice::WriteOnly) && file.write(kNewBytes) == kNewBytes.size() && file.commit();

        if (refusal.isEmpty()) {
            QVERIFY2(saved, qPrintable(file.errorString()));
            // For the replaced rows this shows that the link or pipe itself gave way to a regular
            // file. Reading the bytes alone would not tell, because a write through a link would
            // read back the same.
            QCOMPARE(typeOf(path), mode_t(S_IFREG));
            QCOMPARE(contents(path), kNewBytes);
        } else {
            QVERIFY(!saved);
            QCOMPARE(file.errorString(), refusal);
            // The type alone would miss a link that was made anew with another target, so the
            // target is compared as well.
            QCOMPARE(typeOf(path), before);
            if (!linkTarget.isEmpty())
                QCOMPARE(QFile::symLinkTarget(path), linkTarget);
        }
        // What lies outside is as it was.
        QCOMPARE(contents(outside), kOutsideBytes);
        // Only the type is checked: opening the pipe to read it would wait for a writer.
        QCOMPARE(typeOf(outsidePipe), mode_t(S_IFIFO));
        if (entry == Entry::linkToDevice)
            QCOMPARE(typeOf(outsideDevice), mode_t(S_IFCHR));
        QVERIFY(!QFile::exists(root + QStringLiteral("/not-there.txt")));
        // Three entries are expected in the root: Talvo, outside.txt and outside.pipe, with
        // outside.device as a fourth in the device rows. The System flag is needed for pipes and
        // devices to be listed. A temporary file left beside the outside files would raise the
        // count; the inside of Talvo is not counted.
        QCOMPARE(QDir(root)
                     .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot)
                     .size(),
                 entry == Entry::linkToDevice ? 4 : 3);
    }
};

QTEST_GUILESS_MAIN(UserDataFileTest)
#include "tst_userdatafile.moc"
