// Chats in memory: the duplicate rules, reloading from the file, the paged loader and the folder manager.
#include "ChatTestEnvironment.h"
#include "LogCapture.h"
#include "defaults/DefaultsKeys.h"

#include "chat/ChatFileWriter.h"
#include "chat/ChatNotifications.h"
#include "chat/ContentLoader.h"
#include "chat/FolderManager.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Times are given in seconds from testDate(10) and turned into whole milliseconds, so 3.9 becomes
// 3900 ms. A negative value gives an earlier message, which the tests use to check sorting.
Message messageAt(const ChatPtr& chat, const QString& role, const QString& content, double secondsAfterTen)
{
    return Message::make(chat->id(), role, content, LLMType::Local,
                         testDate(10).addMSecs(qint64(secondsAfterTen * 1000)));
}

// The smallest element a ContentLoader can page here: the loader gets the id through the function
// passed as its last argument, so nothing else is needed.
struct Item
{
    QString id;
};

// The id is the decimal number itself, so ranges that overlap share ids: items(0, 20) and
// items(15, 20) have "15" to "19" in common. That is how the loader tests make duplicates. A count
// of 0 gives an empty list.
QList<Item> items(int from, int count)
{
    QList<Item> list;
    for (int i = from; i < from + count; ++i)
        list.append({QString::number(i)});
    return list;
}

// Writes `count` chats whose createdAt grows with their number.
QStringList writeStoredChats(ChatTestEnvironment& env, int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ChatData data;
        data.id = uuidString(QUuid::createUuid());
        data.name = QStringLiteral("chat %1").arg(i);
        data.modelName = QStringLiteral("m");
        // One second lies between neighbours, so the order by creation time has no ties: the first
        // returned id is the oldest chat and the last is the newest. The paging test relies on
        // both ends.
        data.createdAt = testDate(0).addSecs(i);
        env.writeFile(env.chatPath(data.id), data.encode());
        ids.append(data.id);
    }
    return ids;
}

} // namespace

// Each test builds its own ChatTestEnvironment, which supplies the storage folder, the clock and
// the recorded notifications. Time moves only where a test advances it, so delays are checked just
// before and just after they run out. Where work ends with a signal, the test creates a QSignalSpy
// before starting that work, as the signal could otherwise be missed.
class ChatDataTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the messages already in the chat, the one being added and whether it must be
    // accepted. Entries are sorted by nothing but their position in the list, so a row must write
    // them in the order the chat should hold them.
    void duplicateRules_data()
    {
        QTest::addColumn<QStringList>("existing"); // role:content@seconds
        QTest::addColumn<QString>("added");
        QTest::addColumn<bool>("accepted");
        // The repeated assistant text is refused although 59 seconds and a new user message lie
        // between the two. The next row shows that the same repetition from the user is accepted.
        QTest::newRow("same role and content")
            << QStringList{"user:q@0", "assistant:a@1", "user:r@10"} << "assistant:a@60" << false;
        QTest::newRow("the person says the same again")
            << QStringList{"user:yes@0", "assistant:a@1"} << "user:yes@60" << true;
        QTest::newRow("same content, other role")
            << QStringList{"user:hello@0"} << "assistant:hello@60" << true;
        QTest::newRow("assistant 2.9 s after")
            << QStringList{"user:q@0", "assistant:a@1"} << "assistant:b@3.9" << false;
        QTest::newRow("assistant 2.9 s before")
            << QStringList{"assistant:a@10"} << "assistant:b@7.1" << false;
        // The three-second window excludes its end: 4 - 1 = 3 s is accepted, while the 2.9 s gaps
        // in the two rows above are refused, whichever of the messages is the earlier one.
        QTest::newRow("assistant exactly 3 s apart, no user")
            << QStringList{"assistant:a@1"} << "assistant:b@4" << true;
        QTest::newRow("answer after a placeholder")
            << QStringList{"user:q@0", "assistant:Thinking...@1"} << "assistant:answer@5" << true;
        // The gap here is 5 s, well outside the three-second window, so time alone does not
        // explain the refusal: the user turn already has a real answer. In the row above, only a
        // placeholder stood there, and the answer was let in.
        QTest::newRow("second answer after the first")
            << QStringList{"user:q@0", "assistant:Thinking...@1", "assistant:answer@5"} << "assistant:more@10"
            << false;
        QTest::newRow("next turn's placeholder 1 s after a short answer")
            << QStringList{"user:q@0", "assistant:a@1", "user:r@1.5"} << "assistant:Thinking...@2" << true;
        // Placeholders are exempt from the same-role-and-content rule. Without that, a
        // "Thinking..." left over from one turn would block the placeholder of the next.
        QTest::newRow("new placeholder beside a leftover one")
            << QStringList{"user:q@0", "assistant:Thinking...@1", "user:r@20"} << "assistant:Thinking...@30"
            << true;
    }
    void duplicateRules()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, added);
        QFETCH(bool, accepted);
        ChatTestEnvironment env(QStringLiteral("chat-rules"));
        env.record({ChatNotifications::messageUpdated});
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        auto parse = [&](const QString& entry) {
            const QString role = entry.section(u':', 0, 0);
            const QString rest = entry.section(u':', 1);
            return messageAt(chat, role, rest.section(u'@', 0, 0), rest.section(u'@', 1).toDouble());
        };
        QList<Message> start;
        for (const QString& entry : existing)
            start.append(parse(entry));
        // Recording is already on at this point, so the count checked below also requires that
        // setMessages posts no messageUpdated notification of its own.
        chat->setMessages(start);

        const Message message = parse(added);
        QCOMPARE(chat->addMessage(message), accepted);
        QCOMPARE(chat->messages().size(), start.size() + (accepted ? 1 : 0));
        const QList<Notification> posted = env.recorded();
        QCOMPARE(posted.size(), accepted ? 1 : 0);
        if (accepted) {
            const QVariantMap info = posted.first().userInfo;
            QCOMPARE(info.value("chatId").toString(), chat->id());
            QCOMPARE(info.value("messageId").toString(), message.id.toString(QUuid::WithoutBraces).toUpper());
            QCOMPARE(info.value("action").toString(), QStringLiteral("messageAdded"));
            // The stored type is checked separately because toInt() would also convert a string or
            // a wider integer, and the value check alone would then pass.
            QCOMPARE(info.value("messageIndex").typeId(), QMetaType::Int);
            // In the accepted rows the new message is also the latest, so its index is the last
            // one.
            QCOMPARE(info.value("messageIndex").toInt(), int(chat->messages().size()) - 1);
        }
    }

    void acceptedMessageIsSavedShortlyAfterAndADuplicateIdChangesNothing()
    {
        ChatTestEnvironment env(QStringLiteral("chat-add-save"));
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        const Message hello = messageAt(chat, "user", "hello", 0);
        QVERIFY(chat->addMessage(hello));
        // Flushing alone must not produce a file: the save is still waiting for its delay, and
        // only after the clock moves by 0.1 s is there something to write.
        env.flushWrites();
        QVERIFY(!QFile::exists(env.chatPath(chat->id())));
        env.advance(0.1);
        env.flushWrites();
        const QByteArray saved = env.readFile(env.chatPath(chat->id()));
        QVERIFY(saved.contains("hello"));

        // Only the id matches here. The text differs, and a user may repeat a message anyway, so
        // the refusal can come only from the id.
        Message sameId = hello;
        sameId.content = QStringLiteral("changed");
        QVERIFY(!chat->addMessage(sameId));
        // Gives a wrongly scheduled save ample time to run. The file must still hold the same
        // bytes as before the refused message.
        env.advance(0.5);
        env.flushWrites();
        QCOMPARE(env.readFile(env.chatPath(chat->id())), saved);
    }

    // An answer saved a moment ago and its newer text in memory share one id: the chat keeps one of them.
    void preservingFetchMergesByIdAndContent()
    {
        ChatTestEnvironment env(QStringLiteral("chat-fetch-merge"));
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        const Message question = messageAt(chat, "user", "q", 0);
        Message answer = messageAt(chat, "assistant", "partial", 1);
        const Message older = messageAt(chat, "user", "stored earlier", -5);
        // The file gets all three messages with the partial answer. Memory is then cut to two with
        // the longer answer, so each side has something the other lacks.
        chat->setMessages({question, answer, older});
        QVERIFY(ChatStorage::saveChat(*chat));

        answer.content = QStringLiteral("partial and more");
        chat->setMessages({question, answer});
        // The merge must bring back the older message from the file, yet keep the text in memory
        // for the id both sides share. That makes three messages; adding the file's answer as a
        // separate one would make four.
        chat->fetchMessages(true);
        const QList<Message>& merged = chat->messages();
        QCOMPARE(merged.size(), 3);
        QCOMPARE(merged.at(0).content, QStringLiteral("stored earlier")); // sorted by time
        QCOMPARE(merged.at(2).content, QStringLiteral("partial and more"));
    }

    void replacingFetchTakesTheFileAndAnEmptyChatGetsAFile()
    {
        ChatTestEnvironment env(QStringLiteral("chat-fetch-replace"));
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        chat->setMessages({messageAt(chat, "user", "only in memory", 0)});
        // No file exists yet for this chat. A replacing fetch treats that as an empty chat, so the
        // message in memory goes and an empty chat is saved after the delay.
        chat->fetchMessages(false);
        QVERIFY(chat->messages().isEmpty());
        env.advance(0.1);
        env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        // The result has two levels, and both must hold before the messages are reached: first the
        // read itself, then the chat inside it.
        QVERIFY(stored && *stored && (*stored)->messages.isEmpty());

        // With messages in memory a preserving refresh reads nothing.
        chat->setMessages({messageAt(chat, "user", "b", 2), messageAt(chat, "user", "a", 1)});
        // The messages were set out of time order, "b" at 2 s before "a" at 1 s. If the refresh
        // did merge, sorting would put "a" first, so finding "b" in front shows that the list was
        // left untouched.
        env.writeFile(env.chatPath(chat->id()), "damaged");
        chat->refreshMessages(true);
        QCOMPARE(chat->messages().first().content, QStringLiteral("b"));
    }

    // A file that cannot be read is reported and kept; memory is not written over it.
    void unreadableFileIsLeftAloneAndKeptAsideBeforeTheNextSave()
    {
        ChatTestEnvironment env(QStringLiteral("chat-fetch-damaged"));
        LogCapture logs;
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        chat->setMessages({messageAt(chat, "user", "in memory", 0)});
        // The JSON stops inside a string, as after an interrupted write, so it cannot be parsed.
        const QByteArray damaged = QByteArrayLiteral("{\"id\":\"half written");
        env.writeFile(env.chatPath(chat->id()), damaged);

        // A damaged file is handled differently from a missing one: even a replacing fetch keeps
        // the message in memory, because the file gives nothing to replace it with.
        chat->fetchMessages(false);
        // One second is far longer than the save delay, so a save scheduled by the failed fetch
        // would have overwritten the damaged file by now.
        env.advance(1.0);
        env.flushWrites();
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(env.readFile(env.chatPath(chat->id())), damaged);
        QVERIFY(logs.contains(QStringLiteral("leaving its file as it is")));

        // A real change must still be saved. The unreadable file is first moved to a name with
        // ".damaged-" after it, with its bytes intact, and the new content then takes the usual
        // path.
        QVERIFY(chat->addMessage(messageAt(chat, "user", "new", 1)));
        env.advance(0.2);
        env.flushWrites();
        const QStringList aside = QDir(env.chatsDir()).entryList({chat->id() + ".json.damaged-*"});
        QCOMPARE(aside.size(), 1);
        QCOMPARE(env.readFile(env.chatsDir() + u'/' + aside.first()), damaged);
        QVERIFY(env.readFile(env.chatPath(chat->id())).contains("new"));
    }

    // A page holds 20 items. A full first page means there may be more, and 19 means the end was
    // reached. With exactly 20 items in store the loader learns of the end only from the next
    // page.
    void loaderFirstPage_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("more");
        QTest::newRow("19") << 19 << false;
        QTest::newRow("20") << 20 << true;
    }
    void loaderFirstPage()
    {
        QFETCH(int, count);
        QFETCH(bool, more);
        ChatTestEnvironment env(QStringLiteral("chat-loader-first"));
        // The two empty arguments are the callbacks for loaded items and for the loading state, so
        // this also requires the loader to work without them.
        ContentLoader<Item> loader([&](int, int) -> Result<QList<Item>> { return items(0, count); }, {}, {},
                                   [](const Item& i) { return i.id; });
        loader.loadInitialContent();
        QCOMPARE(loader.hasMoreContent(), more);
        QCOMPARE(loader.currentPage(), 1);
    }

    void loaderRefreshesTheFirstPageAtMostEveryTwoSeconds()
    {
        ChatTestEnvironment env(QStringLiteral("chat-loader-refresh"));
        QList<QPair<int, int>> asked;
        int loadedCalls = 0;
        QList<bool> states;
        int generation = 0;
        ContentLoader<Item> loader(
            [&](int offset, int count) -> Result<QList<Item>> {
                asked.append({offset, count});
                // The generation shifts the ids by 100, which tells a fresh first page from the
                // old one: generation 0 starts at "0", generation 1 at "100".
                return items(generation * 100 + offset, count);
            },
            [&](const QList<Item>&) { ++loadedCalls; }, [&](bool loading) { states.append(loading); },
            [](const Item& i) { return i.id; });
        loader.loadInitialContent();
        loader.loadNextPage();
        QCOMPARE(loader.loadedItems().size(), 40);
        env.scheduler.advance(1.9);
        // Changed before the call that should be ignored. At 1.9 s the loader must neither ask for
        // items nor call back, so both counts stay at 2, one for each page loaded so far.
        generation = 1;
        loader.loadInitialContent();
        QCOMPARE(asked.size(), 2);
        QCOMPARE(loadedCalls, 2);
        // Now exactly 2.0 s have passed and the refresh runs. It replaces all 40 items with the 20
        // of the new first page instead of merging them, and the paging starts over.
        env.scheduler.advance(0.1);
        loader.loadInitialContent();
        QCOMPARE(asked.last(), qMakePair(0, 20));
        QCOMPARE(loader.loadedItems().size(), 20);
        QCOMPARE(loader.loadedItems().first().id, QStringLiteral("100"));
        QCOMPARE(states, QList<bool>({true, false, true, false, true, false}));
    }

    void loaderNextPages_data()
    {
        QTest::addColumn<int>("firstNew");  // index of the first item of the next page
        QTest::addColumn<int>("pageCount"); // items in the next page
        QTest::addColumn<bool>("fails");
        QTest::addColumn<int>("loadedAfter");
        QTest::addColumn<int>("pageAfter");
        QTest::addColumn<bool>("moreAfter");
        // The next page brings "15" to "34". Five of these are loaded already, so 15 are added and
        // the total is 35. The page was full before duplicates were dropped, so more content is
        // still expected.
        QTest::newRow("five already loaded") << 15 << 20 << false << 35 << 2 << true;
        // A full page with nothing new must end the paging. Otherwise a source that repeats itself
        // would keep a loop over hasMoreContent() running forever.
        QTest::newRow("all already loaded") << 0 << 20 << false << 20 << 1 << false;
        QTest::newRow("empty page") << 20 << 0 << false << 20 << 1 << false;
        QTest::newRow("short last page") << 20 << 7 << false << 27 << 2 << false;
        // A failure is not the end of the content: the page number and the items stay as they were
        // and more is still expected, so the same page can be asked for again.
        QTest::newRow("failing page") << 20 << 20 << true << 20 << 1 << true;
    }
    void loaderNextPages()
    {
        QFETCH(int, firstNew);
        QFETCH(int, pageCount);
        QFETCH(bool, fails);
        QFETCH(int, loadedAfter);
        QFETCH(int, pageAfter);
        QFETCH(bool, moreAfter);
        ChatTestEnvironment env(QStringLiteral("chat-loader-next"));
        QList<int> offsets;
        int itemsLoadedCalls = 0;
        QList<bool> states;
        ContentLoader<Item> loader(
            [&](int offset, int count) -> Result<QList<Item>> {
                offsets.append(offset);
                if (offset == 0)
                    return items(0, count);
                if (fails)
                    return makeError("test", 1, "disk gone");
                return items(firstNew, pageCount);
            },
            [&](const QList<Item>&) { ++itemsLoadedCalls; }, [&](bool loading) { states.append(loading); },
            [](const Item& i) { return i.id; });
        LogCapture logs;
        loader.loadInitialContent();
        loader.loadNextPage();
        QCOMPARE(loader.loadedItems().size(), loadedAfter);
        QCOMPARE(loader.currentPage(), pageAfter);
        QCOMPARE(loader.hasMoreContent(), moreAfter);
        // The callback runs for the first page and again only if the next page added something,
        // which is when the total exceeds 20.
        QCOMPARE(itemsLoadedCalls, loadedAfter > 20 ? 2 : 1);
        // The loading state must return to false in every row, the failing one included, or a
        // loading indicator would stay on.
        QCOMPARE(states, QList<bool>({true, false, true, false}));
        // After the failure the loader still holds 20 items on page 1, so another call asks for
        // offset 20 again and skips nothing.
        if (fails) {
            QVERIFY(logs.contains(QStringLiteral("Error loading next page: disk gone")));
            loader.loadNextPage();
            QCOMPARE(offsets.last(), 20);
        }
    }

    void folderManagerListsStoredChatsNewestFirstAndPagesToTheEnd_data()
    {
        QTest::addColumn<int>("stored");
        QTest::newRow("three") << 3;
        QTest::newRow("forty-five") << 45;
        QTest::newRow("ten thousand") << 10000;
    }
    void folderManagerListsStoredChatsNewestFirstAndPagesToTheEnd()
    {
        QFETCH(int, stored);
        ChatTestEnvironment env(QStringLiteral("chat-folder-paging"));
        const QStringList ids = writeStoredChats(env, stored);
        LogCapture logs;
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        // Ten thousand files read under the sanitizers on a loaded two-core machine take minutes.
        QVERIFY(loaded.wait(240000));
        QVERIFY(logs.contains(QStringLiteral("Loading %1 new local chats").arg(stored)));
        // Only the first page is listed after the start, however many files there are: 3 of 3, but
        // 20 of 45.
        QCOMPARE(manager.allFolder()->chats().size(), std::min(stored, 20));
        QCOMPARE(manager.allFolder()->chats().first()->id(), ids.last());
        // With 45 chats the pages bring 20, 20 and 5, and the short one ends the loop. The loop
        // relies on hasMoreContent() turning false; the count afterwards shows that no chat was
        // lost or listed twice.
        while (manager.chatLoader()->hasMoreContent())
            manager.chatLoader()->loadNextPage();
        const QList<ChatPtr>& all = manager.allFolder()->chats();
        QCOMPARE(all.size(), stored);
        QCOMPARE(all.last()->id(), ids.first());
        for (int i = 1; i < all.size(); ++i)
            QVERIFY(all.at(i - 1)->createdAt() >= all.at(i)->createdAt());
        QCOMPARE(manager.folders().size(), 1);
    }

    void folderManagerKeepsOneObjectPerChatId()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-duplicates"));
        const QStringList ids = writeStoredChats(env, 1);
        // The copy has another file name but the same id inside, so the list must go by the id in
        // the content and not by the name of the file.
        QFile::copy(env.chatPath(ids.first()), env.chatsDir() + "/copy of chat.json");
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(manager.allFolder()->chats().size(), 1);
    }

    // The lines of the last synchronisation, by its tag, without the tag.
    static QStringList lastSynchronization(const LogCapture& logs)
    {
        // Although declared among the private slots, this is not run as a test, because Qt Test
        // calls only slots that return void and take no parameters.
        const QStringList lines = logs.lines();
        const QRegularExpression tagged(QStringLiteral("^\\[([0-9A-Fa-f]{8})\\] (.*)$"));
        QString tag;
        // Two passes are needed: the first finds the tag of the last synchronization that started,
        // the second gathers its lines even if others stand between them. If none has started, the
        // tag stays empty, no line matches and the result is empty.
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = tagged.match(line);
            if (match.hasMatch() && match.captured(2) == QLatin1String("Starting chat synchronization task"))
                tag = match.captured(1);
        }
        QStringList result;
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = tagged.match(line);
            if (match.hasMatch() && match.captured(1) == tag)
                result << match.captured(2);
        }
        return result;
    }

    void synchronizationIsDebouncedAndMergesById()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-sync"));
        LogCapture logs;
        env.record({ChatNotifications::chatChanged});
        FolderManager manager;
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        const Message first = messageAt(chat, "user", "first", 0);
        chat->setMessages({first});
        QVERIFY(ChatStorage::saveChat(*chat));

        QSignalSpy synchronized(&manager, &FolderManager::chatSynchronized);
        // The chat is not in the list yet. Synchronizing adds it at once, before the file has been
        // read; the signal comes later.
        manager.synchronizeChat(chat);
        QCOMPARE(manager.allFolder()->chats().size(), 1);
        QVERIFY(synchronized.wait(10000));
        // File and memory are equal, so the run must end without a change and without a
        // notification.
        QCOMPARE(lastSynchronization(logs),
                 (QStringList{QStringLiteral("Starting chat synchronization task"),
                              QStringLiteral("No changes detected during synchronization"),
                              QStringLiteral("Chat synchronization completed")}));
        QVERIFY(env.recorded().isEmpty());

        // Another writer added a message and changed the first one.
        ChatPtr other = Chat::fromStored(chat->snapshot(), chat->createdAt(), {});
        Message edited = first;
        edited.content = QStringLiteral("first, edited");
        edited.role = QStringLiteral("user");
        // Set one second before the first message but stored after it, so the merged list is in
        // the right order only if it is sorted by time.
        const Message added = messageAt(chat, "assistant", "from elsewhere", -1);
        other->setMessages({edited, added});
        QVERIFY(ChatStorage::saveChat(*other));

        env.scheduler.advance(1.9);
        manager.synchronizeChat(chat);
        QVERIFY(logs.contains("Skipping synchronization for chat " + chat->id() + " - debounced"));
        // Lets queued work run, so that a synchronization wrongly started in spite of the debounce
        // would get a chance to show itself.
        QCoreApplication::processEvents();
        QCOMPARE(synchronized.size(), 1);
        QCOMPARE(chat->messages().size(), 1);

        // This completes the two seconds since the first run. For a shared id the file's text now
        // wins over memory, which is the normal rule when no reply is in progress.
        env.scheduler.advance(0.1);
        manager.synchronizeChat(chat);
        QVERIFY(synchronized.wait(10000));
        QCOMPARE(chat->messages().size(), 2);
        QCOMPARE(chat->messages().at(0).content, QStringLiteral("from elsewhere"));
        QCOMPARE(chat->messages().at(1).content, QStringLiteral("first, edited"));
        QCOMPARE(lastSynchronization(logs),
                 (QStringList{QStringLiteral("Starting chat synchronization task"),
                              QStringLiteral("Updating existing message: ") + first.idString(),
                              QStringLiteral("Adding new message from storage: ") + added.idString(),
                              QStringLiteral("Posting chat synchronized notification after changes"),
                              QStringLiteral("Chat synchronization completed")}));
        const QList<Notification> posted = env.recorded();
        // Recording covers both completed runs and the debounced call, so a single notification
        // means that only the run with changes posted one.
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userInfo.value("action").toString(), QStringLiteral("synchronized"));
        QCOMPARE(posted.first().userInfo.value("source").toString(), QStringLiteral("FolderManager"));
        QCOMPARE(posted.first().userInfo.value("chatName").toString(), QStringLiteral("c"));
    }

    // While an answer streams into memory its file lags behind; synchronising must not step it back.
    void synchronizationLeavesAnAnswerInProgressAlone()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-sync-live"));
        FolderManager manager;
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        Message answer = messageAt(chat, "assistant", "Thinking...", 0);
        chat->setMessages({answer});
        QVERIFY(ChatStorage::saveChat(*chat));
        // This mark is what protects the answer. Without it the file's "Thinking..." would replace
        // the longer text in memory, as the file's version does in the test above.
        chat->setReplyInProgress(answer.id, true);
        answer.content = QStringLiteral("The answer is");
        chat->replaceMessage(0, answer);
        QSignalSpy synchronized(&manager, &FolderManager::chatSynchronized);
        manager.synchronizeChat(chat);
        QVERIFY(synchronized.wait(10000));
        QCOMPARE(chat->messages().first().content, QStringLiteral("The answer is"));
    }

    // The file is read off the main thread; what memory does meanwhile is newer than the file and stays,
    // and what another writer put in the file still arrives.
    void changesMadeWhileTheFileIsReadAreKept()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-sync-meanwhile"));
        FolderManager manager;
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        const Message first = messageAt(chat, "user", "first", 0);
        const Message second = messageAt(chat, "user", "second", 1);
        chat->setMessages({first, second});
        QVERIFY(ChatStorage::saveChat(*chat));
        ChatPtr other = Chat::fromStored(chat->snapshot(), chat->createdAt(), {});
        const Message third = messageAt(chat, "assistant", "from elsewhere", 2);
        other->setMessages({first, second, third});
        QVERIFY(ChatStorage::saveChat(*other));
        env.flushWrites();

        QSignalSpy synchronized(&manager, &FolderManager::chatSynchronized);
        // The merge needs the event loop, which does not run until the wait below. The removal and
        // the edit therefore always come after the start of the synchronization and before its
        // merge.
        manager.synchronizeChat(chat);
        // Before the file's messages are merged, the person removes one and another is edited.
        QVERIFY(chat->removeMessage(second.id));
        Message edited = first;
        edited.content = QStringLiteral("first, edited here");
        chat->replaceMessage(0, edited);
        QVERIFY(synchronized.wait(10000));
        QStringList contents;
        for (const Message& message : chat->messages())
            contents << message.content;
        // The file still holds the removed message and the old text of the first. Neither may come
        // back, while the third message, known only to the file, must be added.
        QCOMPARE(contents, (QStringList{"first, edited here", "from elsewhere"}));
    }

    void deletingClearsSelectionPopOutAndFile()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-delete"));
        LogCapture logs;
        FolderManager manager;
        ChatPtr chat = *manager.addNewChat(QStringLiteral("x"));
        QCOMPARE(chat->modelName(), QStringLiteral("gpt-4o"));
        // A new chat gets its file immediately but is not listed yet; the synchronizeChat call
        // below puts it in the list, so that the deletion has an entry to remove.
        QVERIFY(manager.allFolder()->chats().isEmpty());
        QVERIFY(QFile::exists(env.chatPath(chat->id())));
        manager.synchronizeChat(chat);
        manager.selectChat(chat);
        manager.setPoppedOutChat(chat);

        manager.deleteChat(chat);
        QVERIFY(!manager.selectedChat());
        QVERIFY(!manager.poppedOutChat());
        QVERIFY(manager.allFolder()->chats().isEmpty());
        QVERIFY(!QFile::exists(env.chatPath(chat->id())));
        QVERIFY(logs.contains("Deleted chat " + chat->id() + " from local storage"));
        // A late save cannot bring it back.
        chat->ensureSaved();
        // Saving a deleted chat reports success but writes nothing, so a caller that still holds
        // the object sees no error and the file stays gone.
        QVERIFY(ChatStorage::saveChat(*chat));
        env.flushWrites();
        QVERIFY(!QFile::exists(env.chatPath(chat->id())));
    }

    void chatNamesReachTheLogOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("normal") << false;
        QTest::newRow("verbose") << true;
    }
    void chatNamesReachTheLogOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        ChatTestEnvironment env(QStringLiteral("chat-folder-names"));
        // Set before the manager exists, so that everything it logs falls under the chosen
        // setting.
        env.defaults.set(DefaultsKeys::verboseLogging, verbose);
        LogCapture logs;
        FolderManager manager;
        ChatPtr chat = *manager.addNewChat(QStringLiteral("Plan the surprise party"));
        manager.selectChat(chat);
        manager.synchronizeChat(chat);
        QVERIFY(logs.contains("Selecting chat: " + chat->id()));
        // The name must be absent in the normal case and present in the verbose one. The id is
        // logged in both, which keeps the normal log usable for tracing a chat.
        QCOMPARE(logs.contains(QStringLiteral("Plan the surprise party")), verbose);
    }

    // A chat's system messages are listed for the model; what they hold, and who saved the chat, reach the
    // log only when verbose logging is on.
    void systemMessagesAndSaversReachTheLogOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("normal") << false;
        QTest::newRow("verbose") << true;
    }
    void systemMessagesAndSaversReachTheLogOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        ChatTestEnvironment env(QStringLiteral("chat-system-log"));
        env.defaults.set(DefaultsKeys::verboseLogging, verbose);
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        Message context = messageAt(chat, "system", "Note context: the surprise party for Dana", 0);
        context.isVisible = false;
        chat->setMessages({context, messageAt(chat, "user", "hello", 1)});
        LogCapture logs;
        const QList<Message> system = chat->logSystemMessages();
        QCOMPARE(system.size(), 1);
        QCOMPARE(system.first().content, context.content);
        QCOMPARE(
            logs.lines().contains(QStringLiteral("[Chat] Found 1 system messages in chat ") + chat->id()),
            verbose);
        // The content is cut after 30 characters, which ends it in the middle of "party", and
        // three dots follow. The whole line is compared, so a different length would fail in the
        // verbose row.
        QCOMPARE(logs.lines().contains(QStringLiteral(
                     "[Chat] System message 0: visible=false, content=Note context: the surprise par...")),
                 verbose);
        QCOMPARE(logs.contains(QStringLiteral("surprise")), verbose);
        QVERIFY(ChatStorage::saveChat(*chat));
        // The call itself is logged in both modes; only the stack line below depends on the
        // verbose setting.
        QVERIFY(logs.contains(QStringLiteral("[ChatStorage.saveChat] Called for chat id: ") + chat->id()));
        QCOMPARE(logs.contains(QStringLiteral("[ChatStorage.saveChat] stack: ")), verbose);
        env.flushWrites();
    }

    // A delete that fails keeps the chat listed, and what was waiting to be written is written after all.
    void aFailedDeleteKeepsTheChatAndItsNewestMessage()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-delete-fails"));
        FolderManager manager;
        ChatPtr chat = *manager.addNewChat(QStringLiteral("kept"));
        // addNewChat does not list the chat, so it is inserted by hand; otherwise there would be
        // no entry for the failed deletion to keep.
        manager.allFolder()->insertChatAtFront(chat);
        env.flushWrites();
        // The chat was read from a file under another name, which cannot be removed (a folder in its place).
        const QString blocker = env.chatsDir() + QStringLiteral("/kept under another name.json");
        // The inner folder makes the blocker a folder that is not empty, which a plain file
        // removal cannot delete.
        QVERIFY(QDir().mkpath(blocker + QStringLiteral("/inside")));
        chat->setSourcePath(blocker);
        // Leaves a save waiting when the deletion begins. If deleting cancelled it and then failed
        // without restoring it, this message would be lost from the file.
        QVERIFY(chat->addMessage(messageAt(chat, "user", "the newest message", 0)));
        manager.deleteChat(chat);
        QVERIFY(!chat->isDeleted());
        QCOMPARE(manager.findChat(chat->id()), chat);
        env.advance(0.5);
        env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->messages.size(), 1);
        QCOMPARE((*stored)->messages.first().content, QStringLiteral("the newest message"));
    }

    // A message said twice stays twice, whichever way the chat is read: listed and opened, read again
    // into memory, or read over it; and nothing is written back.
    void aRepeatedMessageSurvivesEveryRead()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-repeated"));
        ChatPtr chat = Chat::create(QStringLiteral("c"), QStringLiteral("m"), {}, testDate(9));
        // "yes" occurs twice with different ids and times. A read that merged by role and content
        // would leave three messages instead of four.
        chat->setMessages({messageAt(chat, "user", "yes", 0), messageAt(chat, "assistant", "a1", 1),
                           messageAt(chat, "user", "yes", 10), messageAt(chat, "assistant", "a2", 11)});
        QVERIFY(ChatStorage::saveChat(*chat));
        env.flushWrites();
        const QByteArray file = env.readFile(env.chatPath(chat->id()));
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(10000));
        const ChatPtr listed = manager.findChat(chat->id());
        QVERIFY(listed);
        QCOMPARE(listed->messages().size(), 4);
        // The preserving fetch merges the file into the same messages in memory, and the replacing
        // one after it takes the file alone. Neither may drop the repetition.
        listed->fetchMessages(true);
        QCOMPARE(listed->messages().size(), 4);
        listed->fetchMessages(false);
        QCOMPARE(listed->messages().size(), 4);
        env.advance(0.5);
        env.flushWrites();
        QCOMPARE(env.readFile(env.chatPath(chat->id())), file);
    }

    // A rename confirmed just before quitting is in the file at the next start.
    void aSaveDueAtQuitIsWritten()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-quit"));
        writeStoredChats(env, 3);
        // Held by pointer so that the test decides when the manager ends; reset() plays the part
        // of quitting.
        auto manager = std::make_unique<FolderManager>();
        QSignalSpy loaded(manager.get(), &FolderManager::localChatsLoaded);
        manager->start();
        QVERIFY(loaded.wait(10000));
        const ChatPtr chat = manager->allFolder()->chats().first();
        chat->setName(QStringLiteral("renamed just before quitting"));
        // The clock is not advanced after this, so a save that waits for its delay reaches the
        // file only if the end of the manager hands it over.
        chat->ensureSaved();
        manager.reset();
        env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->name, QStringLiteral("renamed just before quitting"));
    }

    // A save that failed gets its last try while the chats' manager ends at quit, when the program is still
    // whole, not after it has ended.
    void aSaveThatFailedIsTriedAgainAtQuit()
    {
        ChatTestEnvironment env(QStringLiteral("chat-folder-quit-retry"));
        auto manager = std::make_unique<FolderManager>();
        ChatPtr chat = Chat::create(QStringLiteral("kept at quit"), QStringLiteral("m"), {}, testDate(9));
        // A folder at the chat's own path makes the write fail. It is removed again before the
        // manager ends, so the last try can succeed.
        QVERIFY(QDir().mkpath(env.chatPath(chat->id()))); // a folder in its file's place
        QVERIFY(!ChatStorage::saveChat(*chat));
        QCOMPARE(ChatFileWriter::shared().failedChats(), std::vector<QString>{chat->id()});
        QVERIFY(QDir(env.chatPath(chat->id())).removeRecursively());
        // No flush follows, so the retry must be complete when the destructor returns. The chat
        // was never given to this manager, so the retry has to cover whatever failed in the shared
        // writer.
        manager.reset();
        QVERIFY(ChatFileWriter::shared().failedChats().empty());
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->name, QStringLiteral("kept at quit"));
    }

    // Signing in again, however soon, lists the stored chats again as new objects, one per chat.
    void signingOutEmptiesTheListAndSigningInBringsItBack_data()
    {
        QTest::addColumn<double>("signedOutFor");
        // Five seconds lie beyond the loader's two-second limit on refreshing, and zero lies
        // within it. Signing in must load the list again in both cases.
        QTest::newRow("five seconds") << 5.0;
        QTest::newRow("at once") << 0.0;
    }
    void signingOutEmptiesTheListAndSigningInBringsItBack()
    {
        QFETCH(double, signedOutFor);
        ChatTestEnvironment env(QStringLiteral("chat-folder-signout"));
        writeStoredChats(env, 3);
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(10000));
        // Holding this pointer keeps the old object alive, so its address cannot be reused and the
        // comparison below truly tells old objects from new ones.
        const ChatPtr before = manager.allFolder()->chats().first();
        manager.selectChat(before);

        env.center.post(ChatNotifications::userDidLogout);
        // Checked without running the event loop, so the list and the selection must be cleared
        // while the notification is being posted.
        QVERIFY(manager.allFolder()->chats().isEmpty());
        QVERIFY(!manager.selectedChat());
        QCOMPARE(manager.folders().size(), 1);

        env.scheduler.advance(signedOutFor);
        env.center.post(ChatNotifications::authenticationCompleted);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(manager.allFolder()->chats().size(), 3);
        QSet<QString> ids;
        for (const ChatPtr& chat : manager.allFolder()->chats()) {
            QVERIFY(chat != before);
            ids.insert(chat->id());
        }
        QCOMPARE(ids.size(), 3);
        // The newest chat is first again, and the lookup by its id must return the new object, not
        // the one from before signing out.
        QCOMPARE(manager.findChat(before->id()), manager.allFolder()->chats().first());
    }
};

// Runs the tests with a QCoreApplication, which gives the signal waits an event loop without
// needing a display.
QTEST_GUILESS_MAIN(ChatDataTest)
#include "tst_chat_data.moc"
