#include "../input/HotkeyFakes.h"
#include "../input/TargetProcess.h"
#include "AnsweringAlerts.h"
#include "LogCapture.h"
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "input/GlobalHotkeyManager.h"
#include "input/HotkeyManager.h"
#include "keys/InjectedKeys.h"
#include "keys/XInputKeyListener.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "settings/HotKeysView.h"
#include "settings/HotkeyConfigRow.h"
#include "settings/ToggleRow.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

// Chords separated by spaces, pressed one after the other.
bool key(const QString& keys)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys.split(u' '));
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

} // namespace

// Changing the dictation hotkey on the settings page as a user does: the record button, then the new keys
// pressed on the real X server. The new keys start dictation, the old ones no longer do, also after a
// restart.
class HotkeySettingsX11Test : public QObject
{
    Q_OBJECT

    std::unique_ptr<ManualScheduler> m_scheduler;
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<FakeRecordingCoordinator> m_audio;
    FakeSelectedTextCapture m_selection;
    InjectedKeys m_injected;
    std::unique_ptr<GlobalHotkeyManager> m_manager;
    std::unique_ptr<HotKeysView> m_page;
    QString m_defaultsFile;
    AnsweringAlerts m_alerts;

    bool settled(bool condition)
    {
        m_scheduler->runDue();
        return condition;
    }

    // Talvo starting: the stored hotkeys, the keyboard listener and the settings page.
    void start()
    {
        m_defaults = std::make_unique<UserDefaults>(m_defaultsFile);
        UserDefaults::setShared(m_defaults.get());
        m_defaults->set(DefaultsKeys::fnKeySetupComplete, true);
        m_hotkeys = std::make_unique<HotkeyManager>(*m_defaults);
        m_audio = std::make_unique<FakeRecordingCoordinator>();
        m_manager = std::make_unique<GlobalHotkeyManager>(
            *m_audio, m_selection, [this] { return XInputKeyListener::create(m_injected); }, *m_hotkeys);
        QVERIFY2(m_manager->eventTap(), qPrintable(m_manager->listenerProblem()));
        m_page = std::make_unique<HotKeysView>(*m_hotkeys);
        m_page->setWindowTitle(QStringLiteral("Talvo hotkey settings test"));
        m_page->resize(640, 300);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
    }

    void quit()
    {
        m_page.reset();
        m_manager.reset();
        m_audio.reset();
        m_hotkeys.reset();
        UserDefaults::setShared(nullptr);
        m_defaults.reset();
    }

    // Taps a chord and says whether it started dictation; a started one is stopped with the same chord.
    bool startsDictation(const QString& chord)
    {
        m_scheduler->advance(1.0); // clear of every debounce
        const int before = m_audio->starts;
        if (!key(chord))
            return false;
        // A start shows up within the wait; a chord that starts nothing has to be given that long.
        if (!QTest::qWaitFor([&] { return settled(m_audio->starts > before); }, 1500))
            return false;
        if (!QTest::qWaitFor([&] { return settled(m_audio->isRecording()); }, 3000))
            return false;
        m_scheduler->advance(1.0);
        return key(chord) && QTest::qWaitFor([&] { return settled(!m_audio->isRecording()); }, 3000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        m_scheduler = std::make_unique<ManualScheduler>();
        Scheduler::setShared(m_scheduler.get());
        m_center = std::make_unique<NotificationCenter>();
        NotificationCenter::setDefaultCenter(m_center.get());
        m_defaultsFile =
            TestServices::scratchDir(QStringLiteral("hotkeysettings-x11")) + QStringLiteral("/talvo.conf");
        Alerts::setShared(&m_alerts);
    }

    void cleanupTestCase()
    {
        Alerts::setShared(nullptr);
        quit();
        NotificationCenter::setDefaultCenter(nullptr);
        Scheduler::setShared(nullptr);
    }

    void aNewDictationHotkeyReplacesTheOldOne()
    {
        start();
        QVERIFY(startsDictation(QStringLiteral("ctrl+alt")));

        HotkeyConfigRow* dictation = m_page->rows().value(1);
        QVERIFY(dictation);
        QTest::mouseClick(dictation->recordButton(), Qt::LeftButton);
        QVERIFY(m_hotkeys->isRecordingHotkey());
        QVERIFY(key(QStringLiteral("ctrl+shift")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_hotkeys->isRecordingHotkey(), 5000);
        QCoreApplication::processEvents();
        QCOMPARE(m_page->rows().value(1)->shownKeyCaps(), (QStringList{"Control", "Shift"}));

        QVERIFY(startsDictation(QStringLiteral("ctrl+shift")));
        QVERIFY(!startsDictation(QStringLiteral("ctrl+alt")));

        // After a restart the stored hotkeys hold.
        quit();
        start();
        QCOMPARE(m_page->rows().value(1)->shownKeyCaps(), (QStringList{"Control", "Shift"}));
        QVERIFY(startsDictation(QStringLiteral("ctrl+shift")));
        QVERIFY(!startsDictation(QStringLiteral("ctrl+alt")));
    }

    // "Add New Hotkey", then Escape: the new row, never given keys, goes. Control+Alt stays the only key that
    // starts dictation, so it can be neither deleted nor switched off, the page says why, and it still
    // starts dictation, also after a restart.
    void anAbandonedNewHotkeyLeavesDictationItsKey()
    {
        quit();
        QFile::remove(m_defaultsFile);
        start();
        QTest::mouseClick(m_page->addButton(), Qt::LeftButton);
        QVERIFY(m_hotkeys->isRecordingHotkey());
        QTRY_COMPARE(m_page->rows().size(), 3);
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(settled(!m_hotkeys->isRecordingHotkey()), 5000);
        QTRY_COMPARE(m_page->rows().size(), 2);

        HotkeyConfigRow* dictation = m_page->rows().value(1);
        QVERIFY(!dictation->deleteButton()->isEnabled());
        QVERIFY(!dictation->enabledSwitch()->isEnabled());
        QVERIFY(m_page->lastDictationKeyNote()->isVisible());
        QTest::mouseClick(dictation->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(dictation->enabledSwitch(), Qt::LeftButton);
        QCoreApplication::processEvents();
        QCOMPARE(m_page->rows().size(), 2);
        QVERIFY(startsDictation(QStringLiteral("ctrl+alt")));

        quit();
        start();
        QCOMPARE(m_hotkeys->hotkeyConfigurations().size(), 2);
        QCOMPARE(m_page->rows().value(1)->shownKeyCaps(), (QStringList{"Control", "Alt"}));
        QVERIFY(startsDictation(QStringLiteral("ctrl+alt")));
    }

    // Keys another hotkey already has, typed while recording, are refused: the row keeps recording and
    // nothing is stored. Different keys typed next are taken, and the other hotkey keeps its keys.
    void aTakenCombinationKeepsTheRecordingGoing_data()
    {
        QTest::addColumn<bool>("newHotkey");
        QTest::addColumn<QString>("taken");
        QTest::newRow("dictation's keys on a new hotkey") << true << QStringLiteral("ctrl+alt");
        // By key code: xdotool would add Left Control to a Control_R given by name.
        QTest::newRow("Chat Input's key on dictation") << false << QStringLiteral("105");
    }

    void aTakenCombinationKeepsTheRecordingGoing()
    {
        QFETCH(bool, newHotkey);
        QFETCH(QString, taken);
        quit();
        QFile::remove(m_defaultsFile);
        start();
        const QList<HotkeyConfiguration> before = m_hotkeys->hotkeyConfigurations();
        if (newHotkey)
            QTest::mouseClick(m_page->addButton(), Qt::LeftButton);
        else
            QTest::mouseClick(m_page->rows().value(1)->recordButton(), Qt::LeftButton);
        const int recorded = newHotkey ? 2 : 1;
        QTRY_VERIFY(m_page->rows().value(recorded) && m_page->rows().value(recorded)->isLearning());

        LogCapture log;
        QVERIFY(key(taken));
        QTRY_VERIFY_WITH_TIMEOUT(settled(log.contains(QStringLiteral("conflicts with existing"))), 5000);
        QVERIFY(m_hotkeys->isRecordingHotkey());
        QVERIFY(m_page->rows().value(recorded)->isLearning());
        QCOMPARE(m_hotkeys->hotkeyConfigurations().mid(0, 2), before);

        QVERIFY(key(QStringLiteral("ctrl+shift")));
        QTRY_VERIFY_WITH_TIMEOUT(settled(!m_hotkeys->isRecordingHotkey()), 5000);
        QTRY_COMPARE(m_page->rows().value(recorded)->shownKeyCaps(), (QStringList{"Control", "Shift"}));

        quit();
        start();
        const QList<HotkeyConfiguration> stored = m_hotkeys->hotkeyConfigurations();
        QCOMPARE(stored.size(), newHotkey ? 3 : 2);
        QCOMPARE(stored[0], before[0]);
        QCOMPARE(stored[recorded].keyCombo.hotkeyModifiers(), quint64(KeyFlags::control | KeyFlags::shift));
        QVERIFY(startsDictation(QStringLiteral("ctrl+shift")));
        QCOMPARE(startsDictation(QStringLiteral("ctrl+alt")), newHotkey);
    }

    // A lone Alt tap recorded as the dictation hotkey is asked about: no keeps recording and changes
    // nothing; yes makes every tap of Alt start dictation.
    void aLoneModifierTapIsAskedAbout()
    {
        quit();
        QFile::remove(m_defaultsFile);
        start();
        m_alerts.asked.clear();
        m_alerts.answer = false;
        QTest::mouseClick(m_page->rows().value(1)->recordButton(), Qt::LeftButton);
        QVERIFY(key(QStringLiteral("alt")));
        QTRY_COMPARE_WITH_TIMEOUT(m_alerts.asked, QStringList{"Use Alt alone as a hotkey?"}, 5000);
        QTRY_VERIFY(settled(m_hotkeys->isRecordingHotkey()));
        QCOMPARE(m_hotkeys->hotkeyConfigurations()[1].keyCombo,
                 HotkeyManager::defaultConfigurations()[1].keyCombo);

        m_alerts.answer = true;
        QVERIFY(key(QStringLiteral("alt")));
        QTRY_VERIFY_WITH_TIMEOUT(
            settled(!m_hotkeys->isRecordingHotkey() && !m_hotkeys->currentLearningConfig()), 5000);
        QCOMPARE(m_alerts.asked.size(), 2);
        QVERIFY(startsDictation(QStringLiteral("alt")));
        QVERIFY(!startsDictation(QStringLiteral("ctrl+alt")));
    }

    // While a shortcut is being recorded the keyboard belongs to Talvo. Leaving the page or pressing Escape
    // gives it back: what is typed then reaches another program's field, and no hotkey changed.
    void leavingARecordingGivesTheKeyboardBack_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("page hidden") << QStringLiteral("hide");
        QTest::newRow("page destroyed") << QStringLiteral("destroy");
        QTest::newRow("Escape") << QStringLiteral("Escape");
    }

    void leavingARecordingGivesTheKeyboardBack()
    {
        QFETCH(QString, leave);
        quit();
        QFile::remove(m_defaultsFile);
        start();
        const QList<HotkeyConfiguration> before = m_hotkeys->hotkeyConfigurations();
        TargetProcess field;
        QVERIFY(field.start(TargetProcess::GtkEntry));

        QTest::mouseClick(m_page->rows().value(1)->recordButton(), Qt::LeftButton);
        QVERIFY(m_hotkeys->isRecordingHotkey());
        if (leave == u"hide")
            m_page->hide();
        else if (leave == u"destroy")
            m_page.reset();
        else
            QVERIFY(key(leave));
        QTRY_VERIFY_WITH_TIMEOUT(settled(!m_hotkeys->isRecordingHotkey()), 5000);

        // A capital letter is typing, not a new hotkey.
        QVERIFY(key(QStringLiteral("a shift+h")));
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("aH"), 5000);
        QCOMPARE(m_hotkeys->hotkeyConfigurations(), before);
    }
};

QTEST_MAIN(HotkeySettingsX11Test)
#include "tst_hotkeysettings_x11.moc"
