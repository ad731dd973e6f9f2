/*
 * Checks how a ContentController picks and changes the sidebar section, the sign-in state, the
 * settings entry and the selected note, meeting note or chat. Each test builds a ChatWorld, sets
 * its feature switches, then constructs the controller, because the starting section is worked out
 * from the switches at that point. Events reach the controller through its own methods or as named
 * notifications posted to the world's center. Delayed work runs only when the test advances the
 * scheduler, so a check before an advance proves that something is still pending.
 */
#include "MainWindowFixture.h"
#include "main_window/ContentController.h"

#include <QTest>

class TestContentController : public QObject
{
    Q_OBJECT

    std::unique_ptr<ContentController> make(ChatWorld& world, bool signedIn = true)
    {
        // The controller gets pointers to the two section members and works with parts of the
        // world, so each test declares its world first and the controller is destroyed before it.
        return std::make_unique<ContentController>(
            ContentController::Dependencies{world.env.defaults, world.env.center, world.env.scheduler,
                                            world.folders, &notes, &meetingNotes},
            signedIn);
    }

    // Shared by all test functions; tests fill the items, and the controller writes the selection
    // that they read back.
    FakeSection notes;
    FakeSection meetingNotes;

private Q_SLOTS:
    // QTest runs this before each test function and each data row, so selections and clear counts
    // start from a fresh state.
    void init()
    {
        notes = {};
        meetingNotes = {};
    }

    // Chat wins over notes, and meeting notes are the fallback when both are off: true/true gives
    // chats, false/true gives notes.
    void initialSection_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("notesOn");
        QTest::addColumn<SidebarItem>("expected");
        QTest::newRow("both off") << false << false << SidebarItem::meetingNotes;
        QTest::newRow("chat only") << true << false << SidebarItem::chats;
        QTest::newRow("both on") << true << true << SidebarItem::chats;
        QTest::newRow("notes only") << false << true << SidebarItem::notes;
    }
    void initialSection()
    {
        QFETCH(bool, chat);
        QFETCH(bool, notesOn);
        QFETCH(SidebarItem, expected);
        ChatWorld world(QStringLiteral("content-initial"));
        world.setSwitches(chat, notesOn);
        auto controller = make(world);
        QCOMPARE(controller->selectedItem(), expected);
        QCOMPARE(controller->isChatEnabled(), chat);
        QCOMPARE(controller->isNotesEnabled(), notesOn);
        // Signed in from the start: the sign-in page never flashes.
        QVERIFY(controller->isLoggedIn());
    }

    // Both rows start on chats with both switches on; only the notes switch left after chat goes
    // off decides where the selection lands.
    void featureSwitchesOffMoveTheSelection_data()
    {
        QTest::addColumn<bool>("notesOn");
        QTest::addColumn<SidebarItem>("expected");
        QTest::newRow("notes still on") << true << SidebarItem::notes;
        QTest::newRow("both off") << false << SidebarItem::meetingNotes;
    }
    void featureSwitchesOffMoveTheSelection()
    {
        QFETCH(bool, notesOn);
        QFETCH(SidebarItem, expected);
        ChatWorld world(QStringLiteral("content-flags"));
        world.setSwitches(true, true);
        // The oldest entry comes first and the two newest share a date, so picking simply the
        // first or the last entry would fail.
        meetingNotes.items = {{QStringLiteral("old"), testDate(9)},
                              {QStringLiteral("new-a"), testDate(11)},
                              {QStringLiteral("new-b"), testDate(11)}};
        auto controller = make(world);
        world.setSwitches(false, notesOn);
        // Without the notification the copies are not re-read.
        QCOMPARE(controller->selectedItem(), SidebarItem::chats);
        world.env.center.post(QStringLiteral("FeatureFlagsChanged"));
        QCOMPARE(controller->selectedItem(), expected);
        if (expected == SidebarItem::meetingNotes) {
            // The section changes at once, but its entry is chosen only after the 0.1 delay.
            QVERIFY(meetingNotes.selected.isEmpty());
            world.env.advance(0.1);
            // The newest; of two equally new ones, the first in the list.
            QCOMPARE(meetingNotes.selected, QStringLiteral("new-a"));
        }
    }

    void appearMovesASwitchedOffSelection()
    {
        // Only chat is on, so the controller starts on chats and has to leave it when it appears
        // with the switch off.
        ChatWorld world(QStringLiteral("content-appear"));
        world.setSwitches(true, false);
        auto controller = make(world, false);
        QVERIFY(!controller->isLoggedIn());
        world.setSwitches(false, false);
        controller->appear(true);
        QVERIFY(controller->isLoggedIn());
        QCOMPARE(controller->selectedItem(), SidebarItem::meetingNotes);
        // The appearance reads the store but keeps the copies.
        QVERIFY(controller->isChatEnabled());
    }

    void logoutShowsSignInAndClearsTheSettingsEntry()
    {
        ChatWorld world(QStringLiteral("content-logout"));
        auto controller = make(world);
        controller->setSelectedSettingsItem(QStringLiteral("hotkeys"));
        // The spy has to exist before the post, or the signal would be missed.
        QSignalSpy gate(controller.get(), &ContentController::isLoggedInChanged);
        world.env.center.post(QStringLiteral("userDidLogout"));
        QCOMPARE(gate.count(), 1);
        QVERIFY(!controller->isLoggedIn());
        QVERIFY(!controller->selectedSettingsItem().isValid());
        controller->handleLoginStateChange(true);
        QVERIFY(controller->isLoggedIn());
    }

    void openSettingsTab()
    {
        ChatWorld world(QStringLiteral("content-tab"));
        auto controller = make(world);
        world.env.center.post(QStringLiteral("openSettingsTab"));
        QVERIFY(controller->showSettings());
        QVERIFY(!controller->settingsTabToOpen());
        // Closing the settings first makes the next check prove that the notification opened them
        // again.
        controller->setShowSettings(false);
        world.env.center.post(QStringLiteral("openSettingsTab"),
                              {{QStringLiteral("object"), QStringLiteral("LLM")}});
        QVERIFY(controller->showSettings());
        QCOMPARE(controller->settingsTabToOpen(), std::optional<QString>(QStringLiteral("LLM")));
        controller->setShowSettings(false);
        // Anything but a string keeps the last tab.
        world.env.center.post(QStringLiteral("openSettingsTab"), {{QStringLiteral("object"), 7}});
        QVERIFY(controller->showSettings());
        QCOMPARE(controller->settingsTabToOpen(), std::optional<QString>(QStringLiteral("LLM")));
    }

    void switchingToSettingsClearsSelections()
    {
        ChatWorld world(QStringLiteral("content-settings"));
        world.setSwitches(true, true);
        const ChatPtr chat = world.store(QStringLiteral("One"), testDate(10));
        QVERIFY(world.startFolders());
        // The chat and both notes are selected before the controller exists, so the switch to
        // settings has something to clear.
        world.folders.selectChat(world.folders.allFolder()->chats().first());
        notes.selected = QStringLiteral("n");
        meetingNotes.selected = QStringLiteral("m");
        auto controller = make(world);
        QSignalSpy columns(controller.get(), &ContentController::showAllColumnsRequested);
        controller->setSelectedItem(SidebarItem::settings);
        QVERIFY(notes.selected.isEmpty());
        QVERIFY(meetingNotes.selected.isEmpty());
        QVERIFY(world.folders.selectedChat());
        // The steps are staggered: notes clear at once, the chat at 0.1, and the request for all
        // columns comes at 0.2.
        world.env.scheduler.advance(0.1);
        QVERIFY(!world.folders.selectedChat());
        QCOMPARE(columns.count(), 0);
        world.env.scheduler.advance(0.1);
        QCOMPARE(columns.count(), 1);
    }

    void notesSectionSeedsTheNewestNote()
    {
        ChatWorld world(QStringLiteral("content-notes"));
        world.setSwitches(false, true);
        notes.items = {{QStringLiteral("a"), testDate(9)},
                       {QStringLiteral("b"), testDate(12)},
                       {QStringLiteral("c"), testDate(10)}};
        auto controller = make(world);
        // With chat off the controller already starts on notes, so it must leave first for the
        // next call to be a real change. Leaving does not clear the notes.
        controller->setSelectedItem(SidebarItem::templates);
        QCOMPARE(notes.clears, 0);
        controller->setSelectedItem(SidebarItem::notes);
        QCOMPARE(meetingNotes.clears, 1);
        world.env.advance(0.1);
        // Entry b is dated 12, against 9 and 10, so it wins although it is in the middle.
        QCOMPARE(notes.selected, QStringLiteral("b"));
        // A note already selected stays.
        notes.selected = QStringLiteral("a");
        // Leaving and returning would start the seeding again; if it ignored the existing
        // selection, the result would be b.
        controller->setSelectedItem(SidebarItem::templates);
        controller->setSelectedItem(SidebarItem::notes);
        world.env.advance(0.2);
        QCOMPARE(notes.selected, QStringLiteral("a"));
    }

    void notesWhileSwitchedOffGoToMeetingNotes()
    {
        ChatWorld world(QStringLiteral("content-notes-off"));
        world.setSwitches(true, false);
        meetingNotes.items = {{QStringLiteral("m"), testDate(9)}};
        auto controller = make(world);
        // The request is redirected immediately, and the meeting notes then get their newest entry
        // as on a normal visit.
        controller->setSelectedItem(SidebarItem::notes);
        QCOMPARE(controller->selectedItem(), SidebarItem::meetingNotes);
        world.env.advance(0.2);
        QCOMPARE(meetingNotes.selected, QStringLiteral("m"));
    }

    void selectingAChatRefreshesItsMessagesLater()
    {
        ChatWorld world(QStringLiteral("content-chat"));
        world.setSwitches(true, false);
        ChatPtr stored = world.store(QStringLiteral("One"), testDate(10));
        const Message message = Message::make(stored->id(), QStringLiteral("user"), QStringLiteral("hello"),
                                              LLMType::Cloud, testDate(10));
        stored->appendMessageDirectly(message);
        // Saved before the folders start, so the message is in storage when it has to be read
        // back.
        QVERIFY(ChatStorage::saveChat(*stored));
        QVERIFY(world.startFolders());
        auto controller = make(world);
        QSignalSpy columns(controller.get(), &ContentController::showAllColumnsRequested);
        const ChatPtr chat = world.folders.allFolder()->chats().first();
        // As if its messages had not been read yet.
        chat->setMessages({});
        // Selected through the folders and not the controller, which still reacts: the columns are
        // requested at once, while the messages follow after the delay.
        world.folders.setSelectedChat(chat);
        QCOMPARE(columns.count(), 1);
        QVERIFY(chat->messages().isEmpty());
        world.env.scheduler.advance(0.2);
        QCOMPARE(chat->messages().size(), 1);
    }
};

// Q_OBJECT is used in a source file, so the generated moc code has to be included after the class.
QTEST_MAIN(TestContentController)
#include "tst_content_controller.moc"
