#include "AnsweringAlerts.h"
#include "DrawnColour.h"
#include "Screenshots.h"
#include "TestServices.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "input/HotkeyManager.h"
#include "scheduler/ManualScheduler.h"
#include "settings/HotKeysView.h"
#include "settings/HotkeyConfigRow.h"
#include "settings/ToggleRow.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QtTest>

// The hotkey settings over a real hotkey store in a scratch defaults file.
class HotKeysViewTest : public QObject
{
    Q_OBJECT

    AnsweringAlerts alerts;

    // The order follows who refers to whom: the view is built on the manager and the manager on
    // the defaults. Members are destroyed in reverse order, so each goes before the one it was
    // built on.
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<HotkeyManager> manager;
    std::unique_ptr<HotKeysView> view;

    // The modifiers of the default dictation hotkey, which the page shows as "Control" and "Alt".
    static constexpr quint64 controlOption = KeyFlags::control | KeyFlags::option;

    // Tests ask for a row again after each change instead of keeping the pointer, which could
    // belong to a row since replaced. An index past the end gives null.
    HotkeyConfigRow* row(int index)
    {
        QCoreApplication::processEvents(); // rows replaced on a change go on the next turn
        const auto rows = view->rows();
        return index < rows.size() ? rows[index] : nullptr;
    }

    // Builds a dictation hotkey for tests that need a list other than the default one.
    HotkeyConfiguration transcribe(const KeyCombo& combo, bool enabled = true)
    {
        return HotkeyConfiguration::create(HotkeyAction::transcribe, combo, enabled);
    }

    // Call it once the manager's list, the alert answer and any shared scheduler or palette are in
    // place, so that the page is built with them. At 640 wide each row fits on one line, the
    // "wide" case of narrowPagesTakeEachRowOnTwoLines().
    void show()
    {
        view = std::make_unique<HotKeysView>(*manager);
        view->resize(640, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

private Q_SLOTS:
    void init()
    {
        // The directory is named after the test function alone, so the data rows of one test ask
        // for the same name.
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("hotkeysview-") + QTest::currentTestFunction()) +
            QStringLiteral("/defaults.conf"));
        // The shared defaults and the manager's are one object, so code reading through either
        // sees the same values.
        UserDefaults::setShared(defaults.get());
        manager = std::make_unique<HotkeyManager>(*defaults);
        // Assigning a new value forgets the questions and the answer of the test before.
        // aLoneModifierIsAskedAbout() relies on this when it expects an empty or one-entry list.
        alerts = AnsweringAlerts();
        Alerts::setShared(&alerts);
    }

    // The view refers to the manager, so it must go first. The defaults object lives on until the
    // next init() replaces it, when no manager is left that was built on it.
    void cleanup()
    {
        view.reset();
        manager.reset();
        UserDefaults::setShared(nullptr);
        Alerts::setShared(nullptr);
    }

    // A key code of -1 stands for no main key, only modifiers. The expected caps come in the order
    // modifiers, main key, extra keys.
    void displayKeys_data()
    {
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::addColumn<QList<qint64>>("additional");
        QTest::addColumn<QStringList>("expected");
        // Only a combination with neither key nor modifiers reads "Unassigned"; compare the left
        // modifier key below, which gives an empty list.
        QTest::newRow("empty") << qint64(-1) << quint64(0) << QList<qint64>{} << QStringList{"Unassigned"};
        // Flags are bits in one number and keep no order of pressing, so the caps follow a fixed
        // one: Alt comes before Super.
        QTest::newRow("fixed order") << qint64(-1) << quint64(KeyFlags::option | KeyFlags::command)
                                     << QList<qint64>{} << QStringList{"Alt", "Super"};
        // The number has five bits set, and each gives one cap.
        QTest::newRow("all five") << qint64(-1) << quint64(0x9E0000) << QList<qint64>{}
                                  << QStringList{"Control", "Alt", "Shift", "Super", "Right Control"};
        QTest::newRow("left modifier key has no cap")
            << qint64(55) << quint64(0) << QList<qint64>{} << QStringList{};
        QTest::newRow("right modifier key has one")
            << qint64(54) << quint64(0) << QList<qint64>{} << QStringList{"Right Super"};
        // Key 40 gives "K" and the extra key 0 gives "A", while 59, between them, adds no cap.
        // Three key codes and one modifier thus end as three caps.
        QTest::newRow("key and extra keys") << qint64(40) << quint64(KeyFlags::command)
                                            << QList<qint64>{59, 0} << QStringList{"Super", "K", "A"};
    }

    void displayKeys()
    {
        QFETCH(qint64, keyCode);
        QFETCH(quint64, modifiers);
        QFETCH(QList<qint64>, additional);
        QFETCH(QStringList, expected);
        QCOMPARE(HotkeyConfigRow::displayKeys(KeyCombo{keyCode, modifiers, additional}), expected);
    }

    void defaultListShowsBothGroups()
    {
        show();
        QCOMPARE(view->rows().size(), 2);
        // Nothing in this test changes the list, so both pointers can be kept to its end.
        HotkeyConfigRow* chat = row(0);
        HotkeyConfigRow* dictation = row(1);
        QCOMPARE(chat->configuration().action, HotkeyAction::showSelectedText);
        // Keys as a Linux keyboard names them: the stand-in key for Fn, Alt for Option.
        QCOMPARE(chat->shownKeyCaps(), QStringList{"Right Control"});
        QCOMPARE(dictation->shownKeyCaps(), (QStringList{"Control", "Alt"}));
        // The only transcription hotkey can be neither switched off nor deleted; the Chat Input one can be
        // asked.
        QVERIFY(!dictation->enabledSwitch()->isEnabled());
        QVERIFY(!dictation->deleteButton()->isEnabled());
        QVERIFY(chat->enabledSwitch()->isEnabled());
        QVERIFY(chat->deleteButton()->isEnabled());
        // The controls are of different classes, so the list needs its type spelled out as
        // QWidget*. A button that shows only an icon has no text for a screen reader, hence the
        // check on names.
        for (QWidget* control :
             std::initializer_list<QWidget*>{chat->modeButton(), chat->recordButton(), chat->enabledSwitch(),
                                             chat->deleteButton(), view->resetButton(), view->addButton()})
            QVERIFY(!control->accessibleName().isEmpty());
    }

    // A narrow pane (the least window at 200 %) takes each row on two lines, without the group icons: the
    // page needs no sideways scrolling and every control lies inside it. A wide one keeps one line.
    void narrowPagesTakeEachRowOnTwoLines_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("twoLines");
        QTest::newRow("narrow") << 340 << true;
        QTest::newRow("wide") << 640 << false;
    }

    // The page is shown at 640 first and then resized, so the narrow case also checks that rows
    // already laid out change over to two lines.
    void narrowPagesTakeEachRowOnTwoLines()
    {
        QFETCH(int, width);
        QFETCH(bool, twoLines);
        show();
        view->resize(width, 400);
        QCoreApplication::processEvents();
        QVERIFY(view->minimumSizeHint().width() <= width);
        for (HotkeyConfigRow* shown : view->rows()) {
            QCOMPARE(shown->takesTwoLines(), twoLines);
            for (QWidget* control :
                 std::initializer_list<QWidget*>{shown->modeButton(), shown->recordButton(),
                                                 shown->enabledSwitch(), shown->deleteButton()}) {
                // A control's own position is relative to its parent, so it is mapped to the page
                // first. The whole rectangle must lie inside, not just its corner.
                const QRect inView(control->mapTo(view.get(), QPoint(0, 0)), control->size());
                QVERIFY2(view->rect().contains(inView), qPrintable(control->accessibleName()));
            }
        }
        QVERIFY(view->rect().contains(
            QRect(view->addButton()->mapTo(view.get(), QPoint(0, 0)), view->addButton()->size())));
    }

    void chatInputRefusesEveryChange()
    {
        show();
        // A copy of the whole list, so that one comparison at the end covers all three attempts:
        // the switch, the delete button and the change of action.
        const QList<HotkeyConfiguration> before = manager->hotkeyConfigurations();
        QTest::mouseClick(row(0)->enabledSwitch(), Qt::LeftButton);
        QVERIFY(row(0)->enabledSwitch()->isChecked()); // sprang back
        QTest::mouseClick(row(0)->deleteButton(), Qt::LeftButton);
        row(0)->selectAction(HotkeyAction::transcribe);
        QCOMPARE(manager->hotkeyConfigurations(), before);
    }

    // Follows one recording from the click to the file: the caps empty while the row learns, the
    // combination ends the recording, and the row, the manager and the store then hold the same
    // keys.
    void learningRecordsANewCombination()
    {
        show();
        QTest::mouseClick(row(1)->recordButton(), Qt::LeftButton);
        QVERIFY(row(1)->isLearning());
        QVERIFY(manager->isRecordingHotkey());
        QVERIFY(row(1)->shownKeyCaps().isEmpty());

        // Key 40 with the command flag, shown below as "Super" and "K".
        const KeyCombo commandK{40, KeyFlags::command, {}};
        manager->recordFinalCombo(commandK);
        QVERIFY(!manager->isRecordingHotkey());
        QCOMPARE(row(1)->shownKeyCaps(), (QStringList{"Super", "K"}));
        QCOMPARE(manager->hotkeyConfigurations()[1].keyCombo, commandK);
        // Stored: a new store over the same file reads it back.
        HotkeyManager reread(*defaults);
        QCOMPARE(reread.hotkeyConfigurations()[1].keyCombo, commandK);
    }

    // Both cases are recorded on the dictation row. The first is what the Chat Input row already
    // uses by default; the second is K with nothing held.
    void conflictingOrModifierlessCombinationsAreRefused_data()
    {
        QTest::addColumn<qint64>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::newRow("the Chat Input combination") << qint64(-1) << quint64(KeyFlags::fn);
        QTest::newRow("a key without modifiers") << qint64(40) << quint64(0);
    }

    void conflictingOrModifierlessCombinationsAreRefused()
    {
        QFETCH(qint64, keyCode);
        QFETCH(quint64, modifiers);
        show();
        QTest::mouseClick(row(1)->recordButton(), Qt::LeftButton);
        // Taken after the recording has begun, so that a difference could only come from the
        // refused combination.
        const QList<HotkeyConfiguration> before = manager->hotkeyConfigurations();
        manager->recordFinalCombo(KeyCombo{keyCode, modifiers, {}});
        QCOMPARE(manager->hotkeyConfigurations(), before);
        // Still recording, still saying so.
        QVERIFY(manager->isRecordingHotkey());
        QVERIFY(row(1)->isLearning());
    }

    void addNewHotkeyRecordsAtOnceAndMovesWithTheRecordButton()
    {
        show();
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
        // Read straight after the click, without the event processing in row(): the new row must
        // be in the list by then.
        QCOMPARE(view->rows().size(), 3);
        QVERIFY(row(2)->isLearning());
        QCOMPARE(row(2)->configuration().action, HotkeyAction::transcribe);
        // A row without keys starts nothing: Control+Alt is still the only key that starts dictation.
        QVERIFY(!row(1)->deleteButton()->isEnabled());
        QVERIFY(!row(1)->enabledSwitch()->isEnabled());
        QVERIFY(row(2)->deleteButton()->isEnabled());

        // The recording moves to Control+Alt: the new row, never given keys, goes with it.
        QTest::mouseClick(row(1)->recordButton(), Qt::LeftButton);
        QVERIFY(row(1)->isLearning());
        QCOMPARE(view->rows().size(), 2);
        QCOMPARE(manager->hotkeyConfigurations().size(), 2);
    }

    // A row added and never given keys is no hotkey. However its recording ends, it goes; it is never
    // stored; and Control+Alt, still the only key that starts dictation, can be neither deleted nor switched
    // off, which the page says.
    void aRowNeverGivenKeysIsNoHotkey_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("learning stopped (Escape)") << QStringLiteral("stop");
        QTest::newRow("page hidden") << QStringLiteral("hide");
        QTest::newRow("still recording") << QString();
        QTest::newRow("a second row added") << QStringLiteral("add");
    }

    void aRowNeverGivenKeysIsNoHotkey()
    {
        QFETCH(QString, ending);
        show();
        // Kept as raw bytes, so the later comparison shows that the stored entry has not changed
        // at all, even while the manager's own list holds a third row.
        const QByteArray storedBefore = defaults->dataValue(QStringLiteral("hotkeyConfigurations"));
        QVERIFY(view->lastDictationKeyNote()->isVisible());
        QTest::mouseClick(view->addButton(), Qt::LeftButton);
        if (ending == u"stop")
            manager->stopLearning();
        else if (ending == u"hide")
            view->hide();
        else if (ending == u"add")
            QTest::mouseClick(view->addButton(), Qt::LeftButton);
        // With the two defaults, "stop" and "hide" give 2 + 0 = 2 configurations, and the other
        // two endings 2 + 1 = 3.
        const int keyless = ending.isEmpty() || ending == u"add" ? 1 : 0;
        QCOMPARE(manager->hotkeyConfigurations().size(), 2 + keyless);
        QCOMPARE(defaults->dataValue(QStringLiteral("hotkeyConfigurations")), storedBefore);
        // Needed after "hide", since isVisible() on the note below is false while the page is
        // hidden. After the other endings the page is showing already and this changes nothing.
        view->show();
        QCOMPARE(view->rows().size(), 2 + keyless);

        HotkeyConfigRow* dictation = row(1);
        QVERIFY(!dictation->deleteButton()->isEnabled());
        QVERIFY(!dictation->enabledSwitch()->isEnabled());
        QCOMPARE(dictation->deleteButton()->toolTip(), HotkeyConfigRow::lastDictationKeyText());
        QVERIFY(view->lastDictationKeyNote()->isVisible());
        QVERIFY(view->lastDictationKeyNote()->text().contains(QStringLiteral("Control+Alt")));
        // The manager keeps the rule whatever the page shows.
        manager->removeConfiguration(dictation->configuration());
        manager->toggleEnabled(dictation->configuration());
        QVERIFY(HotkeyManager::startsDictation(manager->hotkeyConfigurations()[1]));
        // A new store over the same file reads one key that starts dictation, and no row without keys.
        HotkeyManager reread(*defaults);
        // mid(0, 2) leaves out the keyless third row that two of the endings still have in memory;
        // the file must not have it.
        QCOMPARE(reread.hotkeyConfigurations(), manager->hotkeyConfigurations().mid(0, 2));
    }

    // A lone modifier acts on every tap of it in every program: recorded as a new shortcut, it is asked
    // about first. Yes stores it; no leaves everything as it was and goes on recording. Chords and the
    // row's own keys need no question.
    void aLoneModifierIsAskedAbout_data()
    {
        // Each row gives the modifiers recorded, the answer the alert will give and the name the
        // question should use. In the rows without a question the answer plays no part.
        QTest::addColumn<quint64>("typed");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("key"); // empty: no question
        QTest::newRow("Control, yes") << quint64(KeyFlags::control) << true << QStringLiteral("Control");
        QTest::newRow("Alt, no") << quint64(KeyFlags::option) << false << QStringLiteral("Alt");
        QTest::newRow("Super, yes") << quint64(KeyFlags::command) << true << QStringLiteral("Super");
        QTest::newRow("the Fn stand-in, yes")
            << quint64(KeyFlags::fn) << true << QStringLiteral("Right Control");
        QTest::newRow("a chord") << quint64(KeyFlags::control | KeyFlags::shift) << true << QString();
        QTest::newRow("the Chat Input row's own Fn stand-in") << quint64(KeyFlags::fn) << true << QString();
    }

    void aLoneModifierIsAskedAbout()
    {
        QFETCH(quint64, typed);
        QFETCH(bool, answer);
        QFETCH(QString, key);
        // The row to record on is picked by the tag: "own" must stay in that one tag and must not
        // turn up in the others.
        const bool ownKeys = QByteArray(QTest::currentDataTag()).contains("own");
        const int recorded = ownKeys ? 0 : 1;
        // The Chat Input hotkey on other keys, so that the Fn stand-in is free.
        QList<HotkeyConfiguration> list = HotkeyManager::defaultConfigurations();
        if (!ownKeys)
            list[0].keyCombo = KeyCombo{40, KeyFlags::control, {}};
        manager->setHotkeyConfigurations(list);
        show();
        const QList<HotkeyConfiguration> before = manager->hotkeyConfigurations();
        // Must be set before events are processed below, since that is when the question is asked
        // and answered.
        alerts.answer = answer;
        QTest::mouseClick(row(recorded)->recordButton(), Qt::LeftButton);
        manager->recordFinalCombo(KeyCombo{-1, typed, {}});
        QCoreApplication::processEvents(); // the question is asked from the event loop
        // Without a question the combination is taken at once and the recording ends. For the
        // row's own keys that means the same modifiers as before.
        if (key.isEmpty()) {
            QVERIFY(alerts.asked.isEmpty());
            QVERIFY(!manager->isRecordingHotkey());
            QCOMPARE(manager->hotkeyConfigurations()[recorded].keyCombo.hotkeyModifiers(), typed);
            return;
        }
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Use %1 alone as a hotkey?").arg(key)});
        // value(0) gives an empty string when nothing was recorded, so the test fails with a
        // comparison instead of stopping on a bad index.
        QCOMPARE(alerts.details.value(0),
                 QStringLiteral("Every tap of %1 on its own, in every program, will start or stop dictation.")
                     .arg(key));
        QCOMPARE(alerts.buttons.value(0), QStringLiteral("Use %1 Alone").arg(key));
        // Whatever the answer, no modifier is left waiting for one.
        QVERIFY(!manager->pendingLoneModifier());
        if (answer) {
            QVERIFY(!manager->isRecordingHotkey());
            QVERIFY(!manager->currentLearningConfig());
            QCOMPARE(row(1)->shownKeyCaps(), QStringList{key});
            HotkeyManager reread(*defaults);
            QCOMPARE(reread.hotkeyConfigurations()[1].keyCombo, (KeyCombo{-1, typed, {}}));
        } else {
            QCOMPARE(manager->hotkeyConfigurations(), before);
            QVERIFY(manager->isRecordingHotkey());
            QVERIFY(row(1)->isLearning());
        }
    }

    // Starts from one enabled and one disabled dictation hotkey beside Chat Input, then enables
    // the second and deletes the first, checking at each step which row is locked as the last one
    // that starts dictation.
    void switchAndDeleteFollowTheTranscriptionRules()
    {
        manager->setHotkeyConfigurations(
            {HotkeyManager::defaultConfigurations()[0], transcribe(KeyCombo{-1, controlOption, {}}),
             transcribe(KeyCombo{-1, KeyFlags::command | KeyFlags::shift, {}}, false)});
        show();
        // The only enabled one can be neither switched off nor deleted: no key would start dictation.
        QVERIFY(!row(1)->enabledSwitch()->isEnabled());
        QVERIFY(row(2)->enabledSwitch()->isEnabled());
        QVERIFY(!row(1)->deleteButton()->isEnabled());
        QVERIFY(row(2)->deleteButton()->isEnabled());
        // A click on a disabled button does nothing, so all three configurations stay.
        QTest::mouseClick(row(1)->deleteButton(), Qt::LeftButton);
        QCOMPARE(manager->hotkeyConfigurations().size(), 3);

        // "Transcribe" on a disabled one switches it on.
        row(2)->selectAction(HotkeyAction::transcribe);
        QVERIFY(manager->hotkeyConfigurations()[2].isEnabled);
        QVERIFY(row(1)->enabledSwitch()->isEnabled());

        // The former row 2 moves up to index 1. It is now the only dictation hotkey, so its delete
        // button locks in turn.
        QTest::mouseClick(row(1)->deleteButton(), Qt::LeftButton);
        QCOMPARE(manager->hotkeyConfigurations().size(), 2);
        QVERIFY(!row(1)->deleteButton()->isEnabled());
    }

    // The list has four rows, 0 to 3: deleting 2 leaves one row below to slide up, deleting 3
    // leaves none.
    void aDeletedRowClosesUpOverTime_data()
    {
        QTest::addColumn<int>("deleted");
        QTest::newRow("a row between two") << 2;
        QTest::newRow("the last row") << 3;
    }

    // The configuration goes from the list at once; on the page its row fades and the rows below slide up
    // into its place over 0.35 s, ending where a page built afresh puts them.
    void aDeletedRowClosesUpOverTime()
    {
        QFETCH(int, deleted);
        // In place before the page is built, so that the animation moves only when advance() is
        // called and the halfway state can be measured exactly.
        ManualScheduler clock;
        Scheduler::setShared(&clock);
        // A failing check returns from the test early; the guard still takes the clock out of use.
        // It is declared after the clock, so it runs before the clock is destroyed.
        const auto restore = qScopeGuard([] { Scheduler::setShared(nullptr); });
        manager->setHotkeyConfigurations({HotkeyManager::defaultConfigurations()[0],
                                          transcribe(KeyCombo{-1, controlOption, {}}),
                                          transcribe(KeyCombo{-1, KeyFlags::command | KeyFlags::shift, {}}),
                                          transcribe(KeyCombo{-1, KeyFlags::option | KeyFlags::shift, {}})});
        show();
        // Copied now, because the row and its configuration are gone after the click.
        const QString gone = row(deleted)->configuration().id;
        // The reset button sits below the rows, so its y position tells how much height they take
        // up.
        const auto buttonsAt = [this] {
            QCoreApplication::processEvents();
            return view->resetButton()->y();
        };
        const int before = buttonsAt();

        QTest::mouseClick(row(deleted)->deleteButton(), Qt::LeftButton);
        const auto stored = HotkeyManager(*defaults).hotkeyConfigurations();
        for (const auto& list : {manager->hotkeyConfigurations(), stored}) {
            QCOMPARE(list.size(), 3);
            QVERIFY(std::none_of(list.cbegin(), list.cend(), [&](const auto& c) { return c.id == gone; }));
        }
        // The page already counts three rows while the fourth is still fading. The buttons have
        // not moved, as no time has passed on the clock.
        QCOMPARE(view->rows().size(), 3);
        QCOMPARE(buttonsAt(), before);

        clock.advance(HotKeysView::removalSeconds / 2);
        const int halfway = buttonsAt();
        QVERIFY(Screenshots::save(view.get(), QStringLiteral("settings"),
                                  QStringLiteral("hotkeys-deleting-") + QString::number(deleted)));
        // Goes a little past the end: with 0.35 s the two steps are 0.175 and 0.225, 0.40 s in
        // all, so rounding cannot leave the animation just short.
        clock.advance(HotKeysView::removalSeconds / 2 + 0.05);
        const int after = buttonsAt();
        // The reference for the final position: a page over the same list and of the same size
        // that never ran the animation.
        HotKeysView fresh(*manager);
        fresh.resize(view->size());
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        QCOMPARE(after, fresh.resetButton()->y());
        // Strictly between on both sides, so a jump straight to the end, or one made only at the
        // end, fails.
        QVERIFY2(after < halfway && halfway < before,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(halfway).arg(after)));
        QCOMPARE(view->rows().size(), 3);
    }

    // Learning holds the whole keyboard: it ends with the page that shows it, and with its configuration.
    void learningEndsWhenThePageOrTheConfigurationGoes_data()
    {
        QTest::addColumn<bool>("addNew");
        QTest::addColumn<QString>("ending");
        for (const bool addNew : {false, true}) {
            const char* start = addNew ? "Add New Hotkey, " : "record button, ";
            for (const char* ending : {"page hidden", "page destroyed", "window closed", "reset"})
                QTest::newRow(QByteArray(QByteArray(start) + ending).constData())
                    << addNew << QString::fromLatin1(ending);
        }
        QTest::newRow("Add New Hotkey, its row deleted") << true << QStringLiteral("deleted");
    }

    void learningEndsWhenThePageOrTheConfigurationGoes()
    {
        QFETCH(bool, addNew);
        QFETCH(QString, ending);
        QWidget window;
        // The page gets a parent window here, unlike the one from show(), so that closing the
        // window can be told apart from hiding the page. The QPointer turns null when the page is
        // deleted, which the check at the end depends on.
        QPointer<HotKeysView> page = new HotKeysView(*manager, &window);
        // Does for this page what row() does for the shared view, which stays empty in this test.
        const auto pageRow = [&page](int index) {
            QCoreApplication::processEvents(); // rows replaced on a change go on the next turn
            const auto rows = page->rows();
            return index < rows.size() ? rows[index] : nullptr;
        };
        window.resize(640, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The two buttons have different types, so one is cast to give the conditional a common
        // one.
        QTest::mouseClick(addNew ? static_cast<QAbstractButton*>(page->addButton())
                                 : pageRow(1)->recordButton(),
                          Qt::LeftButton);
        QVERIFY(manager->isRecordingHotkey());
        if (ending == u"page hidden")
            page->hide();
        else if (ending == u"page destroyed")
            delete page;
        else if (ending == u"window closed")
            window.close();
        else if (ending == u"reset")
            QTest::mouseClick(page->resetButton(), Qt::LeftButton);
        else
            QTest::mouseClick(pageRow(2)->deleteButton(), Qt::LeftButton);
        QVERIFY(!manager->isRecordingHotkey());
        QVERIFY(!manager->currentLearningConfig());
        if (page) {
            for (HotkeyConfigRow* shown : page->rows())
                QVERIFY(!shown->isLearning());
        }
    }

    void aRefusedModeChoiceKeepsOneCheck()
    {
        show();
        QMenu* menu = row(1)->modeButton()->menu();
        const QList<QAction*> items = menu->actions();
        QCOMPARE(items.size(), 2);
        // Triggering a checkable action moves its check before the page can refuse the choice, so
        // the page has to put the check back.
        items[1]->trigger(); // "Chat Input" on a dictation hotkey: refused
        QCOMPARE(manager->hotkeyConfigurations()[1].action, HotkeyAction::transcribe);
        QVERIFY(items[0]->isChecked());
        QVERIFY(!items[1]->isChecked());
    }

    // The desktop switches between light and dark while the page shows: each key cap and record button takes
    // the new scheme's fill at once, as on a page built in it.
    void keyCapsFollowASchemeSwitch_data()
    {
        QTest::addColumn<bool>("fromDark");
        QTest::newRow("light to dark") << false;
        QTest::newRow("dark to light") << true;
    }

    void keyCapsFollowASchemeSwitch()
    {
        QFETCH(bool, fromDark);
        const QPalette light = QApplication::style()->standardPalette();
        const QPalette dark = Screenshots::schemePalette(true);
        // Set before show(), so that the page is built in the first scheme and has to follow the
        // change to the second.
        QApplication::setPalette(fromDark ? dark : light);
        show();
        QApplication::setPalette(fromDark ? light : dark);
        // Handling the palette change can itself post further events, which the second pass takes.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // The colour most of a widget is drawn in, as its window shows it.
        const QImage image = view->grab().toImage();
        const auto fill = [&](QWidget* widget) {
            // The grabbed image is in device pixels, widget positions are not. At a ratio of 2, a
            // cap at (10, 20) of size 30 by 24 is read from (20, 40) at 60 by 48.
            const QRect rect(widget->mapTo(view.get(), QPoint(0, 0)) * image.devicePixelRatio(),
                             widget->size() * image.devicePixelRatio());
            QHash<QRgb, int> counts;
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    ++counts[image.pixel(x, y)];
            // Starts from a colour that normally has a count of 0, so the first one met replaces
            // it. Text and border pixels are outnumbered by the fill and drop out.
            QRgb most = 0;
            for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                if (it.value() > counts.value(most))
                    most = it.key();
            return QColor(most);
        };
        const QColor expected = (fromDark ? light : dark).color(QPalette::Window);
        QStringList faults;
        for (HotkeyConfigRow* configRow : view->rows()) {
            auto* box = configRow->findChild<QWidget*>(QStringLiteral("shortcutBox"));
            QList<QWidget*> parts{configRow->recordButton()};
            for (QLabel* cap : box->findChildren<QLabel*>())
                if (cap->isVisible())
                    parts << cap;
            for (QWidget* part : std::as_const(parts)) {
                const QColor drawn = fill(part);
                // A contrast of up to 1.05 passes as the same fill, so a barely different shade is
                // no fault.
                if (DrawnColour::contrast(drawn, expected) > 1.05)
                    faults << QStringLiteral("%1 filled %2, not %3")
                                  .arg(part->accessibleName().isEmpty() ? qobject_cast<QLabel*>(part)->text()
                                                                        : part->accessibleName(),
                                       drawn.name(), expected.name());
            }
        }
        // Put back before the check, because a failing QVERIFY2 returns at once and would leave
        // the other palette to the tests after it. Gathering the faults first also lets one run
        // name every wrong part.
        QApplication::setPalette(light);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    void resetRestoresTheDefaults()
    {
        // Only Chat Input is left, so the reset has to bring back a whole missing row, not just
        // its keys.
        manager->setHotkeyConfigurations({HotkeyManager::defaultConfigurations()[0]});
        show();
        QCOMPARE(view->rows().size(), 1);
        QTest::mouseClick(view->resetButton(), Qt::LeftButton);
        QCOMPARE(view->rows().size(), 2);
        QCOMPARE(row(1)->shownKeyCaps(), (QStringList{"Control", "Alt"}));
    }
};

// The test class is declared in this source file, so the moc output has to be included after it;
// without that the code behind Q_OBJECT would be missing at link time.
QTEST_MAIN(HotKeysViewTest)
#include "tst_hotkeysview.moc"
