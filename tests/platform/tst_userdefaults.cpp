/*
 * Exercises a settings store kept in an INI-style file, from typed reads and damaged or unwritable
 * files to held writes and change signals. Each test constructs its own UserDefaults on m_file,
 * then judges persistence by opening another store on the same path or by reading the raw bytes.
 * Anything a test wants to find at that path has to be put there before the store is constructed,
 * because the file is examined on opening. Signal counts depend on where the QSignalSpy is
 * created: writes made before it do not count.
 */
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"

#include "TestServices.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

class UserDefaultsTest : public QObject
{
    Q_OBJECT

private:
    QString m_file;

private Q_SLOTS:
    // QtTest calls this before each test function and again before each data row, so a row that
    // changes m_file does not affect the next one. Only the path is set here; the settings file
    // itself is not created.
    void init()
    {
        m_file = TestServices::scratchDir(QStringLiteral("defaults")) + QStringLiteral("/talvo.conf");
    }

    void typedReadsUseTheGivenDefaultOnlyWhenAbsent()
    {
        UserDefaults defaults(m_file);
        QCOMPARE(defaults.boolValue(QStringLiteral("localLLMEnabled"), true), true);
        QCOMPARE(defaults.intValue(QStringLiteral("localLLMMaxTokens"), 2048), 2048);
        QCOMPARE(defaults.stringValue(QStringLiteral("selectedLanguage"), QStringLiteral("english")),
                 QStringLiteral("english"));
        // false and 0 are stored values that are easily mistaken for missing ones. A getter that
        // tested the value instead of its presence would return true and 2048 below.
        defaults.setValue(QStringLiteral("localLLMEnabled"), false);
        defaults.setValue(QStringLiteral("localLLMMaxTokens"), 0);
        defaults.setValue(QStringLiteral("localLLMTemperature"), 0.7);
        QCOMPARE(defaults.boolValue(QStringLiteral("localLLMEnabled"), true), false);
        QCOMPARE(defaults.intValue(QStringLiteral("localLLMMaxTokens"), 2048), 0);
        QCOMPARE(defaults.doubleValue(QStringLiteral("localLLMTemperature"), 1.0), 0.7);
    }

    void declaredKeysReadTheirDefaultWhenAbsentOrUnreadable()
    {
        UserDefaults defaults(m_file);
        QCOMPARE(defaults.get(DefaultsKeys::localLLMEnabled), false);
        QCOMPARE(defaults.get(DefaultsKeys::selectedLanguage), QStringLiteral("english"));
        QCOMPARE(defaults.get(DefaultsKeys::localLLMTemperature), 0.7);
        // Three reads have already returned defaults, so this also shows that get() does not store
        // the default it hands out.
        QVERIFY(!defaults.has(DefaultsKeys::localLLMEnabled));

        defaults.set(DefaultsKeys::localLLMEnabled, true);
        defaults.set(DefaultsKeys::selectedLanguage, QStringLiteral("german"));
        defaults.set(DefaultsKeys::localLLMTemperature, 0.2);
        // The first store is still alive here, so its changes must have become visible without
        // waiting for its destructor.
        UserDefaults reopened(m_file);
        QCOMPARE(reopened.get(DefaultsKeys::localLLMEnabled), true);
        QCOMPARE(reopened.get(DefaultsKeys::selectedLanguage), QStringLiteral("german"));
        QCOMPARE(reopened.get(DefaultsKeys::localLLMTemperature), 0.2);

        // Values a hand-edited file may hold: not a boolean, not a number, empty where a value is required.
        reopened.setValue(DefaultsKeys::localLLMEnabled.key, QStringLiteral("maybe"));
        // Going through .key puts text under a key that is read as a number. get() must then
        // return the default 0.7, not the 0.2 stored earlier.
        reopened.setValue(DefaultsKeys::localLLMTemperature.key, QStringLiteral("warm"));
        // Two spaces rather than an empty string: a value of nothing but whitespace counts as
        // empty too.
        reopened.setValue(DefaultsKeys::selectedLanguage.key, QStringLiteral("  "));
        // -5 is a perfectly readable number, so this covers the range of the value, not its
        // parsing; the read gives 86400.
        reopened.setValue(DefaultsKeys::updateCheckInterval.key, -5);
        QCOMPARE(reopened.get(DefaultsKeys::localLLMEnabled), false);
        QCOMPARE(reopened.get(DefaultsKeys::localLLMTemperature), 0.7);
        QCOMPARE(reopened.get(DefaultsKeys::selectedLanguage), QStringLiteral("english"));
        QCOMPARE(reopened.get(DefaultsKeys::updateCheckInterval), 86400.0);

        // The key still holds "maybe" here. get() already returns the default for it, so only
        // has() can show that reset() removes the entry itself.
        reopened.reset(DefaultsKeys::localLLMEnabled);
        QVERIFY(!reopened.has(DefaultsKeys::localLLMEnabled));
    }

    // A file another program or a crash left damaged is copied aside, as it was, before anything writes.
    void aDamagedFileIsCopiedAsideBeforeAnyWrite_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("sound") << QByteArray("[General]\nverboseLogging=true\nname=Ada\n") << false;
        // 0xE9 opens a three-byte sequence in UTF-8, but the next byte is a plain "l", so the text
        // cannot be decoded. The hex escape ends there because "l" is not a hex digit.
        QTest::newRow("not UTF-8") << QByteArray("[General]\nname=Ad\xe9la\n") << true;
        QTest::newRow("a line the format does not allow")
            << QByteArray("[General]\nname=Ada\n[broken\n") << true;
    }

    void aDamagedFileIsCopiedAsideBeforeAnyWrite()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, damaged);
        QFile file(m_file);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        file.close();

        UserDefaults defaults(m_file);
        // Checked before the first setValue(), so the copy has to be made while the store is being
        // constructed.
        QCOMPARE(!defaults.damagedFileCopy().isEmpty(), damaged);
        defaults.setValue(QStringLiteral("launchAtLogin"), true);
        if (damaged) {
            QFile copy(defaults.damagedFileCopy());
            QVERIFY(copy.open(QIODevice::ReadOnly));
            QCOMPARE(copy.readAll(), contents);
            // Masking leaves only the read bits for group and others; both must be clear, since
            // the copy holds the same settings as the original.
            QCOMPARE(copy.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
            QFile::remove(copy.fileName());
        }
    }

    // What a store read unsoundly lacks is unknown, not absent: its owner can tell.
    void aStoreSaysWhetherItsFileWasReadWhole_data()
    {
        QTest::addColumn<QByteArray>("contents"); // "none": no file yet; "folder": a folder in its place
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound") << QByteArray("[General]\nname=Ada\n") << true;
        // A missing file counts as read whole: there was nothing to lose, so a key that is not
        // found really is absent.
        QTest::newRow("no file yet") << QByteArray("none") << true;
        QTest::newRow("a broken line") << QByteArray("[General]\nname=Ada\n[broken\n") << false;
        QTest::newRow("not UTF-8") << QByteArray("[General]\nname=Ad\xe9la\n") << false;
        QTest::newRow("a folder in its place") << QByteArray("folder") << false;
    }

    void aStoreSaysWhetherItsFileWasReadWhole()
    {
        QFETCH(QByteArray, contents);
        QFETCH(bool, sound);
        // "folder" and "none" are markers, not contents. The other rows start with "[General]", so
        // they cannot be confused with them.
        if (contents == "folder") {
            QVERIFY(QDir().mkpath(m_file));
        } else if (contents != "none") {
            // Local to this branch so that its destructor flushes and closes the file before the
            // store below reads it.
            QFile file(m_file);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(contents);
        }
        const UserDefaults defaults(m_file);
        QCOMPARE(defaults.readSoundly(), sound);
        if (!defaults.damagedFileCopy().isEmpty())
            QFile::remove(defaults.damagedFileCopy());
        if (contents == "folder")
            QDir(m_file).removeRecursively();
    }

    // No write can succeed, not even as root.
    void aFileThatCannotBeWrittenIsReportedOnce_data()
    {
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::addColumn<bool>("held");
        // Root ignores permission bits, but opening a folder for writing fails for every user.
        QTest::newRow("a folder where the file should be") << true << false;
        QTest::newRow("a file where its folder should be") << false << false;
        QTest::newRow("a file where its folder should be, held") << false << true;
    }

    void aFileThatCannotBeWrittenIsReportedOnce()
    {
        QFETCH(bool, folderInItsPlace);
        QFETCH(bool, held);
        if (folderInItsPlace) {
            QVERIFY(QDir().mkpath(m_file));
        } else {
            QFile blocker(m_file);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            // The path now ends in talvo.conf/talvo.conf, and its parent is the regular file just
            // created, so no folder can be made there either.
            m_file += QStringLiteral("/talvo.conf");
        }
        UserDefaults defaults(m_file);
        QSignalSpy failed(&defaults, &UserDefaults::writeFailed);
        if (held)
            defaults.holdWrites();
        defaults.setValue(QStringLiteral("launchAtLogin"), true);
        defaults.setValue(QStringLiteral("verboseLogging"), true);
        // While writes are held nothing is attempted, so nothing can fail yet. Releasing them
        // makes one attempt for both changes, hence one signal.
        if (held) {
            QCOMPARE(failed.size(), 0);
            defaults.releaseWrites();
        }
        QCOMPARE(failed.size(), 1);
        QVERIFY(defaults.cannotSave());
        // When the blocker was used, the parent path of m_file is that file itself, so
        // absolutePath() names a file to remove.
        if (folderInItsPlace)
            QDir(m_file).removeRecursively();
        else
            QFile::remove(QFileInfo(m_file).absolutePath());
    }

    // A settings file that is a link or a pipe is neither read through nor written through, and nothing waits
    // on it: the session keeps its settings in memory and says once that they are not saved.
    void aSettingsFileThatIsALinkOrAPipeIsLeftAsItIs_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("link to an outside file") << false;
        QTest::newRow("pipe") << true;
    }

    void aSettingsFileThatIsALinkOrAPipeIsLeftAsItIs()
    {
        QFETCH(bool, pipe);
        // Kept one level above the scratch folder, so that the listing at the end finds nothing
        // but the settings file.
        const QString outside = QFileInfo(m_file).absolutePath() + QStringLiteral("/../outside.conf");
        const QByteArray outsideBytes = "[General]\nverboseLogging=true\n";
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(outsideBytes);
        }
        // Nobody opens the other end of the pipe, so an ordinary blocking open in the store would
        // hang the test here.
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(m_file).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(QFileInfo(outside).absoluteFilePath(), m_file));
        {
            // The store is destroyed at the end of this block, so the checks that follow also
            // catch a write made by its destructor.
            UserDefaults defaults(m_file);
            QSignalSpy failed(&defaults, &UserDefaults::writeFailed);
            // The outside file says true. Reading true here would mean that the link had been
            // followed.
            QVERIFY(!defaults.get(DefaultsKeys::verboseLogging));
            defaults.setValue(QStringLiteral("launchAtLogin"), true);
            defaults.setValue(QStringLiteral("verboseLogging"), false);
            QCOMPARE(failed.size(), 1);
            QVERIFY(defaults.cannotSave());
            QCOMPARE(defaults.boolValue(QStringLiteral("launchAtLogin")), true);
        }
        QFile file(outside);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), outsideBytes);
        struct stat info
        {
        };
        // lstat describes the link itself, where stat would follow it and report the regular file
        // behind it.
        QCOMPARE(::lstat(QFile::encodeName(m_file).constData(), &info), 0);
        QVERIFY(pipe ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
        // QDir::System is needed for the pipe to be listed, and Hidden would reveal a temporary or
        // lock file left beside it.
        QCOMPARE(QDir(QFileInfo(m_file).absolutePath())
                     .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("talvo.conf")});
    }

    void valuesSurviveAReopen()
    {
        {
            UserDefaults defaults(m_file);
            defaults.setValue(QStringLiteral("hotkeyConfigurations"), QStringLiteral("[{\"keyCode\":-1}]"));
            defaults.setValue(QStringLiteral("streamingModeEnabled"), true);
            // The length is given because the data starts with a zero byte; without it the array
            // would end there and be empty.
            defaults.setValue(QStringLiteral("currentUserProfile"), QByteArray("\x00\x01{}", 4));
        }
        UserDefaults reopened(m_file);
        QCOMPARE(reopened.stringValue(QStringLiteral("hotkeyConfigurations")),
                 QStringLiteral("[{\"keyCode\":-1}]"));
        QCOMPARE(reopened.boolValue(QStringLiteral("streamingModeEnabled")), true);
        QCOMPARE(reopened.dataValue(QStringLiteral("currentUserProfile")), QByteArray("\x00\x01{}", 4));
    }

    // Held changes are read back at once, also through another object on the same file, and reach the file
    // together when the last hold ends, or when the store goes while they are held; Qt's own write from the
    // event loop waits for them too.
    void heldChangesAreWrittenTogether_data()
    {
        QTest::addColumn<int>("holds");
        QTest::addColumn<bool>("storeGoes");
        QTest::newRow("one hold, released") << 1 << false;
        QTest::newRow("two holds, released in turn") << 2 << false;
        QTest::newRow("the store goes while held") << 1 << true;
    }

    void heldChangesAreWrittenTogether()
    {
        QFETCH(int, holds);
        QFETCH(bool, storeGoes);
        const auto onDisk = [this] {
            QFile file(m_file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Held by pointer so that one row can destroy the store in the middle of the test.
        auto defaults = std::make_unique<UserDefaults>(m_file);
        // Another object on the file sees the held changes (and would write them, with its own changes).
        const UserDefaults reader(m_file);
        defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        QVERIFY(onDisk().contains("isNotesEnabled=true"));

        for (int i = 0; i < holds; ++i)
            defaults->holdWrites();
        QSignalSpy changed(defaults.get(), &UserDefaults::changed);
        defaults->setValue(QStringLiteral("SelectedWhisperModel"), QStringLiteral("Small"));
        defaults->setValue(QStringLiteral("streamingModeEnabled"), true);
        defaults->remove(QStringLiteral("isNotesEnabled"));
        // Two values set and one removed: the signals come at once, although the file is still
        // untouched.
        QCOMPARE(changed.size(), 3);
        QCOMPARE(defaults->stringValue(QStringLiteral("SelectedWhisperModel")), QStringLiteral("Small"));
        QCOMPARE(reader.boolValue(QStringLiteral("streamingModeEnabled")), true);
        // Delivers events already queued, which would let a deferred write happen now if the hold
        // did not stop it.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(onDisk(), QByteArray("[General]\nisNotesEnabled=true\n"));

        if (storeGoes) {
            defaults.reset();
        } else {
            // Starts at 1 to leave one hold in place: with two holds it releases once, with one
            // hold not at all. The file must still lack the changes after that.
            for (int i = 1; i < holds; ++i)
                defaults->releaseWrites();
            QVERIFY(!onDisk().contains("streamingModeEnabled"));
            defaults->releaseWrites();
        }
        // The whole file is compared, so the held removal of isNotesEnabled must have arrived
        // along with the two new values.
        QCOMPARE(onDisk(), QByteArray("[General]\nSelectedWhisperModel=Small\nstreamingModeEnabled=true\n"));
        // Unheld again: the next change is written at once.
        UserDefaults reopened(m_file);
        (storeGoes ? reopened : *defaults).setValue(QStringLiteral("isChatEnabled"), false);
        QVERIFY(onDisk().contains("isChatEnabled=false"));
    }

    void changedFiresOncePerRealChange()
    {
        UserDefaults defaults(m_file);
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        // Absent to true, true to false and false to removed make three signals. Setting true
        // again, removing twice and removing an unknown key add none.
        defaults.setValue(QStringLiteral("isChatEnabled"), true);
        defaults.setValue(QStringLiteral("isChatEnabled"), true);
        defaults.setValue(QStringLiteral("isChatEnabled"), false);
        defaults.remove(QStringLiteral("isChatEnabled"));
        defaults.remove(QStringLiteral("isChatEnabled"));
        defaults.remove(QStringLiteral("neverWritten"));
        QCOMPARE(spy.count(), 3);
        for (const auto& args : spy)
            QCOMPARE(args.at(0).toString(), QStringLiteral("isChatEnabled"));
    }

    void writesThroughAnotherObjectAreSeen()
    {
        UserDefaults reader(m_file);
        UserDefaults writer(m_file);
        // The spy watches the reader, not the store that writes. No events are processed before
        // the count, so the signal has to arrive during setValue().
        QSignalSpy spy(&reader, &UserDefaults::changed);
        writer.setValue(QStringLiteral("launchAtLogin"), true);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(reader.boolValue(QStringLiteral("launchAtLogin")), true);
    }

    void clearRemovesEveryKeyAndReportsEach()
    {
        UserDefaults defaults(m_file);
        defaults.setValue(QStringLiteral("a"), 1);
        defaults.setValue(QStringLiteral("b"), 2);
        // Created after both writes, so the two signals counted come from clear() alone.
        QSignalSpy spy(&defaults, &UserDefaults::changed);
        defaults.clear();
        QCOMPARE(spy.count(), 2);
        QVERIFY(!defaults.contains(QStringLiteral("a")));
        UserDefaults reopened(m_file);
        QVERIFY(!reopened.contains(QStringLiteral("b")));
    }

    void sharedStoreCanBeReplacedForTests()
    {
        UserDefaults mine(m_file);
        UserDefaults::setShared(&mine);
        QCOMPARE(&UserDefaults::shared(), &mine);
        // The shared store must be let go before mine leaves the scope, or shared() would refer to
        // a destroyed object. Afterwards it still yields a store, only a different one.
        UserDefaults::setShared(nullptr);
        QVERIFY(&UserDefaults::shared() != &mine);
    }
};

QTEST_GUILESS_MAIN(UserDefaultsTest)
#include "tst_userdefaults.moc"
