// Changing the dictation hotkey in the real application: Settings opened from the main window's settings
// list, the Hotkeys section, the record button of the dictation row, then the new keys pressed on the test X
// server. The new keys start dictation and the old ones no longer do, also after Talvo is started again. A
// recording left behind by closing the window gives the keyboard back to the other programs.
#include "../input/TargetProcess.h"
#include "AtSpiDriver.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"
#include "speech/PocketSphinxDecoder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Asks a window to close, as the close button of a window manager does.
bool closeWindow(const QString& window)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    auto atom = [connection](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.toUInt();
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // A checked request waits for the server's answer: a message flushed just before the connection closes
    // can be dropped with it.
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&event)));
    const bool sent = event.window != 0 && !error;
    std::free(error);
    xcb_disconnect(connection);
    return sent;
}

} // namespace

class HotkeysAppTest : public QObject
{
    Q_OBJECT

    static inline const QString recognitionStarted =
        QStringLiteral("AudioManager: Speech recognition started");
    static inline const QString recordingStopped = QStringLiteral("Stopping recording and processing audio");
    static inline const QString dictationRow = QStringLiteral("Transcribe shortcut: ");

    std::unique_ptr<TalvoUnderTest> m_talvo;
    // A system tray, so that closing the main window leaves Talvo running, as on a desktop.
    QProcess m_tray;
    std::unique_ptr<AtSpiDriver> m_ui;
    QElapsedTimer m_sinceReady;

    bool start()
    {
        if (!m_talvo->start())
            return false;
        m_ui = std::make_unique<AtSpiDriver>(m_talvo->pid());
        if (!m_talvo->waitForLog(QStringLiteral("📱 APP: Showing the content"), 30000))
            return false;
        m_sinceReady.start();
        return m_talvo->waitForLog(QStringLiteral("Listening for the hotkeys"), 30000);
    }

    bool restart()
    {
        m_ui.reset();
        return m_talvo->quit() && start();
    }

    // Taps the chord and says whether it started a dictation; a started one is stopped with the same chord.
    bool startsDictation(const QString& chord)
    {
        const int starts = m_talvo->logCount(recognitionStarted);
        const int stops = m_talvo->logCount(recordingStopped);
        XdoTool::key(chord);
        // A chord that starts nothing has to be given the time a start takes.
        if (!QTest::qWaitFor([&] { return m_talvo->logCount(recognitionStarted) > starts; }, 3000))
            return false;
        XdoTool::key(chord);
        return QTest::qWaitFor([&] { return m_talvo->logCount(recordingStopped) > stops; }, 5000);
    }

    // The Hotkeys section of Settings, reached from the main window as a user does.
    bool openHotkeySettings()
    {
        if (!m_talvo->activateMainWindow())
            return false;
        const AtSpiElement settings = m_ui->waitFor(QStringLiteral("Settings"), QStringLiteral("check box"));
        if (!settings || !settings.click())
            return false;
        const AtSpiElement hotkeys = m_ui->waitFor(QStringLiteral("Hotkeys"), QStringLiteral("list item"));
        if (!hotkeys || !hotkeys.click())
            return false;
        return m_ui->waitFor([](const AtSpiElement& e) { return e.name().startsWith(dictationRow); })
            .isValid();
    }

    QString shownDictationKeys()
    {
        const AtSpiElement row =
            m_ui->find([](const AtSpiElement& e) { return e.name().startsWith(dictationRow); });
        return row ? row.name().mid(dictationRow.size()) : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");
        TALVO_REQUIRE_SERVICE(PocketSphinxDecoder::isInstalled(), "the PocketSphinx English model");

        m_tray.start(QStringLiteral("trayer"), QStringList{});
        QVERIFY2(m_tray.waitForStarted(5000), "trayer, the system tray, is needed");
        QVERIFY(QTest::qWaitFor([&] { return !XdoTool::windows(m_tray.processId()).isEmpty(); }, 10000));

        // A returning user with a speech model and the built-in recogniser, so that a hotkey really dictates.
        m_talvo = std::make_unique<TalvoUnderTest>(QStringLiteral("hotkeys-app-e2e"));
        m_talvo->storeProfile();
        m_talvo->defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        m_talvo->defaults().set(DefaultsKeys::recognizerPath,
                                QString(TestServices::buildDir() + QStringLiteral("/src/talvo-recognize")));
        const QString models = m_talvo->home() + QStringLiteral("/data/Whisper");
        QVERIFY(QDir().mkpath(models));
        QFile model(models + QStringLiteral("/ggml-small.bin"));
        QVERIFY(model.open(QIODevice::WriteOnly));
        model.write("model");
        model.close();
        QVERIFY(start());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && m_ui)
            qInfo().noquote() << "Talvo's controls:\n" << m_ui->dump();
        if (m_talvo)
            m_talvo->printOutputIfFailed();
    }

    void cleanupTestCase()
    {
        m_ui.reset();
        if (m_talvo)
            QVERIFY(m_talvo->quit());
        m_tray.terminate();
        m_tray.waitForFinished(3000);
    }

    void aNewDictationHotkeyReplacesTheOldOne()
    {
        QVERIFY(startsDictation(QStringLiteral("ctrl+alt")));

        TALVO_VERIFY2(openHotkeySettings(), qPrintable(m_ui->dump()));
        QCOMPARE(shownDictationKeys(), QStringLiteral("Control Alt"));
        const AtSpiElement record = m_ui->find([](const AtSpiElement& e) {
            return e.name() == QStringLiteral("Record a new shortcut") &&
                   e.parent().name().startsWith(dictationRow);
        });
        QVERIFY(record);
        QVERIFY(record.press());
        QTRY_COMPARE_WITH_TIMEOUT(shownDictationKeys(), QStringLiteral("Record Shortcut"), 5000);
        XdoTool::key(QStringLiteral("ctrl+shift"));
        QTRY_COMPARE_WITH_TIMEOUT(shownDictationKeys(), QStringLiteral("Control Shift"), 5000);

        QVERIFY(startsDictation(QStringLiteral("ctrl+shift")));
        QVERIFY(!startsDictation(QStringLiteral("ctrl+alt")));

        // The listener that came up at start is kept: the check a few seconds after start-up finds it working
        // and does not replace it.
        QTest::qWait(std::max<qint64>(0, 4000 - m_sinceReady.elapsed()));
        QCOMPARE(m_talvo->logCount(QStringLiteral("Listening for the hotkeys")), 1);

        // Started again, Talvo keeps the new keys.
        QVERIFY(restart());
        QVERIFY(startsDictation(QStringLiteral("ctrl+shift")));
        QVERIFY(!startsDictation(QStringLiteral("ctrl+alt")));
        TALVO_VERIFY2(openHotkeySettings(), qPrintable(m_ui->dump()));
        QCOMPARE(shownDictationKeys(), QStringLiteral("Control Shift"));
    }

    void closingTheWindowWhileRecordingGivesTheKeyboardBack()
    {
        TALVO_VERIFY2(openHotkeySettings(), qPrintable(m_ui->dump()));
        const AtSpiElement record = m_ui->find([](const AtSpiElement& e) {
            return e.name() == QStringLiteral("Record a new shortcut") &&
                   e.parent().name().startsWith(dictationRow);
        });
        QVERIFY(record);
        QVERIFY(record.press());
        QTRY_COMPARE_WITH_TIMEOUT(shownDictationKeys(), QStringLiteral("Record Shortcut"), 5000);
        const int learned = m_talvo->logCount(QStringLiteral("✅ Updated configuration with new keyCombo"));

        QVERIFY(closeWindow(m_talvo->mainWindow()));
        QVERIFY(m_talvo->waitForLog(QStringLiteral("🛑 Stopping hotkey learning"), 5000));
        QVERIFY(m_talvo->isRunning());

        TargetProcess field;
        QVERIFY(field.start(TargetProcess::GtkEntry));
        XdoTool::type(QStringLiteral("Hello"));
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("Hello"), 5000);
        QCOMPARE(m_talvo->logCount(QStringLiteral("✅ Updated configuration with new keyCombo")), learned);
        QVERIFY(m_talvo->isRunning());
    }
};

QTEST_GUILESS_MAIN(HotkeysAppTest)
#include "tst_hotkeys_app_e2e.moc"
