/*
 * Drives the updater against a fake HTTP server inside the test process, from reading a feed to
 * handing a checked package to an installer. A typical test signs some bytes with a fresh key
 * pair, publishes them in a one-item feed, starts a check and waits for signals of the updater.
 * What it then checks is seen from outside: offers made to a scripted driver, requests the server
 * received, files on disk and lines in the update log. The tests share one scratch directory and
 * one defaults store, which init() sets up before each run and cleanup() withdraws afterwards.
 * Tests that depend on timing also install a ManualScheduler, so that scheduled checks run only
 * when the test moves time forward.
 */
#include "app/UpdateController.h"
#include "defaults/UserDefaults.h"
#include "scheduler/ManualScheduler.h"
#include "updates/UpdateFeed.h"
#include "updates/UpdateSignature.h"
#include "updates/UpdateUserDriver.h"
#include "updates/Updater.h"

#include "HttpFake.h"
#include "LogCapture.h"
#include "TestServices.h"

#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>
#include <sys/stat.h>

namespace {

// The two halves are kept in different forms on purpose: the updater and UpdateSignature::verify()
// are given the public key as base64 text, while sign() hands the secret key bytes straight to
// libsodium.
struct KeyPair
{
    QByteArray publicKey; // base64
    QByteArray secretKey; // raw
};

KeyPair makeKeys()
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // The sizes are passed explicitly because key bytes may contain zeros, and a QByteArray built
    // from a bare pointer would stop at the first one.
    return {QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64(),
            QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

// Returns a detached signature as base64, the form the feed attribute carries. The secret key must
// be the raw bytes from makeKeys(); its length is not checked here.
QByteArray sign(const QByteArray& data, const QByteArray& secretKey)
{
    unsigned char sig[crypto_sign_BYTES];
    // The signature length is not asked for (nullptr) because a detached signature fills the whole
    // buffer of crypto_sign_BYTES.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64();
}

// Builds a feed with a single release. The version serves as both the compared and the displayed
// one, and the length is written as given, so callers must pass the size of what the server will
// deliver if the download is to succeed. Values are inserted without XML escaping, so they must
// not contain markup characters.
QByteArray feed(const QString& version, const QUrl& download, qint64 length, const QByteArray& signature,
                const QString& channel = {})
{
    QByteArray item = "<item><title>Talvo " + version.toUtf8() + "</title><talvo:version>" +
                      version.toUtf8() + "</talvo:version><talvo:shortVersionString>" + version.toUtf8() +
                      "</talvo:shortVersionString>";
    if (!channel.isEmpty())
        item += "<talvo:channel>" + channel.toUtf8() + "</talvo:channel>";
    item += "<enclosure url=\"" + download.toEncoded() + "\" length=\"" + QByteArray::number(length) +
            "\" type=\"application/octet-stream\"";
    // An unsigned release has no signature attribute at all, rather than one with an empty value.
    if (!signature.isEmpty())
        item += " talvo:edSignature=\"" + signature + "\"";
    item += "/></item>";
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:talvo=\"https://talvo.com/xmlns/updates\">"
           "<channel><title>Talvo</title>" +
           item + "</channel></rss>";
}

// Answers every offer with `choice`, or leaves it open when there is none.
class ScriptedDriver : public UpdateUserDriver
{
public:
    explicit ScriptedDriver(std::optional<UpdateChoice> choice = UpdateChoice::install)
        : choice(choice)
    {}
    // Without a value the reply is never called, which is how a test keeps an offer pending.
    std::optional<UpdateChoice> choice;
    QList<UpdateOffer> offers;
    // The answer is given before this call returns, so the updater has to cope with a reply that
    // arrives while it is still presenting the offer.
    void showUpdateFound(const UpdateOffer& offer, std::function<void(UpdateChoice)> reply) override
    {
        // Recorded before replying, so the offer is already in the list when the reply sets off
        // further work.
        offers.append(offer);
        if (choice)
            reply(*choice);
    }
};
using AcceptingDriver = ScriptedDriver;

} // namespace

// Qt Test calls init() and cleanup() around each test function and, for data-driven tests, around
// each row, so no row sees the defaults of the one before.
class UpdatesTest : public QObject
{
    Q_OBJECT

private:
    // Owned here while UserDefaults holds only the raw pointer given to setShared(), so it must
    // stay alive until cleanup() has withdrawn it.
    std::unique_ptr<UserDefaults> m_defaults;
    QString m_dir;

private Q_SLOTS:
    // sodium_init() returns 0 on first use, 1 if the library was already initialised and -1 on
    // failure, hence the test for not negative. It has to run before keys are made.
    void initTestCase() { QVERIFY(sodium_init() >= 0); }

    void init()
    {
        m_dir = TestServices::scratchDir(QStringLiteral("updates"));
        // Replacing the pointer destroys the previous store. That is fine at this point because
        // cleanup() has already set the shared pointer to null.
        m_defaults = std::make_unique<UserDefaults>(m_dir + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(m_defaults.get());
    }

    void cleanup()
    {
        UserDefaults::setShared(nullptr);
        // Some tests share a scheduler that lives on their own stack, so the pointer must not be
        // carried over into the next test.
        Scheduler::setShared(nullptr);
    }

    // The order column holds the exact result expected: 0 for equal, 1 if a is newer, -1 if a is
    // older.
    void versionsCompareNumerically_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("equal") << "1.4.0"
                               << "1.4.0" << 0;
        QTest::newRow("missing part is zero") << "1.4"
                                              << "1.4.0" << 0;
        // As numbers 10 is greater than 9, so the result is 1; compared as text, "1.10" would sort
        // before "1.9" and a newer release would be missed.
        QTest::newRow("numeric not textual") << "1.10"
                                             << "1.9" << 1;
        QTest::newRow("older") << "0.9.9"
                               << "1.0" << -1;
    }

    void versionsCompareNumerically()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        // Compares the value and not just its sign, so compareVersions() must return exactly -1, 0
        // or 1.
        QCOMPARE(UpdateFeed::compareVersions(a, b), order);
    }

    // The rows fail at different depths: no XML at all, XML that breaks off inside a closing tag,
    // and well-formed XML whose root is not rss.
    void damagedFeedIsAnError_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("not xml") << QByteArray("{\"json\": true}");
        QTest::newRow("truncated") << QByteArray("<rss><channel><item><title>x</ti");
        QTest::newRow("not rss") << QByteArray("<html><body/></html>");
    }

    void damagedFeedIsAnError()
    {
        QFETCH(QByteArray, document);
        QVERIFY(!UpdateFeed::parse(document).has_value());
    }

    // Starts from a combination that verifies and then spoils one input at a time, so each refusal
    // can be put down to that input alone. Text that is not base64 must give false like a wrong
    // signature does.
    void signaturesVerifyOnlyTheSignedBytes()
    {
        const KeyPair keys = makeKeys();
        const QByteArray data = "package bytes";
        const QByteArray signature = sign(data, keys.secretKey);
        QVERIFY(UpdateSignature::verify(data, signature, keys.publicKey));
        QVERIFY(!UpdateSignature::verify(data + "!", signature, keys.publicKey));
        QVERIFY(!UpdateSignature::verify(data, signature, makeKeys().publicKey));
        QVERIFY(!UpdateSignature::verify(data, "not base64 !!", keys.publicKey));
        QVERIFY(!UpdateSignature::verify(data, signature, QByteArray()));
    }

    // Follows a successful update from 1.4.0 to 1.5.0 all the way: feed, offer, download,
    // signature check, installer. The test reads the file named to the installer after the
    // installer has returned, so the updater must leave it on disk.
    void newerSignedUpdateIsFoundVerifiedAndHandedOver()
    {
        const KeyPair keys = makeKeys();
        const QByteArray package = "new talvo build";
        HttpFake server;
        QVERIFY(server.start());
        const QUrl download = server.url(QStringLiteral("/talvo-1.5.0.deb"));
        server.route("GET", QStringLiteral("/appcast.xml"),
                     HttpFake::Response::text(feed(QStringLiteral("1.5.0"), download, package.size(),
                                                   sign(package, keys.secretKey))));
        server.route("GET", QStringLiteral("/talvo-1.5.0.deb"), HttpFake::Response::text(package));

        Updater updater({server.url(QStringLiteral("/appcast.xml")), keys.publicKey, QStringLiteral("1.4.0"),
                         m_dir + QStringLiteral("/downloads")});
        AcceptingDriver driver;
        updater.setUserDriver(&driver);
        QString installed;
        updater.setInstaller([&](const QString& file) -> Result<void> {
            installed = file;
            return {};
        });
        QSignalSpy found(&updater, &Updater::didFindValidUpdate);
        QSignalSpy installing(&updater, &Updater::willInstallUpdate);
        QSignalSpy aborted(&updater, &Updater::didAbortWithError);
        updater.setUserAgentString(QStringLiteral("Talvo/1.4.0"));
        // These headers, like the user agent, must be set before the check, since the test looks
        // for them on the feed request.
        updater.setHttpHeaders({{"Accept", "application/octet-stream"}});
        updater.checkForUpdates();
        // The work is asynchronous, so this runs the event loop until the signal arrives or the
        // wait times out. The plain comparisons below rely on the earlier steps being done by
        // then.
        QTRY_COMPARE(installing.count(), 1);
        QCOMPARE(found.count(), 1);
        QCOMPARE(aborted.count(), 0);
        QCOMPARE(driver.offers.size(), 1);
        QFile file(installed);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), package);
        const auto feedRequest = server.requests(QStringLiteral("/appcast.xml")).value(0);
        QCOMPARE(feedRequest.header("user-agent"), QByteArray("Talvo/1.4.0"));
        QCOMPARE(feedRequest.header("accept"), QByteArray("application/octet-stream"));
    }

    // Each row breaks the trust chain at another point: no signature, a valid signature from a
    // foreign key, and a valid signature over other bytes than those delivered.
    void unsafeUpdatesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("unsigned") << "unsigned";
        QTest::newRow("signed by another key") << "other key";
        QTest::newRow("download tampered") << "tampered";
    }

    // The driver accepts the offer if one is made, so the update cannot fail merely for want of
    // consent. Each row must end in exactly one abort, with the installer never called and no
    // package left in the download directory.
    void unsafeUpdatesAreRefused()
    {
        QFETCH(QString, kind);
        const KeyPair keys = makeKeys();
        const QByteArray package = "new talvo build";
        QByteArray signature = sign(package, keys.secretKey);
        if (kind == u"unsigned")
            signature.clear();
        // The signature is correct in itself but was made with a key pair other than the one whose
        // public key the updater is given below.
        if (kind == u"other key")
            signature = sign(package, makeKeys().secretKey);
        HttpFake server;
        QVERIFY(server.start());
        const QUrl download = server.url(QStringLiteral("/pkg"));
        server.route(
            "GET", QStringLiteral("/appcast.xml"),
            HttpFake::Response::text(feed(QStringLiteral("2.0"), download, package.size(), signature)));
        // The replacement is 15 bytes long, just like "new talvo build", so a check of the length
        // alone would let it through and only the signature can reveal the change.
        server.route("GET", QStringLiteral("/pkg"),
                     HttpFake::Response::text(kind == u"tampered" ? QByteArray("evil talvo buil") : package));

        Updater updater({server.url(QStringLiteral("/appcast.xml")), keys.publicKey, QStringLiteral("1.0"),
                         m_dir + QStringLiteral("/downloads")});
        AcceptingDriver driver;
        updater.setUserDriver(&driver);
        bool installerRan = false;
        updater.setInstaller([&](const QString&) -> Result<void> {
            installerRan = true;
            return {};
        });
        QSignalSpy aborted(&updater, &Updater::didAbortWithError);
        updater.checkForUpdates();
        QTRY_COMPARE(aborted.count(), 1);
        QVERIFY(!installerRan);
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/downloads/pkg")));
        // A missing signature is visible in the feed already, so the package must not even be
        // requested.
        if (kind == u"unsigned")
            QCOMPARE(server.requests(QStringLiteral("/pkg")).size(), 0);
    }

    // Plain HTTP is accepted for a loopback address, which the other tests depend on for their
    // local server. The scheme is recognised whatever its case.
    void plainHttpFeedIsRefusedExceptOnLoopback()
    {
        QVERIFY(!Updater::isSecure(QUrl(QStringLiteral("http://updates.example.org/appcast.xml"))));
        QVERIFY(Updater::isSecure(QUrl(QStringLiteral("HTTPS://updates.example.org/appcast.xml"))));
        QVERIFY(Updater::isSecure(QUrl(QStringLiteral("http://127.0.0.1:8000/appcast.xml"))));
        Updater updater({QUrl(QStringLiteral("http://updates.example.org/appcast.xml")), "key",
                         QStringLiteral("1.0"), m_dir});
        QSignalSpy aborted(&updater, &Updater::didAbortWithError);
        updater.checkForUpdatesInBackground();
        // No event loop runs between the call and this comparison, so the refusal must be
        // signalled before checkForUpdatesInBackground() returns.
        QCOMPARE(aborted.count(), 1);
    }

    // The feed offers 1.4.0 to an application that is itself 1.4.0. The controller must then log
    // that it is up to date, leave out the release details and switch automatic downloads off.
    void sameVersionTurnsAutomaticDownloadsOff()
    {
        HttpFake server;
        QVERIFY(server.start());
        server.route(
            "GET", QStringLiteral("/appcast.xml"),
            HttpFake::Response::text(feed(QStringLiteral("1.4.0"), server.url(QStringLiteral("/x")), 1, "")));
        UpdateController controller({QStringLiteral("1.4.0"),
                                     server.url(QStringLiteral("/appcast.xml")),
                                     "",
                                     m_dir + QStringLiteral("/update.log"),
                                     m_dir,
                                     {}});
        LogCapture log;
        controller.setupUpdater();
        // Switched on first, so that finding it off at the end shows that the run changed it.
        controller.updater()->setAutomaticallyDownloadsUpdates(true);
        QSignalSpy loaded(controller.updater(), &Updater::didFinishLoadingFeed);
        controller.updater()->checkForUpdatesInBackground();
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(log.lines().contains(QStringLiteral("✅ Already on latest version: 1.4.0")));
        QVERIFY(!log.contains(QStringLiteral("📦 Latest version")));
        QVERIFY(!controller.updater()->automaticallyDownloadsUpdates());
    }

    // "1.4" and "1.4.0" are equal to compareVersions(), yet the details are still printed, so the
    // controller's message depends on the version texts being different. The loaded feed is passed
    // in directly and no server is needed.
    void differentVersionPrintsDetails()
    {
        UpdateController controller(
            {QStringLiteral("1.4"), QUrl(), "", m_dir + QStringLiteral("/update.log"), m_dir, {}});
        controller.setupUpdater();
        LogCapture log;
        UpdateItem item;
        item.versionString = QStringLiteral("1.4.0");
        item.displayVersionString = QStringLiteral("1.4.0");
        controller.handleFeedLoaded({item});
        QVERIFY(log.lines().contains(QStringLiteral("📦 Update available: 1.4.0")));
        QVERIFY(log.lines().contains(QStringLiteral("🔐 Signature: NO_SIGNATURE")));
    }

    // Three checks are requested but only two may start: the second call comes while the first
    // check is pending and must leave no trace, and the third comes after an abort has cleared the
    // checking state.
    void oneBackgroundCheckAtATimeAndTheLogRecordsIt()
    {
        // Time is never advanced here, so checks that the set-up schedules for later cannot add
        // lines to the log.
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        // The test does not create the Talvo folder, so writing the log has to.
        const QString logPath = m_dir + QStringLiteral("/Talvo/update.log");
        HttpFake server;
        QVERIFY(server.start());
        // The request stays open, which keeps the first check pending until the abort is delivered
        // by hand below.
        server.route("GET", QStringLiteral("/appcast.xml"), HttpFake::Response::neverAnswer());
        UpdateController controller(
            {QStringLiteral("1.4.0"), server.url(QStringLiteral("/appcast.xml")), "", logPath, m_dir, {}});
        controller.setupUpdater();
        controller.checkForUpdatesIfNeeded();
        controller.checkForUpdatesIfNeeded();
        QVERIFY(controller.isCheckingForUpdates());
        controller.handleUpdateAborted(
            Error{QStringLiteral("Updater"), 2, QStringLiteral("The feed could not be loaded")},
            {{QStringLiteral("httpStatus"), 503}});
        QVERIFY(!controller.isCheckingForUpdates());
        controller.checkForUpdatesIfNeeded();

        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("=== Talvo Updater Update Log ==="));
        // Matches a UTC time in ISO form inside brackets, followed by one space. Only the first
        // line of an entry has it: the Domain, Code and User Info lines are compared whole,
        // without a stamp.
        const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] "));
        QVERIFY(stamp.match(lines.value(1)).hasMatch());
        QVERIFY(lines.value(1).endsWith(QStringLiteral("🔍 Starting update check for version 1.4.0")));
        QVERIFY(lines.value(2).endsWith(
            QStringLiteral("❌ Update aborted with error: The feed could not be loaded")));
        QCOMPARE(lines.value(3), QStringLiteral("Domain: Updater"));
        QCOMPARE(lines.value(4), QStringLiteral("Code: 2"));
        QCOMPARE(lines.value(5), QStringLiteral("User Info: {httpStatus: 503}"));
        QVERIFY(lines.value(6).endsWith(QStringLiteral("🔍 Starting update check for version 1.4.0")));
        // One header, one start line, four lines for the abort and one more start line make 7. Had
        // the second call started a check as well, there would be 8.
        QCOMPARE(lines.size(), 7);
    }

    // The log is only ever added to as a regular file of its own: a link or a pipe in its place is replaced,
    // what a link leads to stays as it was, and nothing waits for a reader of a pipe.
    void theLogNeverWritesThroughALinkOrAPipe_data()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("link to an outside file") << false;
        QTest::newRow("pipe") << true;
    }

    // The link or pipe is put in place before the controller first writes, so the log meets it
    // when it opens its file.
    void theLogNeverWritesThroughALinkOrAPipe()
    {
        QFETCH(bool, pipe);
        const QString logPath = m_dir + QStringLiteral("/Talvo/update.log");
        const QString outside = m_dir + QStringLiteral("/outside.txt");
        QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/Talvo")));
        {
            QFile file(outside);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not the log");
        }
        // QFile::link() takes the target first and the name of the link second, so logPath becomes
        // the link. The pipe takes the same path in the other row.
        if (pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0600), 0);
        else
            QVERIFY(QFile::link(outside, logPath));
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        UpdateController controller({QStringLiteral("1.4.0"), QUrl(), "", logPath, m_dir, {}});
        controller.writeUpdateLog(QStringLiteral("one line"));

        // isSymLink() looks at the path itself and not at its target, so it tells a replaced link
        // from one that was followed.
        QVERIFY(!QFileInfo(logPath).isSymLink());
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("=== Talvo Updater Update Log ==="));
        QVERIFY(lines.value(1).endsWith(QStringLiteral("one line")));
        QFile outsideFile(outside);
        QVERIFY(outsideFile.open(QIODevice::ReadOnly));
        QCOMPARE(outsideFile.readAll(), QByteArray("not the log"));
    }

    // A newer signed release on the feed leads to one offer, and to exactly one feed request per check.
    void foundUpdateIsOfferedOnceWithoutNewChecks()
    {
        // Declared before the controller and therefore destroyed after it, so the scheduler
        // outlives the object that uses it.
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        const KeyPair keys = makeKeys();
        HttpFake server;
        QVERIFY(server.start());
        // The length 3 is the size of "pkg", the bytes that were signed. No route is needed for
        // the package because the offer is never accepted.
        server.route(
            "GET", QStringLiteral("/appcast.xml"),
            HttpFake::Response::text(feed(QStringLiteral("1.5.0"), server.url(QStringLiteral("/pkg")), 3,
                                          sign("pkg", keys.secretKey))));
        UpdateController controller({QStringLiteral("1.4.0"),
                                     server.url(QStringLiteral("/appcast.xml")),
                                     keys.publicKey,
                                     m_dir + QStringLiteral("/update.log"),
                                     m_dir,
                                     {}});
        // Leaves the offer unanswered, so it is still open when the background check finds the
        // same release again.
        ScriptedDriver driver(std::nullopt);
        controller.setUserDriver(&driver);
        controller.setupUpdater();
        QSignalSpy loaded(controller.updater(), &Updater::didFinishLoadingFeed);
        // The diagnostic download of the set-up.
        QTRY_COMPARE(server.requests(QStringLiteral("/appcast.xml")).size(), 1);

        scheduler.advance(2.0); // the check that shows its result
        QTRY_COMPARE(loaded.count(), 1);
        QCOMPARE(driver.offers.size(), 1);
        QCOMPARE(driver.offers.first().item.versionString, QStringLiteral("1.5.0"));
        scheduler.advance(1.0); // the background check
        scheduler.runDue();
        QTRY_COMPARE(loaded.count(), 2);
        // A further minute shows that neither the open offer nor the finished checks lead to
        // another request.
        scheduler.advance(60.0);
        QVERIFY(!controller.updater()->isChecking());
        // One diagnostic download, one visible check and one background check give 3 requests. The
        // updater reports only 2 loaded feeds, because the diagnostic download does not go through
        // its signal.
        QCOMPARE(server.requests(QStringLiteral("/appcast.xml")).size(), 3);
        QCOMPARE(driver.offers.size(), 1);
        QVERIFY(controller.updater()->isOfferOpen());

        QFile log(controller.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Both checks log the release they found, although only the first one led to an offer.
        QCOMPARE(QString::fromUtf8(log.readAll()).count(QStringLiteral("📦 Valid update found: 1.5.0")), 2);
    }

    // The second column counts offers after two checks of the same release: "remind me later"
    // allows it to be offered again (2), while "skip this version" silences the second check (1).
    void answersToAnOffer_data()
    {
        QTest::addColumn<UpdateChoice>("choice");
        QTest::addColumn<int>("offersOfTheSameVersion");
        QTest::newRow("remind me later") << UpdateChoice::remindLater << 2;
        QTest::newRow("skip this version") << UpdateChoice::skipThisVersion << 1;
    }

    void answersToAnOffer()
    {
        QFETCH(UpdateChoice, choice);
        QFETCH(int, offersOfTheSameVersion);
        const KeyPair keys = makeKeys();
        HttpFake server;
        QVERIFY(server.start());
        // Publishing again on the same path replaces the feed, so the next check sees the new
        // version.
        const auto publish = [&](const QString& version) {
            server.route("GET", QStringLiteral("/appcast.xml"),
                         HttpFake::Response::text(feed(version, server.url(QStringLiteral("/pkg")), 3,
                                                       sign("pkg", keys.secretKey))));
        };
        publish(QStringLiteral("1.5.0"));
        Updater updater({server.url(QStringLiteral("/appcast.xml")), keys.publicKey, QStringLiteral("1.4.0"),
                         m_dir + QStringLiteral("/downloads")});
        ScriptedDriver driver(choice);
        updater.setUserDriver(&driver);
        QSignalSpy loaded(&updater, &Updater::didFinishLoadingFeed);
        updater.checkForUpdatesInBackground();
        QTRY_COMPARE(loaded.count(), 1);
        // Either answer must close the offer, or the next check could not make a new one.
        QVERIFY(!updater.isOfferOpen());
        // This check is started as if by the user, and a skipped version must stay silent even
        // then.
        updater.checkForUpdates();
        QTRY_COMPARE(loaded.count(), 2);
        QCOMPARE(driver.offers.size(), offersOfTheSameVersion);
        // A skip holds for that version only.
        publish(QStringLiteral("1.6.0"));
        updater.checkForUpdatesInBackground();
        QTRY_COMPARE(loaded.count(), 3);
        // The new release adds one offer in both rows: 2 becomes 3 after a reminder, and 1 becomes
        // 2 after a skip.
        QCOMPARE(driver.offers.size(), offersOfTheSameVersion + 1);
        QCOMPARE(driver.offers.last().item.versionString, QStringLiteral("1.6.0"));
    }

    // A package left over from a failed installation must be verified again before it is reused.
    // The file is altered between two attempts; the second must notice this, download anew and
    // give the installer the genuine bytes.
    void aKeptDownloadThatChangedIsFetchedAgain()
    {
        const KeyPair keys = makeKeys();
        const QByteArray package = "new talvo build";
        HttpFake server;
        QVERIFY(server.start());
        server.route(
            "GET", QStringLiteral("/appcast.xml"),
            HttpFake::Response::text(feed(QStringLiteral("1.5.0"), server.url(QStringLiteral("/pkg")),
                                          package.size(), sign(package, keys.secretKey))));
        server.route("GET", QStringLiteral("/pkg"), HttpFake::Response::text(package));
        Updater updater({server.url(QStringLiteral("/appcast.xml")), keys.publicKey, QStringLiteral("1.4.0"),
                         m_dir + QStringLiteral("/downloads")});
        QList<QByteArray> installed;
        // Reads the file during the call, since that is the state an installer would act on, and
        // then reports failure so that the same item can be installed a second time.
        updater.setInstaller([&](const QString& file) -> Result<void> {
            QFile read(file);
            if (read.open(QIODevice::ReadOnly))
                installed << read.readAll();
            return makeError(QStringLiteral("test"), 1, QStringLiteral("not this time"));
        });
        QSignalSpy found(&updater, &Updater::didFindValidUpdate);
        QSignalSpy aborted(&updater, &Updater::didAbortWithError);
        updater.checkForUpdatesInBackground();
        QTRY_COMPARE(found.count(), 1);
        // The first argument of the first signal emission is the item found; it is passed to
        // installUpdate() by hand because this test sets no driver.
        const UpdateItem item = found.first().first().value<UpdateItem>();
        updater.installUpdate(item);
        QTRY_COMPARE(aborted.count(), 1);
        QFile kept(m_dir + QStringLiteral("/downloads/pkg"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("changed on disk");
        // Closing writes the buffered text to disk; otherwise the second attempt might still find
        // the old content.
        kept.close();
        updater.installUpdate(item);
        QTRY_COMPARE(aborted.count(), 2);
        QCOMPARE(installed, (QList<QByteArray>{package, package}));
        // One download for each attempt gives 2. Reusing the altered file would have left it at 1,
        // and the check itself downloads no package.
        QCOMPARE(server.requests(QStringLiteral("/pkg")).size(), 2);
    }

    // A 404 for the feed must reach the log with its context: the failure details are written as
    // key and value pairs, the feed address before the HTTP status.
    void abortEntryCarriesTheFailuresDetails()
    {
        HttpFake server;
        QVERIFY(server.start());
        server.route("GET", QStringLiteral("/appcast.xml"), HttpFake::Response::text("gone", 404));
        UpdateController controller({QStringLiteral("1.4.0"),
                                     server.url(QStringLiteral("/appcast.xml")),
                                     "",
                                     m_dir + QStringLiteral("/update.log"),
                                     m_dir,
                                     {}});
        controller.setupUpdater();
        QSignalSpy aborted(controller.updater(), &Updater::didAbortWithError);
        controller.updater()->checkForUpdatesInBackground();
        QTRY_COMPARE(aborted.count(), 1);
        QFile log(controller.logFile());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        // The whole log is printed if this fails, since the address contains the local server's
        // own URL and the mismatch would otherwise be hard to see.
        QVERIFY2(text.contains(QStringLiteral("User Info: {feedURL: ") +
                               server.url(QStringLiteral("/appcast.xml")).toString() +
                               QStringLiteral(", httpStatus: 404}")),
                 qPrintable(text));
    }
};

// Creates a core application without a GUI, so the tests need no display but still have the event
// loop that the network and the waiting macros rely on.
QTEST_GUILESS_MAIN(UpdatesTest)
#include "tst_updates.moc"
