/*
 * Drives the update controller, its updater and its window against a loopback server that hands
 * out both the feed and the package, then checks the program file in a scratch install folder. A
 * test first calls install(), because makeController() passes the program path on, then
 * makeController(), and mostly offered() to get a visible window. One key pair serves the whole
 * run, so a test chooses a matching, mismatched or absent signature through its arguments. The
 * defaults and the scheduler are shared process-wide, set before each test and withdrawn after it.
 */
#include "app/UpdateController.h"
#include "app/UpdateWindow.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "main_window/MainWindow.h"
#include "scheduler/ManualScheduler.h"
#include "updates/UpdateInstaller.h"

#include "HttpFake.h"
#include "Screenshots.h"
#include "TestServices.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <sodium.h>
#include <unistd.h>

namespace {

// The halves differ in form because their users do: the controller's settings take the public key
// as text, while libsodium's signing call reads raw bytes.
struct KeyPair
{
    QByteArray publicKey; // base64
    QByteArray secretKey; // raw
};

// Needs a successful sodium_init() first, which initTestCase() sees to.
KeyPair makeKeys()
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    return {QByteArray(reinterpret_cast<char*>(pk), sizeof pk).toBase64(),
            QByteArray(reinterpret_cast<char*>(sk), sizeof sk)};
}

// Makes a detached signature, so the package itself stays unchanged. The secret key must be the
// full raw key: libsodium takes no length for it and reads crypto_sign_SECRETKEYBYTES bytes.
QByteArray sign(const QByteArray& data, const QByteArray& secretKey)
{
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.constData()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return QByteArray(reinterpret_cast<char*>(sig), sizeof sig).toBase64();
}

// Builds a feed with a single release. Its two version strings are used apart: 1.5 appears in the
// window's sentence, 1.5.0 is what skipping stores.
QByteArray feed(const QUrl& download, qint64 length, const QByteArray& signature)
{
    QByteArray enclosure = "<enclosure url=\"" + download.toEncoded() + "\" length=\"" +
                           QByteArray::number(length) + "\" type=\"application/octet-stream\"";
    // An empty signature leaves the attribute out altogether, which is how the unsigned release is
    // made.
    if (!signature.isEmpty())
        enclosure += " talvo:edSignature=\"" + signature + "\"";
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:talvo=\"https://talvo.com/xmlns/updates\">"
           "<channel><title>Talvo</title><item><title>Talvo 1.5</title>"
           "<description>Faster dictation.\nFewer surprises.</description>"
           "<talvo:version>1.5.0</talvo:version><talvo:shortVersionString>1.5</talvo:shortVersionString>" +
           enclosure + "/></item></channel></rss>";
}

// A missing or unreadable file gives an empty array, so comparing with the expected program text
// fails instead of passing unnoticed.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Searches by accessible name, not by the text shown. Hidden buttons are found too, so a caller
// that cares must check isVisible() itself; null means that no button has the name.
QPushButton* button(QWidget* window, const QString& name)
{
    for (QPushButton* each : window->findChildren<QPushButton*>()) {
        if (each->accessibleName() == name)
            return each;
    }
    return nullptr;
}

// Labels in a hidden window count as not visible, so the result is empty once the window is
// closed.
QString shownText(QWidget* window)
{
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisible())
            texts << label->text();
    }
    return texts.join(u'\n');
}

} // namespace

// The update window against a loopback feed, installing into a scratch install folder.
class UpdateWindowTest : public QObject
{
    Q_OBJECT

private:
    // Owns the object that the shared defaults pointer refers to. It outlives cleanup() and is
    // replaced by the next init(), when the shared pointer is already null.
    std::unique_ptr<UserDefaults> m_defaults;
    ManualScheduler m_scheduler;
    QString m_dir;
    // Set by install() and read by makeController(), hence their order in each test.
    QString m_program;
    KeyPair m_keys;
    const QByteArray m_package = "#!/bin/sh\necho new talvo\n";
    HttpFake m_server;
    // Program paths handed to the relauncher, which records them here instead of starting
    // anything.
    QStringList m_relaunched;

    // An install made by the install step: <prefix>/bin/talvo and the marker.
    void install(bool withMarker)
    {
        const QString prefix = m_dir + QStringLiteral("/prefix");
        QDir().mkpath(prefix + QStringLiteral("/bin"));
        m_program = prefix + QStringLiteral("/bin/talvo");
        QFile program(m_program);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("old talvo");
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (withMarker) {
            QDir().mkpath(prefix + QStringLiteral("/share/talvo"));
            // Opening the file creates it and nothing is written, so the marker is empty and its
            // presence alone makes the difference.
            QFile marker(prefix + u'/' + UpdateInstaller::markerPath);
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
    }

    // The announced length is taken from the bytes served, not from the bytes signed. A swapped
    // package therefore still agrees with the feed on length, and only the signature tells it
    // apart.
    std::unique_ptr<UpdateController> makeController(const QByteArray& served, const QByteArray& signature)
    {
        m_server.route(
            "GET", QStringLiteral("/appcast.xml"),
            HttpFake::Response::text(feed(m_server.url(QStringLiteral("/talvo")), served.size(), signature)));
        m_server.route("GET", QStringLiteral("/talvo"), HttpFake::Response::text(served));
        auto controller = std::make_unique<UpdateController>(UpdateController::Settings{
            QStringLiteral("1.4.0"), m_server.url(QStringLiteral("/appcast.xml")), m_keys.publicKey,
            m_dir + QStringLiteral("/update.log"), m_dir + QStringLiteral("/downloads"), m_program});
        controller->setRelauncher([this](const QString& program) { m_relaunched << program; });
        controller->setupUpdater();
        return controller;
    }

    // Starts a check and waits up to five seconds for the window to show. Returns null when there
    // is no window or it stays hidden, so callers verify the result before using it.
    UpdateWindow* offered(UpdateController& controller)
    {
        controller.updater()->checkForUpdates();
        UpdateWindow* window = controller.window();
        if (!window || !QTest::qWaitFor([window] { return window->isVisible(); }, 5000))
            return nullptr;
        return window;
    }

    static void screenshot(QWidget* window, const QString& name)
    {
        QVERIFY(Screenshots::save(window, QStringLiteral("app"), name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        m_keys = makeKeys();
        QVERIFY(m_server.start());
        // A font that cannot be loaded gives -1, and the tests then run with the default font.
        const int font = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        if (font >= 0)
            QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(font).value(0), 10));
    }

    // The scratch folder comes first because the defaults file lies in it, and the defaults must
    // exist before they are shared.
    void init()
    {
        m_dir = TestServices::scratchDir(QStringLiteral("updatewindow"));
        m_defaults = std::make_unique<UserDefaults>(m_dir + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(m_defaults.get());
        Scheduler::setShared(&m_scheduler);
        m_relaunched.clear();
    }

    // Qt Test also runs this after a failed test, so no shared pointer is carried over into the
    // next one.
    void cleanup()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void showsTheReleaseAndSkipKeepsItAway()
    {
        install(true);
        auto controller = makeController(m_package, sign(m_package, m_keys.secretKey));
        UpdateWindow* window = offered(*controller);
        QVERIFY(window);
        QVERIFY(window->windowTitle().contains(QStringLiteral("Update")));
        QVERIFY2(shownText(window).contains(QStringLiteral("Talvo 1.5 is now available; you have 1.4.0.")),
                 qPrintable(shownText(window)));
        QCOMPARE(window->findChild<QPlainTextEdit*>()->toPlainText(),
                 QStringLiteral("Faster dictation.\nFewer surprises."));
        for (QWidget* control : window->findChildren<QPushButton*>())
            QVERIFY(!control->accessibleName().isEmpty());
        screenshot(window, QStringLiteral("update-window"));
        window->resize(window->minimumSize());
        screenshot(window, QStringLiteral("update-window-minimum"));
        // Set on the window alone; its child widgets inherit the colours.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        dark.setColor(QPalette::WindowText, Qt::white);
        dark.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
        dark.setColor(QPalette::Text, Qt::white);
        dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        dark.setColor(QPalette::ButtonText, Qt::white);
        window->setPalette(dark);
        screenshot(window, QStringLiteral("update-window-dark"));

        // Created after the first feed has loaded, so the count of 1 below belongs to the
        // background check.
        QSignalSpy loaded(controller->updater(), &Updater::didFinishLoadingFeed);
        QTest::mouseClick(button(window, QStringLiteral("Skip This Version")), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        QCOMPARE(m_defaults->get(DefaultsKeys::updateSkippedVersion), QStringLiteral("1.5.0"));
        controller->updater()->checkForUpdatesInBackground();
        // Waiting for the feed gives the next check its meaning: before the answer arrives, the
        // window would be hidden in any case.
        QTRY_COMPARE(loaded.count(), 1);
        QVERIFY(!window->isVisible());
        QCOMPARE(contents(m_program), QByteArray("old talvo"));
    }

    void installAppliesOnlyAVerifiedDownload_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("signed") << false;
        QTest::newRow("download differs from what was signed") << true;
    }

    void installAppliesOnlyAVerifiedDownload()
    {
        QFETCH(bool, tampered);
        install(true);
        // The main window where the person put it, and a window of no name of its own.
        MainWindow main;
        main.setGeometry(140, 90, 1180, 700);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Its frame must not be stored, which the exact list of keys further down confirms.
        QWidget unnamed;
        unnamed.setGeometry(30, 30, 200, 100);
        unnamed.show();
        // Both scripts are 25 bytes long and differ in one word, while the signature below covers
        // m_package in either row.
        const QByteArray served = tampered ? QByteArray("#!/bin/sh\necho bad talvo\n") : m_package;
        auto controller = makeController(served, sign(m_package, m_keys.secretKey));
        UpdateWindow* window = offered(*controller);
        QVERIFY(window);
        QSignalSpy aborted(controller->updater(), &Updater::didAbortWithError);
        QTest::mouseClick(button(window, QStringLiteral("Install Update")), Qt::LeftButton);
        if (tampered) {
            QTRY_COMPARE(aborted.count(), 1);
            QVERIFY(window->isVisible());
            QVERIFY(shownText(window).contains(QStringLiteral("signature is not valid")));
            QCOMPARE(contents(m_program), QByteArray("old talvo"));
            QVERIFY(m_relaunched.isEmpty());
            screenshot(window, QStringLiteral("update-window-failed"));
            QCOMPARE(button(window, QStringLiteral("Try Again"))->text(), QStringLiteral("Try Again"));
            // Put off, then offered again in the same run: nothing was tried for this offer yet.
            QTest::mouseClick(button(window, QStringLiteral("Remind Me Later")), Qt::LeftButton);
            QVERIFY(!window->isVisible());
            QVERIFY(offered(*controller) == window);
            // Since button() also finds hidden buttons, null shows that the name is gone, not just
            // out of sight.
            QVERIFY(!button(window, QStringLiteral("Try Again")));
            QPushButton* again = button(window, QStringLiteral("Install Update"));
            QVERIFY(again);
            QCOMPARE(again->text(), QStringLiteral("Install Update"));
            return;
        }
        QTRY_COMPARE(m_relaunched, QStringList{m_program});
        // The open windows' frames were kept, each under its window's name, before the program was replaced:
        // put back on the window after it was moved, the kept frame gives the frame it had.
        const QVariantMap frames = m_defaults->get(DefaultsKeys::windowFrames);
        // QVariantMap returns its keys sorted, so the order is fixed, and an entry for the unnamed
        // window would make the lists differ.
        QCOMPARE(frames.keys(), (QStringList{QStringLiteral("mainWindow"), QStringLiteral("updateWindow")}));
        const QRect kept = main.geometry();
        // Without this move the geometry would already equal the kept one, and restoring it would
        // prove nothing.
        main.move(kept.topLeft() + QPoint(30, 40));
        QVERIFY(main.restoreGeometry(frames.value(QStringLiteral("mainWindow")).toByteArray()));
        QTRY_COMPARE(main.geometry(), kept);
        QCOMPARE(contents(m_program), m_package);
        QVERIFY(QFileInfo(m_program).isExecutable());
        QVERIFY(!window->isVisible());
        // Hidden files are listed too, so a temporary or backup copy left beside the program would
        // fail here.
        QCOMPARE(QDir(QFileInfo(m_program).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("talvo")});
    }

    void anUnsignedReleaseIsNeverInstalled()
    {
        install(true);
        auto controller = makeController(m_package, QByteArray());
        // The server is shared by the whole run and may have served downloads to earlier tests, so
        // the count is compared with this starting value.
        const qsizetype downloadsBefore = m_server.requests(QStringLiteral("/talvo")).size();
        QSignalSpy aborted(controller->updater(), &Updater::didAbortWithError);
        controller->updater()->checkForUpdates();
        QTRY_COMPARE(aborted.count(), 1);
        QVERIFY(!controller->window()->isVisible());
        // Built by hand without a signature and passed straight to installUpdate(), so the refusal
        // is tested apart from the feed check.
        UpdateItem item;
        item.versionString = QStringLiteral("1.5.0");
        item.fileURL = m_server.url(QStringLiteral("/talvo"));
        controller->updater()->installUpdate(item);
        // Compared without waiting: the second abort has to be signalled before installUpdate()
        // returns.
        QCOMPARE(aborted.count(), 2);
        QCOMPARE(contents(m_program), QByteArray("old talvo"));
        QCOMPARE(m_server.requests(QStringLiteral("/talvo")).size(), downloadsBefore);
    }

    void whereItCannotApplyTheWindowSaysHowToUpdate_data()
    {
        QTest::addColumn<bool>("marker");
        QTest::addColumn<QString>("says");
        QTest::newRow("built from source") << false << "built from source";
        QTest::newRow("read-only install") << true << "which you cannot change";
    }

    void whereItCannotApplyTheWindowSaysHowToUpdate()
    {
        QFETCH(bool, marker);
        QFETCH(QString, says);
        install(marker);
        const QString bin = QFileInfo(m_program).absolutePath();
        if (marker) {
            // Permission bits do not hold back the superuser, so the read-only row cannot be set
            // up there.
            if (::geteuid() == 0)
                QSKIP("the superuser can write to any folder");
            // Replacing a file needs write permission on its folder, so that is what is removed;
            // the program file keeps its own.
            QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        auto controller = makeController(m_package, sign(m_package, m_keys.secretKey));
        UpdateWindow* window = offered(*controller);
        QVERIFY(window);
        QVERIFY2(shownText(window).contains(says), qPrintable(shownText(window)));
        QVERIFY(!button(window, QStringLiteral("Install Update"))->isVisible());
        if (!marker)
            screenshot(window, QStringLiteral("update-window-from-source"));
        QFile download(m_dir + QStringLiteral("/downloaded"));
        QVERIFY(download.open(QIODevice::WriteOnly));
        download.write(m_package);
        download.close();
        // Calls the installer directly, so it has to refuse by itself and not merely because the
        // button is hidden.
        QVERIFY(!UpdateInstaller(m_program).apply(download.fileName()));
        QCOMPARE(contents(m_program), QByteArray("old talvo"));
        // Gives the folder its write permission back, without which the files in it could not be
        // deleted later.
        QFile::setPermissions(bin, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QTest::mouseClick(button(window, QStringLiteral("Remind Me Later")), Qt::LeftButton);
        QVERIFY(!window->isVisible());
        QVERIFY(!controller->updater()->isOfferOpen());
    }
};

// Widgets need a QApplication, which this macro creates when QtWidgets is in use.
QTEST_MAIN(UpdateWindowTest)
#include "tst_updatewindow.moc"
