/*
 * Drives the chat column through real widgets and checks both what it shows and what reaches the
 * disk. A test of the column stores chats first, has the folder manager read them, and then shows
 * a view whose controller listens to the same notification center and scheduler. Key presses,
 * scrolling and posted notifications go in; the list model, the selected chat, the alerts asked
 * and the chat files are read back. The order matters: chats stored before startFolders() are
 * found by its load, while those saved later have to be announced with a notification. Delayed
 * work runs when the test advances time, and work off the main thread is awaited with QTRY_
 * checks.
 */
#include "AnsweringAlerts.h"
#include "MainWindowFixture.h"
#include "chat/ChatNotifications.h"
#include "main_window/ChatListModel.h"
#include "main_window/ChatsController.h"
#include "main_window/ChatsView.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

// QtTest runs the private slots in the order they are declared, and a slot ending in _data feeds
// rows to the slot of the same name without that ending. Worlds and columns are locals of a test,
// so no chat or selection carries over to the next one.
class TestChatsView : public QObject
{
    Q_OBJECT

    struct Column
    {
        // Controller and view both hold on to the world's folders, so the world has to be declared
        // before the column. Inside the struct the controller stands above the view: it is built
        // first, because the view takes it, and destroyed last.
        explicit Column(ChatWorld& world)
            : controller(world.folders, world.env.center, world.env.scheduler, nullptr)
            , view(world.folders, controller)
        {
            // A fixed size keeps the number of rows in sight the same whatever the view's own size
            // hint is; the paging tests need a list longer than its viewport.
            view.resize(300, 400);
        }
        ChatsController controller;
        ChatsView view;
    };

    // The names in row order, for the rows paged in so far; chats still waiting for their page do
    // not appear.
    static QStringList titles(const ChatListModel& model)
    {
        QStringList names;
        for (int row = 0; row < model.chatCount(); ++row)
            names.append(model.index(row).data().toString());
        return names;
    }

private Q_SLOTS:
    // 45 chats come in pages of 20: 20 on showing, 40 after one scroll to the end, and 45 after
    // the next, whose page holds the 5 that are left.
    void scrollingPagesToTheEnd()
    {
        ChatWorld world(QStringLiteral("chats-paging"));
        world.storeMany(45);
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        ChatListModel& model = *column.view.model();
        QCOMPARE(model.chatCount(), 20);
        // The newest first, and the newest selected.
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("Chat 44"));
        QCOMPARE(world.folders.selectedChat()->name(), QStringLiteral("Chat 44"));
        // Reaching the bottom brings in one page, which puts the bottom further down, so the
        // scroll is repeated for each page. The count is awaited because the page need not be
        // there when scrollToBottom() returns.
        for (int expected : {40, 45}) {
            column.view.list()->scrollToBottom();
            QTRY_COMPARE(model.chatCount(), expected);
        }
        QVERIFY(!model.canFetchMore({}));
        QCOMPARE(model.index(44).data().toString(), QStringLiteral("Chat 0"));
        // The last row asks once more and gets nothing new.
        column.controller.requestNextPageIfLast(world.folders.allFolder()->chats().last());
        QCOMPARE(model.chatCount(), 45);
    }

    // Two chats share the newest date, so their order is not fixed by the date. The test therefore
    // takes whichever is listed first and works with positions, not with the names "Eleven A" and
    // "Eleven B".
    void showingSelectsTheLatestAndDeletingMovesOn()
    {
        ChatWorld world(QStringLiteral("chats-latest"));
        world.store(QStringLiteral("Ten"), testDate(10));
        world.store(QStringLiteral("Eleven A"), testDate(11));
        world.store(QStringLiteral("Eleven B"), testDate(11));
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        // A copy of the list as it was before the deletion: chats.at(1) still names the chat that
        // followed the deleted one when the selection is checked at the end.
        const QList<ChatPtr> chats = world.folders.allFolder()->chats();
        // Of the two newest, the one listed first.
        QCOMPARE(world.folders.selectedChat(), chats.at(0));
        QVERIFY(chats.at(0)->createdAt() == testDate(11));
        // Taken while the chat exists, so that the same path can be tested before and after the
        // deletion.
        const QString path = world.env.chatPath(chats.at(0)->id());
        QVERIFY(QFile::exists(path));

        column.view.list()->setFocus();
        column.view.list()->setCurrentIndex(column.view.model()->index(0));
        // The Delete key asks once; Cancel keeps the chat.
        AnsweringAlerts alerts;
        // The shared pointer refers to a local object. The guard below is declared after it and so
        // runs before it is destroyed, also when a failed QVERIFY or QCOMPARE returns early;
        // without it later alerts would reach a dead object.
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        QTest::keyClick(column.view.list(), Qt::Key_Delete);
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Delete \"%1\"?").arg(chats.at(0)->name())});
        QCOMPARE(alerts.details, QStringList{QStringLiteral("This cannot be undone.")});
        QCOMPARE(alerts.buttons, QStringList{QStringLiteral("Delete")});
        QVERIFY(QFile::exists(path));
        QCOMPARE(column.view.model()->chatCount(), 3);
        // From here the question is answered with the Delete button. The recorder keeps adding to
        // its lists, hence two questions in all after the second key press.
        alerts.answer = true;
        QTest::keyClick(column.view.list(), Qt::Key_Delete);
        QCOMPARE(alerts.asked.size(), 2);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(column.view.model()->chatCount(), 2);
        // The selection moves to the chat that was second, now the first row.
        QCOMPARE(world.folders.selectedChat(), chats.at(1));
    }

    // A chat whose file cannot be removed stays listed, and the person is told why it did not go.
    void aChatThatCannotBeDeletedStaysAndSaysSo()
    {
        ChatWorld world(QStringLiteral("chats-delete-fails"));
        world.store(QStringLiteral("Kept"), testDate(10));
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        // value(0) gives a null pointer for an empty list, where first() would assert, so a failed
        // load shows up as a failed check on the next line.
        const ChatPtr chat = world.folders.allFolder()->chats().value(0);
        QVERIFY(chat);
        // Read from a file under another name, which cannot be removed (a folder stands in its place).
        const QString blocker = world.env.chatsDir() + QStringLiteral("/kept under another name.json");
        // mkpath() makes the blocker itself a folder, with another folder in it. Removing it as a
        // file fails, and so would removing it as an empty folder.
        QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));
        chat->setSourcePath(blocker);
        column.view.list()->setFocus();
        column.view.list()->setCurrentIndex(column.view.model()->index(0));
        AnsweringAlerts alerts;
        // The question has to be answered with yes, or the removal that is meant to fail would not
        // be tried.
        alerts.answer = true;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        QTest::keyClick(column.view.list(), Qt::Key_Delete);
        // Two alerts in this order: the question, then the notice of the failure. A deletion that
        // went through would leave only the first.
        QCOMPARE(alerts.asked,
                 (QStringList{QStringLiteral("Delete \"Kept\"?"), QStringLiteral("Chat Not Deleted")}));
        QCOMPARE(column.view.model()->chatCount(), 1);
        // The folder manager still returns the very same object, not one read anew from the disk.
        QCOMPARE(world.folders.findChat(chat->id()), chat);
    }

    // An empty name is refused by the button and by Ctrl+Return alike, while blanks count as a
    // name and are kept as typed.
    void renameFromTheSheet()
    {
        ChatWorld world(QStringLiteral("chats-rename"));
        world.store(QStringLiteral("Old name"), testDate(10));
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        column.view.list()->setFocus();
        column.view.list()->setCurrentIndex(column.view.model()->index(0));
        QTest::keyClick(column.view.list(), Qt::Key_F2);
        RenameDialog* dialog = column.view.renameDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->field()->text(), QStringLiteral("Old name"));
        dialog->field()->clear();
        QVERIFY(!dialog->renameButton()->isEnabled());
        QTest::keyClick(dialog->field(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(dialog->isVisible());
        // Two spaces are enough to enable the button: the name is tested for being empty without
        // being trimmed.
        QTest::keyClicks(dialog->field(), QStringLiteral("  "));
        QVERIFY(dialog->renameButton()->isEnabled());
        dialog->field()->setText(QStringLiteral(" Plans "));
        QTest::keyClick(dialog->field(), Qt::Key_Return, Qt::ControlModifier);
        const ChatPtr chat = world.folders.allFolder()->chats().first();
        QCOMPARE(chat->name(), QStringLiteral(" Plans "));
        QCOMPARE(column.view.model()->index(0).data().toString(), QStringLiteral(" Plans "));
        // The new name is in memory at once, as the checks above show; time is advanced and the
        // writes are flushed before the file is read.
        world.env.advance(0.2);
        world.env.flushWrites();
        // The quotes are part of the search, so the blanks on both sides must have reached the
        // file.
        QVERIFY(world.env.readFile(world.env.chatPath(chat->id())).contains("\" Plans \""));
    }

    // The rename sheet by keyboard: Return in the field renames (as Ctrl+Return does), Return on a focused
    // button presses that button, and an empty name renames nothing.
    void renameByKeyboard_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("focus");
        // Held as an int, which QtTest can store in a column without a registered type, and turned
        // back into keyboard modifiers at the key click.
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("name");
        // Whether the sheet is still on show after the key press.
        QTest::addColumn<bool>("open");
        QTest::newRow("Return in the field") << "Heating email"
                                             << "field" << int(Qt::NoModifier) << "Heating email" << false;
        QTest::newRow("Ctrl+Return in the field")
            << "Heating email"
            << "field" << int(Qt::ControlModifier) << "Heating email" << false;
        QTest::newRow("Return on Cancel") << "Heating email"
                                          << "cancel" << int(Qt::NoModifier) << "Old name" << false;
        QTest::newRow("Return on Rename") << "Heating email"
                                          << "rename" << int(Qt::NoModifier) << "Heating email" << false;
        // The one row that leaves the sheet open: there is no name to accept, so the chat keeps
        // "Old name" and the person can go on typing.
        QTest::newRow("Return with no name") << ""
                                             << "field" << int(Qt::NoModifier) << "Old name" << true;
    }
    void renameByKeyboard()
    {
        QFETCH(QString, typed);
        QFETCH(QString, focus);
        QFETCH(int, modifiers);
        QFETCH(QString, name);
        QFETCH(bool, open);
        ChatWorld world(QStringLiteral("chats-rename-keys"));
        world.store(QStringLiteral("Old name"), testDate(10));
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        column.view.list()->setFocus();
        column.view.list()->setCurrentIndex(column.view.model()->index(0));
        QTest::keyClick(column.view.list(), Qt::Key_F2);
        RenameDialog* dialog = column.view.renameDialog();
        QVERIFY(dialog);
        // The field opens with the present name. Clearing it first makes the typed text the whole
        // name, and leaves the field empty for the row that types nothing.
        dialog->field()->clear();
        QTest::keyClicks(dialog->field(), typed);
        // The casts give the branches of the conditional one common type. Any word other than
        // "field" and "rename" ends up at the Cancel button, so a misspelt row would test that
        // one.
        QWidget* target = focus == u"field"    ? static_cast<QWidget*>(dialog->field())
                          : focus == u"rename" ? static_cast<QWidget*>(dialog->renameButton())
                                               : static_cast<QWidget*>(dialog->cancelButton());
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(world.folders.allFolder()->chats().first()->name(), name);
        // A closed sheet may be gone or merely hidden; both count as not open, and the pointer is
        // tested before it is used.
        QCOMPARE(bool(column.view.renameDialog()) && column.view.renameDialog()->isVisible(), open);
    }

    // F2 on the selected chat after the list was scrolled away from it renames that chat, also when a chat
    // made elsewhere joins the list while the sheet is open: its row reads the new name once scrolled back
    // and its file holds it.
    void aChatScrolledOutOfSightIsRenamed()
    {
        ChatWorld world(QStringLiteral("chats-rename-out-of-sight"));
        world.storeMany(45);
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        // The checks below compare row rectangles with the viewport, which needs the window laid
        // out on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&column.view));
        QListView* list = column.view.list();
        ChatListModel& model = *column.view.model();
        for (int expected : {40, 45}) {
            list->scrollToBottom();
            QTRY_COMPARE(model.chatCount(), expected);
        }
        // The last page added rows below the former bottom, so one more scroll is needed to reach
        // the real end.
        list->scrollToBottom();
        const ChatPtr chat = world.folders.selectedChat();
        QCOMPARE(chat->name(), QStringLiteral("Chat 44"));
        // Scrolling moves the view and not the current row, so F2 still refers to row 0. The next
        // check makes sure that this row is really out of sight, without which the test would
        // prove nothing.
        QCOMPARE(list->currentIndex().row(), 0);
        QVERIFY(!list->viewport()->rect().intersects(list->visualRect(model.index(0))));

        list->setFocus();
        QTest::keyClick(list, Qt::Key_F2);
        RenameDialog* dialog = column.view.renameDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->field()->text(), QStringLiteral("Chat 44"));

        const ChatPtr elsewhere =
            Chat::create(QStringLiteral("From the panel"), QStringLiteral("gpt-4o"), {}, testDate(7));
        QVERIFY(ChatStorage::saveChat(*elsewhere));
        world.env.center.post(ChatNotifications::chatChanged,
                              {{QStringLiteral("chatId"), elsewhere->id()},
                               {QStringLiteral("action"), QStringLiteral("created")}});
        // The column answers the notification after a delay; the sheet is open while the new row
        // joins, which shifts the rows the list had.
        world.env.advance(0.5);
        QTRY_COMPARE(model.chatCount(), 46);
        QVERIFY(dialog->isVisible());

        dialog->field()->setText(QStringLiteral("Renamed"));
        QTest::keyClick(dialog->field(), Qt::Key_Return, Qt::ControlModifier);
        // The sheet must hold on to its chat and not to a row number: had it kept row 0, the
        // rename could have hit the chat that has just joined.
        QCOMPARE(chat->name(), QStringLiteral("Renamed"));
        QCOMPARE(elsewhere->name(), QStringLiteral("From the panel"));
        const QStringList names = titles(model);
        QCOMPARE(names.count(QStringLiteral("Renamed")), 1);
        QVERIFY(names.contains(QStringLiteral("From the panel")));

        list->scrollToTop();
        // The row is looked up by id, because the chat that joined may have pushed it down from
        // row 0.
        const QModelIndex row = model.index(model.rowOf(chat->id()));
        QVERIFY(list->viewport()->rect().intersects(list->visualRect(row)));
        QCOMPARE(row.data().toString(), QStringLiteral("Renamed"));
        world.env.advance(0.2);
        world.env.flushWrites();
        QVERIFY(world.env.readFile(world.env.chatPath(chat->id())).contains("\"Renamed\""));
    }

    // Return in a field, a box or a list of the popped-out chat's sheet presses none of its buttons.
    void returnInThePopOutSheetPressesNoButton()
    {
        ChatWorld world(QStringLiteral("chats-pop-out-return"));
        world.store(QStringLiteral("Plans"), testDate(10));
        QVERIFY(world.startFolders());
        ChatsController controller(world.folders, world.env.center, world.env.scheduler, nullptr);
        // The page builder captures both variables by reference, so they are declared before the
        // view and outlive it.
        int presses = 0;
        QWidget* page = nullptr;
        // Built without Column, which has no place for a page builder. The builder also remembers
        // the page it returns, so the test can reach into the sheet.
        ChatsView view(world.folders, controller,
                       [&](const ChatPtr&) { return page = returnPassingPage(presses); });
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        world.folders.setPoppedOutChat(world.folders.allFolder()->chats().value(0));
        // The page stays null until the sheet has been built, hence the wait for the pointer as
        // well as for its visibility.
        QTRY_VERIFY(page && page->isVisible());
        // The window manager hands the keyboard to the column's window first, then to the sheet over it.
        QTRY_VERIFY(QTest::qWaitForWindowExposed(page->window()) && QApplication::activeWindow());
        page->window()->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), page->window());

        const QStringList pressing = fieldsWhereReturnPresses(page, presses);
        // The list holds the controls where Return pressed the button and those that never got the
        // keyboard, so a control that was not really tested fails too, and the message names it.
        QVERIFY2(pressing.isEmpty(), qPrintable(pressing.join(QStringLiteral(", "))));
        // Return must not close the sheet either, nor end the pop-out.
        QVERIFY(page->isVisible());
        QVERIFY(world.folders.poppedOutChat());
    }

    // The popped-out chat is shown in a sheet over the column, also when it was popped out while the column
    // was hidden; closing the sheet ends the pop-out, and ending it closes the sheet. The sheet keeps to its
    // chat when the chat is renamed.
    void thePoppedOutChatIsShownInASheet()
    {
        ChatWorld world(QStringLiteral("chats-pop-out"));
        world.store(QStringLiteral("Plans"), testDate(10));
        world.store(QStringLiteral("Other"), testDate(9));
        QVERIFY(world.startFolders());
        ChatsController controller(world.folders, world.env.center, world.env.scheduler, nullptr);
        // Records the chat's name at each call of the page builder, which shows when a sheet is
        // built and how often.
        QStringList built;
        ChatsView view(world.folders, controller, [&](const ChatPtr& chat) {
            built << chat->name();
            return new QLabel(chat->name());
        });
        view.resize(300, 400);
        const ChatPtr plans = world.folders.allFolder()->chats().value(0);
        QCOMPARE(plans->name(), QStringLiteral("Plans"));

        // Popped out before the view is shown: nothing is built yet, and showing the view then
        // builds exactly one page.
        world.folders.setPoppedOutChat(plans);
        QVERIFY(built.isEmpty());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(built, QStringList{"Plans"});
        // Closed dialogs can remain children of the view for a while, so only the visible ones
        // count.
        auto sheets = [&] {
            QList<QDialog*> shown;
            for (QDialog* dialog : view.findChildren<QDialog*>())
                if (dialog->isVisible())
                    shown << dialog;
            return shown;
        };
        // Null unless exactly one sheet is visible, so waiting for it fails when there is none and
        // also when two overlap.
        auto sheet = [&] {
            return sheets().size() == 1 ? sheets().first() : nullptr;
        };
        QTRY_VERIFY(sheet());
        QCOMPARE(sheet()->windowTitle(), QStringLiteral("Plans"));
        QCOMPARE(sheet()->accessibleName(), QStringLiteral("Plans"));
        QCOMPARE(sheet()->size(), ChatsView::popOutSheetSize);
        // The open sheet takes over the new name without being built again; the list of built
        // pages at the end has no entry for this step.
        plans->setName(QStringLiteral("Holiday plans"));
        QCOMPARE(sheet()->windowTitle(), QStringLiteral("Holiday plans"));
        QCOMPARE(sheet()->accessibleName(), QStringLiteral("Holiday plans"));

        // Closed, then another chat popped out at once.
        sheet()->reject();
        // Rejecting the sheet ends the pop-out at once, with no wait, so the next chat can be
        // popped out straight away.
        QCOMPARE(world.folders.poppedOutChat(), nullptr);
        QVERIFY(sheets().isEmpty());
        const ChatPtr other = world.folders.allFolder()->chats().value(1);
        world.folders.setPoppedOutChat(other);
        QTRY_VERIFY(sheet());
        QCOMPARE(sheet()->windowTitle(), QStringLiteral("Other"));

        // Another chat popped out while a sheet shows: its own sheet replaces the first.
        world.folders.setPoppedOutChat(plans);
        QTRY_VERIFY(sheet());
        QCOMPARE(sheet()->windowTitle(), QStringLiteral("Holiday plans"));
        QCOMPARE(world.folders.poppedOutChat(), plans);
        // One page for each pop-out. The first chat appears twice, the second time under its new
        // name, since its page was built afresh.
        QCOMPARE(built, (QStringList{"Plans", "Other", "Holiday plans"}));

        world.folders.setPoppedOutChat(nullptr);
        QTRY_VERIFY(sheets().isEmpty());
    }

    // Opens the sheet through startRename() instead of F2, so neither focus nor a current row is
    // needed.
    void cancelKeepsTheName()
    {
        ChatWorld world(QStringLiteral("chats-cancel"));
        world.store(QStringLiteral("Kept"), testDate(10));
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        column.view.startRename(world.folders.allFolder()->chats().first());
        column.view.renameDialog()->field()->setText(QStringLiteral("Other"));
        column.view.renameDialog()->cancelButton()->click();
        QCOMPARE(world.folders.allFolder()->chats().first()->name(), QStringLiteral("Kept"));
    }

    // The new chat is dated testDate(7), before the testDate(8) from which the stored ones count
    // up, so it is not its date that puts it on top.
    void chatCreatedElsewhereComesOnTop()
    {
        ChatWorld world(QStringLiteral("chats-created"));
        world.storeMany(25);
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        QCOMPARE(column.view.model()->chatCount(), 20);
        // Written by another process: unknown to this folder manager.
        const ChatPtr elsewhere =
            Chat::create(QStringLiteral("From the panel"), QStringLiteral("gpt-4o"), {}, testDate(7));
        QVERIFY(ChatStorage::saveChat(*elsewhere));
        world.env.center.post(ChatNotifications::chatChanged,
                              {{QStringLiteral("chatId"), elsewhere->id()},
                               {QStringLiteral("chatName"), elsewhere->name()},
                               {QStringLiteral("action"), QStringLiteral("created")}});
        // Nothing happens when the notification arrives; the chat joins once the delay has run
        // out. For a chat already listed, at the end of the test, the selection changes without
        // any delay.
        QCOMPARE(column.view.model()->chatCount(), 20);
        world.env.advance(0.5);
        // Only that chat joins, read off the main thread; the older chats not paged in yet stay for their
        // page.
        QTRY_COMPARE(column.view.model()->chatCount(), 21);
        QCOMPARE(column.view.model()->index(0).data().toString(), QStringLiteral("From the panel"));
        QCOMPARE(world.folders.selectedChat()->id(), elsewhere->id());

        // One already listed is selected at once.
        const ChatPtr listed = world.folders.allFolder()->chats().at(5);
        world.env.center.post(ChatNotifications::chatChanged,
                              {{QStringLiteral("chatId"), listed->id()},
                               {QStringLiteral("action"), QStringLiteral("created")}});
        QCOMPARE(world.folders.selectedChat(), listed);
    }

    // The notification carries no chat id, so the new chats have to be found by comparing the
    // folder with what is known. The 22 rows expected are the 20 listed plus A and B, not the 22
    // stored at the start; the titles tell the two cases apart.
    void synchronizedAddsOnlyChatsNewToTheProcess()
    {
        ChatWorld world(QStringLiteral("chats-sync"));
        world.storeMany(22);
        QVERIFY(world.startFolders());
        Column column(world);
        column.view.show();
        const ChatPtr a = Chat::create(QStringLiteral("A"), QStringLiteral("gpt-4o"), {}, testDate(20));
        const ChatPtr b = Chat::create(QStringLiteral("B"), QStringLiteral("gpt-4o"), {}, testDate(21));
        QVERIFY(ChatStorage::saveChat(*a));
        QVERIFY(ChatStorage::saveChat(*b));
        // Unlike a chat announced as created, chats that arrive by synchronizing leave the
        // selection where it was.
        const ChatPtr selected = world.folders.selectedChat();
        // Of the 22 stored chats only the first page of 20 has been made into objects. The same
        // number after the update shows that the other two were left alone.
        QCOMPARE(world.folders.storedChatsMade(), 20);
        world.env.center.post(ChatNotifications::chatChanged,
                              {{QStringLiteral("action"), QStringLiteral("synchronized")}});
        world.env.advance(0.5);
        // The folder is listed off the main thread.
        QTRY_COMPARE(column.view.model()->chatCount(), 22);
        QCOMPARE(titles(*column.view.model()).mid(0, 3),
                 (QStringList{QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("Chat 21")}));
        QCOMPARE(world.folders.selectedChat(), selected);
        // Telling the new files from the listed ones made none of the chats not paged in yet.
        QCOMPARE(world.folders.storedChatsMade(), 20);
    }

    // A note's own chat belongs to the note's page, where its chat panel finds it: the list shows the
    // person's chats, and coming back to it after a note's chat was chosen chooses one of those.
    void noteChatsStayWithTheirNotes()
    {
        // The two note chats are the newest of the four, so a list that took them in would show
        // them on top and select one of them.
        ChatWorld world(QStringLiteral("chats-note-bound"));
        world.store(QStringLiteral("Trip to Lisbon"), testDate(9));
        world.store(QStringLiteral("Cover letter"), testDate(10));
        const QString noteId = QStringLiteral("42CB100E-752E-4910-9A37-000000000001");
        // The note's id is passed as the last argument here and as the one before it for the
        // second chat; a chat tied to the note in either way must stay out of the list.
        const ChatPtr noteChat = Chat::create(QStringLiteral("Chat: Welcome to Talvo (%1)").arg(noteId),
                                              QStringLiteral("gpt-4o"), {}, testDate(11), {}, noteId);
        const ChatPtr plainNoteChat = Chat::create(QStringLiteral("Chat: Plan (%1)").arg(noteId),
                                                   QStringLiteral("gpt-4o"), {}, testDate(12), noteId);
        QVERIFY(ChatStorage::saveChat(*noteChat));
        QVERIFY(ChatStorage::saveChat(*plainNoteChat));
        QVERIFY(world.startFolders());
        // The folder does hold all four; it is the column's model that leaves out the two of the
        // note.
        QCOMPARE(world.folders.allFolder()->chats().size(), 4);
        // The note page chose its chat.
        world.folders.selectChat(world.folders.findChat(noteChat->id()));

        Column column(world);
        column.view.show();
        QCOMPARE(titles(*column.view.model()), (QStringList{"Cover letter", "Trip to Lisbon"}));
        // Showing the column moves the selection from the note's chat to the newest one listed,
        // dated testDate(10), although those of testDate(11) and testDate(12) are newer.
        QCOMPARE(world.folders.selectedChat()->name(), QStringLiteral("Cover letter"));

        // A note's chat made while the list is shown neither joins it nor takes its selection.
        world.env.center.post(ChatNotifications::chatChanged,
                              {{QStringLiteral("chatId"), plainNoteChat->id()},
                               {QStringLiteral("action"), QStringLiteral("created")}});
        // Lets the delay pass in which an ordinary new chat would have joined, so that the
        // unchanged list means something.
        world.env.advance(0.5);
        QCOMPARE(world.folders.selectedChat()->name(), QStringLiteral("Cover letter"));
        QCOMPARE(column.view.model()->chatCount(), 2);
    }

    // The view observes chat changes between show and hide. Three rounds show that observers
    // neither pile up nor stay behind.
    void oneObserverWhileShown()
    {
        ChatWorld world(QStringLiteral("chats-observer"));
        QVERIFY(world.startFolders());
        // Counted after the folder manager has started and before the column exists, so observers
        // already there do not disturb the comparison.
        const int before = world.env.center.observerCount(ChatNotifications::chatChanged);
        Column column(world);
        for (int i = 0; i < 3; ++i) {
            column.view.show();
            QCOMPARE(world.env.center.observerCount(ChatNotifications::chatChanged), before + 1);
            column.view.hide();
            QCOMPARE(world.env.center.observerCount(ChatNotifications::chatChanged), before);
        }
    }

    // The expected alpha is a share of 255, rounded: 0.15 gives 38.25 and so 38, 0.1 gives 26,
    // 0.06 gives 15 and 0.05 gives 13.
    void rowFills_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<int>("alpha");
        QTest::newRow("dark selected") << true << true << false << qRound(0.15 * 255);
        QTest::newRow("dark hovered") << true << false << true << qRound(0.1 * 255);
        // Selected and hovered at once: the selection wins, with 15 and not the 13 of a hovered
        // row.
        QTest::newRow("light selected") << false << true << true << qRound(0.06 * 255);
        QTest::newRow("light hovered") << false << false << true << qRound(0.05 * 255);
        QTest::newRow("neither") << false << false << false << 0;
    }
    void rowFills()
    {
        QFETCH(bool, dark);
        QFETCH(bool, selected);
        QFETCH(bool, hovered);
        QFETCH(int, alpha);
        // The delegate is given no flag for dark or light; it has to tell from the palette, so
        // both the window and its text colour are set to match.
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(30, 30, 30) : QColor(240, 240, 240));
        palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
        const QColor fill = ListRowDelegate::fill({}, selected, hovered, palette);
        QCOMPARE(fill.alpha(), alpha);
        // With alpha 0 the colour cannot be seen, so it is not checked. rgb() leaves the alpha
        // out, which lets the translucent fill be compared with solid white or black.
        if (alpha)
            QCOMPARE(fill.rgb(), dark ? QColor(Qt::white).rgb() : QColor(Qt::black).rgb());
    }
};

// Supplies main() with an application object and runs the class. The generated moc file is
// included below because a Q_OBJECT class defined in a .cpp file needs its meta-object code in the
// same file.
QTEST_MAIN(TestChatsView)
#include "tst_chats_view.moc"
