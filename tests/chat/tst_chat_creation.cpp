// Creating chats, converting them to another model, chats bound to notes, and the local context table.
#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "LogCapture.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatData.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatStorage.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "chat/ModelContextService.h"
#include "chat/NoteChatViewModel.h"
#include "defaults/DefaultsKeys.h"

#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// The creation service, wired to a folder manager and a recording chat service.
struct CreationWorld
{
    // The service files chats through the manager, and the manager converts chats through the
    // service, so each is handed the other once both exist.
    explicit CreationWorld(const QString& name)
        : env(name)
        , service(sender)
    {
        service.setFolderManager(&manager);
        service.setWindowOpener(&opener);
        manager.setChatCreation(&service);
    }

    // Creates a chat and waits for the answer on the virtual clock, at most 20 steps of 0.05 s,
    // which is one second. A failed creation and one that never answers both give a null chat, so
    // callers check the pointer first.
    ChatPtr create(const ChatCreationRequest& request)
    {
        std::optional<Result<ChatPtr>> result;
        service.createChat(request, [&](Result<ChatPtr> r) { result = r; });
        for (int i = 0; i < 20 && !result; ++i)
            env.advance(0.05);
        if (!result || !*result)
            return nullptr;
        return **result;
    }

    // Declared first so that the data folder, defaults, notification centre and clock are in place
    // before the manager and the service are built, and are taken down after them. The sender
    // likewise comes before the service that is constructed with it.
    ChatTestEnvironment env;
    FolderManager manager;
    RecordingSender sender;
    RecordingWindowOpener opener;
    ChatCreationService service;
};

// Turns a notification into one line that can be compared, such as "chatChanged created MainApp"
// or "messageUpdated messageAdded 0". Source and index are added when the key is present, not when
// the value is non-zero, so index 0 still shows.
QString describe(const Notification& n)
{
    QString text = n.name + u' ' + n.userInfo.value("action").toString();
    if (n.userInfo.contains("source"))
        text += u' ' + n.userInfo.value("source").toString();
    if (n.userInfo.contains("messageIndex"))
        text += u' ' + QString::number(n.userInfo.value("messageIndex").toInt());
    return text;
}

} // namespace

// A slot ending in _data fills a table, and Qt Test runs the slot of the same name once for each
// row. The tests that touch files name a scratch folder of their own, so the chats of one test do
// not turn up in another.
class ChatCreationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void createsStoresAnnouncesAndThenAsksForTheAnswer()
    {
        CreationWorld world(QStringLiteral("creation-full"));
        world.env.record({ChatNotifications::chatChanged, ChatNotifications::messageUpdated});
        bool returned = false;
        // The answer may be asked for only after the caller has its chat. A QVERIFY that fails in
        // a lambda leaves just the lambda, but the test is still marked as failed.
        world.sender.onSend = [&](const ChatSendRequest&) {
            QVERIFY(returned);
        };
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        request.prompt = QStringLiteral("Explain X");
        request.selectedText = QStringLiteral("abc");
        ChatPtr chat;
        world.service.createChat(request, [&](Result<ChatPtr> r) {
            chat = *r;
            returned = true;
            // The other half of the order: at the moment of the hand-over nothing has been sent
            // yet.
            QVERIFY(world.sender.requests.isEmpty());
        });
        // The send is left for the clock, so time has to pass before a request can be expected.
        world.env.advance(0.2);
        QVERIFY(chat);

        // The prompt gives the chat its name and wins over the "New Chat" of the request.
        QCOMPARE(chat->name(), QStringLiteral("Explain X..."));
        QCOMPARE(chat->messages().size(), 1);
        const Message& first = chat->messages().first();
        QCOMPARE(first.content, QStringLiteral("Explain X\n\nSelected Text:\nabc"));
        QCOMPARE(first.llmType, LLMType::Cloud);
        QVERIFY(first.isVisible);
        world.env.flushWrites();
        QVERIFY(world.env.readFile(world.env.chatPath(chat->id())).contains("Selected Text"));

        QStringList posted;
        for (const Notification& n : world.env.recorded())
            posted.append(describe(n));
        // The order matters as much as the content: the chat is announced as created before any
        // update, and the added message comes last, with its index 0.
        QCOMPARE(posted, QStringList({"chatChanged created MainApp", "chatChanged updated",
                                      "chatChanged updated", "messageUpdated messageAdded 0"}));
        QCOMPARE(world.manager.allFolder()->chats().first(), chat);
        QCOMPARE(world.manager.selectedChat(), chat);

        QCOMPARE(world.sender.requests.size(), 1);
        const ChatSendRequest& sent = world.sender.requests.first();
        // The first message is already in the chat, so the request names it by id and asks for no
        // second one. Without the flag the user's words could appear twice.
        QVERIFY(sent.skipUserMessageCreation);
        QCOMPARE(sent.userMessageId, std::optional<QUuid>(first.id));
        QVERIFY(!sent.useLocalLLM);
        QCOMPARE(sent.content, first.content);
    }

    void namesAndFirstMessages_data()
    {
        // These columns are QVariant so that a row can tell a value that was never set, an invalid
        // variant, from an empty string.
        QTest::addColumn<QVariant>("prompt");
        QTest::addColumn<QVariant>("selected");
        QTest::addColumn<QVariant>("model");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("chatModel");
        QTest::addColumn<bool>("local");
        // An empty prompt still counts as a prompt for the name, which becomes just the three
        // dots, while the message is built from the selection alone.
        QTest::newRow("empty prompt with selection") << QVariant("") << QVariant("abc") << QVariant() << "..."
                                                     << "Process this text:\nabc"
                                                     << "gpt-4o" << false;
        QTest::newRow("short prompt") << QVariant("Hello") << QVariant() << QVariant("llama3") << "Hello..."
                                      << "Hello"
                                      << "llama3" << true;
        QTest::newRow("empty selection counts as none")
            << QVariant("Hi") << QVariant("") << QVariant() << "Hi..."
            << "Hi"
            << "gpt-4o" << false;
        // An empty model name is kept as given and not replaced by the default. The chat then
        // counts as a cloud chat.
        QTest::newRow("empty model name") << QVariant("Q") << QVariant() << QVariant("") << "Q..."
                                          << "Q"
                                          << "" << false;
        // The name keeps 29 letters and the emoji, 30 characters in all. In a QString the emoji
        // takes two units, so a cut after 30 units would leave half of it behind. The message
        // itself is not shortened.
        QTest::newRow("long prompt cut at 30 characters, emoji kept whole")
            << QVariant(QString(29, u'a') + QStringLiteral("😀tail")) << QVariant() << QVariant()
            << QString(29, u'a') + QStringLiteral("😀...") << QString(29, u'a') + QStringLiteral("😀tail")
            << "gpt-4o" << false;
    }
    void namesAndFirstMessages()
    {
        QFETCH(QVariant, prompt);
        QFETCH(QVariant, selected);
        QFETCH(QVariant, model);
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, chatModel);
        QFETCH(bool, local);
        CreationWorld world(QStringLiteral("creation-names"));
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        // An invalid variant leaves the field of the request unset, which is a different case from
        // setting it to an empty string.
        if (prompt.isValid())
            request.prompt = prompt.toString();
        if (selected.isValid())
            request.selectedText = selected.toString();
        if (model.isValid())
            request.modelName = model.toString();
        ChatPtr chat = world.create(request);
        QVERIFY(chat);
        QCOMPARE(chat->name(), name);
        QCOMPARE(chat->modelName(), chatModel);
        QCOMPARE(chat->messages().size(), 1);
        QCOMPARE(chat->messages().first().content, message);
        // The stored message and the request sent must agree on local or cloud, so both are
        // compared with the same flag.
        QCOMPARE(chat->messages().first().llmType, local ? LLMType::Local : LLMType::Cloud);
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(world.sender.requests.first().useLocalLLM, local);
    }

    // A chat named after a prompt carries the prompt's start: the log holds it only with verbose logging on.
    void theChatsNameReachesTheLogOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("verbose logging off") << false;
        QTest::newRow("verbose logging on") << true;
    }

    void theChatsNameReachesTheLogOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        CreationWorld world(QStringLiteral("creation-log"));
        world.env.defaults.set(DefaultsKeys::verboseLogging, verbose);
        LogCapture logs;
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        request.prompt = QStringLiteral("Call the notary about the will");
        ChatPtr chat = world.create(request);
        QVERIFY(chat);
        // The prompt is exactly 30 characters long, so nothing is cut and the dots bring the name
        // to the 33 characters expected in the log below.
        QCOMPARE(chat->name(), QStringLiteral("Call the notary about the will..."));
        QCOMPARE(logs.contains(QStringLiteral("notary")), verbose);
        // With verbose logging off, a name is replaced by its length: "New Chat" becomes "<8
        // characters>". This holds for the requested name too, not just for the one made from the
        // prompt.
        QVERIFY(
            logs.contains(QStringLiteral("ChatCreationService.createChat called - popOut: false, name: ") +
                          (verbose ? QStringLiteral("New Chat") : QStringLiteral("<8 characters>"))));
        QVERIFY(logs.contains(QStringLiteral(", name=") +
                              (verbose ? chat->name() : QStringLiteral("<33 characters>"))));
    }

    void newChatStartsOnTheLocalModelWhenOneIsChosen_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("preferred");
        QTest::addColumn<QString>("localModel");
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("usesLocal");
        // A local start needs both switches. The two other rows turn off one at a time, and each
        // alone is enough to fall back to the cloud model.
        QTest::newRow("local on and preferred") << true << true << "llama3.2:latest"
                                                << "llama3.2:latest" << true;
        QTest::newRow("local on, cloud preferred") << true << false << "llama3.2:latest"
                                                   << "gpt-4o" << false;
        QTest::newRow("local off") << false << true << "llama3.2:latest"
                                   << "gpt-4o" << false;
    }
    void newChatStartsOnTheLocalModelWhenOneIsChosen()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, preferred);
        QFETCH(QString, localModel);
        QFETCH(QString, model);
        QFETCH(bool, usesLocal);
        CreationWorld world(QStringLiteral("creation-default-model"));
        // Set before the chat is created, because the request below names no model and the choice
        // then rests on these settings.
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, enabled);
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, preferred);
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, localModel);
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        const ChatPtr chat = world.create(request);
        QVERIFY(chat);
        QCOMPARE(chat->modelName(), model);
        // The chat's composer starts where the chat does.
        ChatViewModel viewModel(chat, &world.manager, world.sender);
        QCOMPARE(viewModel.isUsingLocalLLM(), usesLocal);
        // On the cloud rows the composer's local model has no bearing on the chat, so it is left
        // unchecked.
        if (usesLocal)
            QCOMPARE(viewModel.selectedLocalModel(), localModel);
    }

    // A chat held with a local model reopens on it, whatever new chats start on; local models switched off
    // still mean the cloud model.
    void aChatHeldWithALocalModelReopensOnIt_data()
    {
        QTest::addColumn<bool>("enabled");
        // An invalid variant stands for a preference that was never written, which is not the same
        // as one set to false.
        QTest::addColumn<QVariant>("preferred");
        QTest::addColumn<QString>("chatModel");
        QTest::addColumn<bool>("usesLocal");
        QTest::newRow("local chat, never chosen") << true << QVariant() << "llama3.2:latest" << true;
        QTest::newRow("local chat, cloud preferred") << true << QVariant(false) << "llama3.2:latest" << true;
        QTest::newRow("local chat, local models off")
            << false << QVariant(true) << "llama3.2:latest" << false;
        QTest::newRow("cloud chat, never chosen") << true << QVariant() << "gpt-4o" << false;
        // The preference works in one direction: it moves a cloud chat to the local model, while
        // the second row shows that preferring the cloud does not move a local chat away from its
        // model.
        QTest::newRow("cloud chat, local preferred") << true << QVariant(true) << "gpt-4o" << true;
    }
    void aChatHeldWithALocalModelReopensOnIt()
    {
        QFETCH(bool, enabled);
        QFETCH(QVariant, preferred);
        QFETCH(QString, chatModel);
        QFETCH(bool, usesLocal);
        CreationWorld world(QStringLiteral("creation-reopen-local"));
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, enabled);
        if (preferred.isValid())
            world.env.defaults.set(DefaultsKeys::preferLocalLLM, preferred.toBool());
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("mistral:7b"));
        // Built directly instead of through the service, so the model is the one in the row and
        // the settings cannot replace it at creation.
        const ChatPtr chat = Chat::create(QStringLiteral("Held"), chatModel, {}, world.env.scheduler.now());
        ChatViewModel viewModel(chat, &world.manager, world.sender);
        QCOMPARE(viewModel.isUsingLocalLLM(), usesLocal);
        // A local chat offers its own model even while local models are off, as in the third row.
        // A cloud chat has none to offer, so the default "mistral:7b" stands in.
        QCOMPARE(viewModel.selectedLocalModel(),
                 chatModel == QLatin1String("gpt-4o") ? QStringLiteral("mistral:7b") : chatModel);
        viewModel.setNewMessage(QStringLiteral("Hello again"));
        // Sends through the composer to prove that the request follows the state shown, not just
        // that the flag reads right.
        viewModel.sendMessage();
        QCOMPARE(world.sender.requests.size(), 1);
        QCOMPARE(world.sender.requests.first().useLocalLLM, usesLocal);
    }

    void chatWithoutTextIsFiledButNotSent()
    {
        CreationWorld world(QStringLiteral("creation-empty"));
        world.env.record({ChatNotifications::chatChanged, ChatNotifications::messageUpdated});
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        ChatPtr chat = world.create(request);
        QVERIFY(chat);
        QVERIFY(chat->messages().isEmpty());
        QCOMPARE(world.manager.selectedChat(), chat);
        QStringList posted;
        for (const Notification& n : world.env.recorded())
            posted.append(describe(n));
        // Compared with a chat that has a prompt, one update and the added message are missing,
        // since there is no first message to store.
        QCOMPARE(posted, QStringList({"chatChanged created MainApp", "chatChanged updated"}));
        // A whole second passes so that a send put off by a short delay would be caught.
        world.env.advance(1);
        QVERIFY(world.sender.requests.isEmpty());
        QVERIFY(QFile::exists(world.env.chatPath(chat->id())));
    }

    // Creating a chat waits for its file: the file is there when the chat is handed over, and it is written
    // once, not flushed to the disk a second time unchanged.
    void aNewChatIsWrittenOnceBeforeItIsHandedOver_data()
    {
        QTest::addColumn<std::optional<QString>>("meetingNoteId");
        QTest::newRow("plain") << std::optional<QString>();
        QTest::newRow("a note's") << std::optional<QString>(QStringLiteral("M1"));
    }
    void aNewChatIsWrittenOnceBeforeItIsHandedOver()
    {
        QFETCH(std::optional<QString>, meetingNoteId);
        CreationWorld world(QStringLiteral("creation-writes"));
        // The hook can be called from the background writer's thread while the test reads the
        // list, so both sides take this lock.
        QMutex mutex;
        QStringList committed;
        ChatStorage::setBeforeCommitHook([&](const QString& path) {
            const QMutexLocker lock(&mutex);
            committed.append(path);
        });
        // The hook is shared by the whole process and refers to locals of this test. The guard
        // removes it on every way out, a failed check included, and is declared after those locals
        // so that it runs before they are gone.
        const auto noHook = qScopeGuard([] { ChatStorage::setBeforeCommitHook({}); });
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        request.associatedMeetingNoteId = meetingNoteId;
        bool fileWhenHanded = false;
        ChatPtr chat;
        world.service.createChat(request, [&](Result<ChatPtr> created) {
            QVERIFY(created);
            chat = *created;
            // Looked up inside the callback, because a check after it could not tell a file
            // written in time from one written a moment later.
            fileWhenHanded = QFile::exists(world.env.chatPath(chat->id()));
        });
        // No clock step comes before this: the creation has answered by the time createChat
        // returns. It also ends the test when the callback reported an error and left the chat
        // null.
        QVERIFY(chat);
        QVERIFY(fileWhenHanded);
        world.env.advance(1);
        // A second write could still be waiting for the clock or the writer, so both are run dry
        // before the commits are counted.
        world.env.flushWrites();
        const QMutexLocker lock(&mutex);
        // Counts this chat's path alone, so commits of other files do not disturb the result.
        QCOMPARE(committed.count(world.env.chatPath(chat->id())), 1);
    }

    void popOutOpensTheWindowBeforeFiling()
    {
        CreationWorld world(QStringLiteral("creation-popout"));
        world.env.record({ChatNotifications::chatChanged});
        // Starts as true so that the test also fails when the window is never opened and the hook
        // never runs.
        bool filedWhenOpened = true;
        world.opener.onOpen = [&](const ChatPtr& chat) {
            filedWhenOpened = world.manager.allFolder()->containsChat(chat->id());
        };
        ChatCreationRequest request;
        request.name = QStringLiteral("New Chat");
        request.popOut = true;
        ChatPtr chat = world.create(request);
        QCOMPARE(world.opener.opened, QList<ChatPtr>{chat});
        QVERIFY(!filedWhenOpened);
        // The source tells the two ways of creating apart: a chat shown in the main window is
        // announced with "MainApp".
        QCOMPARE(world.env.recorded().first().userInfo.value("source").toString(),
                 QStringLiteral("PopOutWindow"));
    }

    void unconfiguredServiceCreatesNothing()
    {
        ChatTestEnvironment env(QStringLiteral("creation-unconfigured"));
        RecordingSender sender;
        // The service gets its sender but no folder manager, which is enough for it to refuse.
        ChatCreationService service(sender);
        std::optional<Result<ChatPtr>> result;
        service.createChat({}, [&](Result<ChatPtr> r) { result = r; });
        // The refusal arrives before createChat returns. The first half checks that there was an
        // answer at all, the second that it is an error.
        QVERIFY(result && !*result);
        QCOMPARE(result->error(), ChatCreationService::serviceNotConfigured());
        // The refusal must come before anything touches the disk, so not even the folder for chats
        // may exist.
        QVERIFY(!QDir(env.chatsDir()).exists());
    }

    // A chat that names no model is moved to a new chat of the cloud model when the cloud is chosen. When
    // that chat cannot be made, the chat held stays shown and the switch still ends and is announced.
    void aSwitchToTheCloudThatCannotMakeItsChatKeepsTheChat()
    {
        ChatTestEnvironment env(QStringLiteral("creation-convert-fails"));
        FolderManager manager; // with no chat creation: the new chat cannot be made
        RecordingSender sender;
        LogCapture logs;
        const ChatPtr chat = Chat::create(QStringLiteral("Held"), QString(), {}, env.scheduler.now());
        ChatViewModel viewModel(chat, &manager, sender);
        env.record({ChatNotifications::modelSelectionChanged});
        viewModel.switchModel(false, std::nullopt);
        env.settle();
        QVERIFY(logs.contains(QStringLiteral("Error converting chat model: ") +
                              ChatCreationService::serviceNotConfigured().message));
        // The view model still points to the same chat object, although its mode has moved to the
        // cloud.
        QCOMPARE(viewModel.chat(), chat);
        QVERIFY(!viewModel.isUsingLocalLLM());
        const QList<Notification> posted = env.recorded();
        // Exactly one announcement: a failed conversion must neither swallow it nor repeat it.
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().userInfo.value("isUsingLocalLLM").toBool(), false);
        QCOMPARE(posted.first().userInfo.value("selectedModel").toString(),
                 env.defaults.get(DefaultsKeys::defaultCloudModel));
    }

    // The new chat holds the whole conversation and the note links; the old one does not linger as a copy.
    void convertingKeepsEveryMessageAndTheNoteLinks()
    {
        CreationWorld world(QStringLiteral("creation-convert"));
        ChatPtr old =
            *world.manager.addNewChat(QStringLiteral("Talk"), QStringLiteral(""), {}, QStringLiteral("M1"));
        const QDateTime t = testDate(10);
        QList<Message> messages;
        // Two of the three texts are equal and all three share one time, so a conversion that
        // dropped repeats by text or by time would lose messages. With the two answers there are
        // five to keep.
        for (const char* text : {"yes", "ok", "yes"})
            messages.append(Message::make(old->id(), "user", text, LLMType::Cloud, t));
        messages.append(Message::make(old->id(), "assistant", "a1", LLMType::Cloud, t.addSecs(1)));
        messages.append(Message::make(old->id(), "assistant", "a2", LLMType::Cloud, t.addSecs(2)));
        old->setMessages(messages);
        // Setting the messages changes the object in memory. The file and the manager are brought
        // up to date as well, so the conversion starts from one consistent state.
        QVERIFY(ChatStorage::saveChat(*old));
        world.manager.synchronizeChat(old);
        world.manager.selectChat(old);

        std::optional<Result<ChatPtr>> result;
        world.manager.convertChatToNewModel(old, QStringLiteral("m2"),
                                            [&](Result<ChatPtr> r) { result = r; });
        // The conversion answers through a callback, so the clock is moved by up to half a second
        // until it has.
        for (int i = 0; i < 10 && !result; ++i)
            world.env.advance(0.05);
        QVERIFY(result && *result);
        ChatPtr fresh = **result;
        QCOMPARE(fresh->modelName(), QStringLiteral("m2"));
        QCOMPARE(fresh->messages().size(), messages.size());
        QCOMPARE(fresh->associatedMeetingNoteId(), std::optional<QString>(QStringLiteral("M1")));
        // The folder must hold the new chat and nothing else, and the selection must have moved
        // along with it.
        QCOMPARE(world.manager.allFolder()->chats(), QList<ChatPtr>{fresh});
        QCOMPARE(world.manager.selectedChat(), fresh);
        // The removal of the old file and the writing of the new one are checked on the disk, so
        // outstanding work is finished first.
        world.env.flushWrites();
        QVERIFY(!QFile::exists(world.env.chatPath(old->id())));
        const auto stored = ChatStorage::readChatFile(fresh->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->messages.size(), messages.size());
        QCOMPARE((*stored)->associatedMeetingNoteId, std::optional<QString>(QStringLiteral("M1")));
    }

    void noteChatIsCreatedShownAndReused()
    {
        CreationWorld world(QStringLiteral("creation-note"));
        LogCapture logs;
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        // The change to a new chat takes 0.2 s. After 0.15 s the chat is there but the panel is
        // still hidden, and 0.2 s later, at 0.35 s, the change is over.
        world.env.advance(0.15);
        ChatPtr chat = model.chat();
        QVERIFY(chat);
        // The name holds the note's title and its id. The lookup tests below rely on the same
        // form.
        QCOMPARE(chat->name(), QStringLiteral("Chat: Plan (N1)"));
        QCOMPARE(chat->associatedMeetingNoteId(), std::optional<QString>(QStringLiteral("N1")));
        world.env.flushWrites();
        QVERIFY(QFile::exists(world.env.chatPath(chat->id())));
        QVERIFY(model.isTransitioning());
        QVERIFY(!model.isPanelVisible());
        world.env.advance(0.2);
        QVERIFY(!model.isTransitioning());
        QVERIFY(model.isPanelVisible());

        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        // Asking again for the note on show is recognised and changes nothing, so the chat stays
        // the same object.
        QVERIFY(logs.contains(QStringLiteral("Already displaying chat for note ID: N1")));
        QCOMPARE(model.chat(), chat);

        // The user deletes the note's chat from the chat list: the panel must not keep answering into it.
        world.manager.deleteChat(chat);
        // The same call as before, but its chat is now deleted, so the shortcut for a note already
        // on show must not apply and a new chat has to be made.
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        world.env.advance(0.3);
        QVERIFY(model.chat());
        QVERIFY(model.chat() != chat);
        QVERIFY(!model.chat()->isDeleted());
    }

    // The chat made for a shown note (the start's first page among them) is shown while its file is still
    // being written. A crash at that moment finds no half file; the person's first words, saved right
    // after, are what the file ends with; a quit right after leaves the whole chat on the disk.
    void aNoteChatIsShownWithoutWaitingForItsFile()
    {
        CreationWorld world(QStringLiteral("creation-note-background"));
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool release = false;
        // Stops the writing thread after the new content is written and before it is put in place.
        // "held" tells the test that this point is reached, "release" lets the thread go on, and
        // both are guarded by the mutex.
        ChatStorage::setBeforeCommitHook([&](const QString&) {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            // Bounded: a creation that waits for its file would otherwise never come back.
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
        });
        const auto letGo = [&] {
            {
                const std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
        };
        // Releases the writer before the hook is removed. If a check failed while the writer was
        // still held, the environment's destructor would wait for it until the 20 s ran out. Being
        // declared after the world, the guard runs first.
        const auto noHook = qScopeGuard([&] {
            letGo();
            ChatStorage::setBeforeCommitHook({});
        });
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        // Read straight after the set-up, with no clock step and no wait for the writer, because
        // the chat has to be shown at once.
        const ChatPtr chat = model.chat();
        QVERIFY(chat);
        {
            std::unique_lock lock(mutex);
            // Waits in real time, since the writer is a real thread that the virtual clock does
            // not move. The condition covers a writer that reached the hook before this line.
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
            QVERIFY(!release);
        }
        // A crash now: nothing of the chat is in place, and the folder reads as it did.
        QVERIFY(!QFile::exists(world.env.chatPath(chat->id())));
        const auto listed = ChatStorage::listChatFiles();
        QVERIFY(listed);
        QVERIFY(listed->chats.isEmpty());
        // The unfinished file must be neither listed as a chat nor reported as a skipped one.
        QVERIFY(listed->skipped.isEmpty());

        chat->appendMessageDirectly(Message::make(chat->id(), QStringLiteral("user"),
                                                  QStringLiteral("first words"), LLMType::Cloud,
                                                  world.env.scheduler.now()));
        // Handed over while the first write is still held back. Once both are through, the file
        // must hold this later state and not the empty chat.
        ChatStorage::saveChatLater(*chat);
        letGo();
        world.env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->messages.size(), 1);
        QCOMPARE((*stored)->messages.first().content, QStringLiteral("first words"));
        QCOMPARE((*stored)->associatedMeetingNoteId, std::optional<QString>(QStringLiteral("N1")));
    }

    void aNoteChatMadeRightBeforeQuitIsOnTheDisk()
    {
        ChatTestEnvironment env(QStringLiteral("creation-note-quit"));
        // The id is kept outside the inner block, because the chat's owners are destroyed at its
        // end, as they are on a quit.
        QString id;
        {
            RecordingSender sender;
            FolderManager manager;
            ChatCreationService service(sender);
            service.setFolderManager(&manager);
            manager.setChatCreation(&service);
            NoteChatViewModel model(&service);
            model.setFolderManager(&manager);
            model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
            QVERIFY(model.chat());
            id = model.chat()->id();
        }
        // Nothing is flushed or waited for here, and the environment, whose destructor waits for
        // the writer, is still alive. The file has to be readable without such help.
        const auto stored = ChatStorage::readChatFile(id);
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->name, QStringLiteral("Chat: Plan (N1)"));
        QCOMPARE((*stored)->associatedMeetingNoteId, std::optional<QString>(QStringLiteral("N1")));
    }

    // A note page shown before the stored chats are listed (at start, and again when signing out and in with
    // the note on screen) finds the note's chat once they are, instead of making a second, empty one.
    void aNoteShownBeforeTheChatsAreListedFindsItsChat()
    {
        CreationWorld world(QStringLiteral("creation-note-early"));
        ChatCreationRequest request;
        request.name = QStringLiteral("Chat: Plan (N1)");
        request.associatedMeetingNoteId = QStringLiteral("N1");
        const ChatPtr earlier = world.create(request);
        QVERIFY(earlier);
        const QString id = earlier->id();
        world.env.flushWrites();
        // Counts the chat files on the disk, which shows a second chat for the note even if no
        // list mentions it.
        const auto chatFiles = [&world] {
            return QDir(world.env.chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
        };
        QCOMPARE(chatFiles().size(), 1);

        // The next session: the note page comes up while the chats are still being listed.
        FolderManager manager;
        ChatCreationService creation(world.sender);
        creation.setFolderManager(&manager);
        manager.setChatCreation(&creation);
        NoteChatViewModel model(&creation);
        model.setFolderManager(&manager);
        // Set up before start() so that the signal cannot be missed.
        QSignalSpy listed(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        // The listing is waited for in real time. The clock is moved afterwards for the work the
        // model does once the list is in.
        QVERIFY(listed.wait(10000));
        world.env.advance(0.5);
        QVERIFY(model.chat());
        QCOMPARE(model.chat()->id(), id);

        // Signing out and showing the note again repeats the early case. The spy then waits for a
        // further listing, the one that follows signing in.
        world.env.center.post(ChatNotifications::userDidLogout);
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        world.env.advance(0.5);
        world.env.center.post(ChatNotifications::authenticationCompleted);
        QVERIFY(listed.wait(10000));
        world.env.advance(0.5);
        QVERIFY(model.chat());
        QCOMPARE(model.chat()->id(), id);
        // The object listed since signing in, not the one from before.
        QCOMPARE(manager.findChat(id), model.chat());
        world.env.flushWrites();
        QCOMPARE(chatFiles().size(), 1);
    }

    void refreshRequestForcesOnlyWithARealBoolean_data()
    {
        QTest::addColumn<QVariant>("force");
        QTest::addColumn<bool>("forced");
        QTest::newRow("Boolean true") << QVariant(true) << true;
        // The text "true" would turn into true if it were simply converted, so this row shows that
        // the type is checked as well as the value.
        QTest::newRow("string true") << QVariant(QStringLiteral("true")) << false;
    }
    // A forced refresh of the shown note's chat passes through no chat at all (the page shows its
    // placeholder) before the new one: the deleted chat is never shown again.
    void refreshRequestForcesOnlyWithARealBoolean()
    {
        QFETCH(QVariant, force);
        QFETCH(bool, forced);
        CreationWorld world(QStringLiteral("creation-note-refresh"));
        LogCapture logs;
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        world.env.advance(0.5);
        ChatPtr first = model.chat();
        QVERIFY(first);
        // Collects the chat on show at every change. It is connected after the first set-up, so it
        // holds what the refresh causes and nothing earlier.
        QList<ChatPtr> shown;
        connect(&model, &NoteChatViewModel::chatChanged, this, [&] { shown << model.chat(); });
        // The panel deletes the old chat before it asks for a new one.
        world.manager.deleteChat(first);
        world.env.center.post(ChatNotifications::noteChatRefreshNeeded,
                              {{"noteId", "N1"}, {"noteTitle", "Plan"}, {"forceNewChat", force}});
        world.env.advance(0.5);
        QCOMPARE(logs.contains(QStringLiteral("Forcing creation of new chat for note ID: N1")), forced);
        // Forced, the list is no chat and then the new one. Not forced, the new chat comes
        // directly: the old one is deleted, so a new one is needed in both rows.
        QCOMPARE(shown.size(), forced ? 2 : 1);
        if (forced)
            QCOMPARE(shown.first(), ChatPtr());
        QCOMPARE(shown.last(), model.chat());
        QVERIFY(model.chat());
        QVERIFY(model.chat() != first);
        // A different object is not enough, as the deleted chat could have been loaded again under
        // its old id.
        QVERIFY(model.chat()->id() != first->id());
        QCOMPARE(model.chat()->name(), QStringLiteral("Chat: Plan (N1)"));
    }

    // Two notes shown within the 0.2 s of the first one's change: the last one's chat stays, and the
    // panel ends shown and no longer changing.
    void twoSetUpsWithinAChangeEndWithTheLastChat()
    {
        CreationWorld world(QStringLiteral("creation-note-twice"));
        QHash<QString, ChatPtr> chats;
        // Both chats exist before the model does, so the set-ups below find them and the test is
        // about the timing of the change alone.
        for (const QString& note : {QStringLiteral("N1"), QStringLiteral("N2")}) {
            ChatCreationRequest request;
            request.name = QStringLiteral("Chat: Plan (%1)").arg(note);
            request.associatedMeetingNoteId = note;
            chats.insert(note, world.create(request));
            QVERIFY(chats.value(note));
        }
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        model.setupChatForNote(QStringLiteral("N1"), QStringLiteral("Plan"), false);
        QCOMPARE(model.chat(), chats.value(QStringLiteral("N1")));
        // Half of the first change has passed when the second note arrives.
        world.env.advance(0.1);
        model.setupChatForNote(QStringLiteral("N2"), QStringLiteral("Plan"), false);
        QCOMPARE(model.chat(), chats.value(QStringLiteral("N2")));
        QVERIFY(model.isTransitioning());
        // The first change would have ended 0.1 s into this step and the second ends with it. A
        // leftover step of the first must not bring back N1 or leave the panel hidden.
        world.env.advance(0.2);
        QCOMPARE(model.chat(), chats.value(QStringLiteral("N2")));
        QCOMPARE(model.currentNoteId(), std::optional<QString>(QStringLiteral("N2")));
        QVERIFY(!model.isTransitioning());
        QVERIFY(model.isPanelVisible());
    }

    void refreshRequestWithoutNoteIdIsIgnored()
    {
        CreationWorld world(QStringLiteral("creation-note-refresh-bad"));
        LogCapture logs;
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        // The id is a number here, not a string, and is treated like a missing one: the request is
        // logged and no chat is made.
        world.env.center.post(ChatNotifications::noteChatRefreshNeeded,
                              {{"noteId", 7}, {"noteTitle", "Plan"}});
        world.env.advance(0.5);
        QVERIFY(logs.contains(QStringLiteral("Error: No noteId in noteChatRefreshNeeded notification")));
        QVERIFY(!model.chat());
    }

    void linkedChatWinsOverChatsThatMerelyMentionTheNote()
    {
        CreationWorld world(QStringLiteral("creation-note-find"));
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        ChatPtr mention = *world.manager.addNewChat(QStringLiteral("About N1 and more"));
        ChatPtr linked = *world.manager.addNewChat(QStringLiteral("Renamed"), {}, {}, QStringLiteral("N1"));
        // The list is replaced so that just these two compete, and the mere mention is put first.
        // The linked chat must win by its link, not by its place.
        world.manager.allFolder()->setChats({mention, linked});
        QCOMPARE(model.findExistingChat(QStringLiteral("N1")), linked);

        ChatPtr legacy = *world.manager.addNewChat(QStringLiteral("Old"));
        // This chat has neither a link nor a telling name. It is found by the system message that
        // names the note, which works because its messages are in memory.
        legacy->setMessages(
            {Message::make(legacy->id(), "system", "Note context: N7", LLMType::Local, testDate(1))});
        world.manager.allFolder()->setChats({legacy});
        QCOMPARE(model.findExistingChat(QStringLiteral("N7")), legacy);
        QVERIFY(!model.findExistingChat(QStringLiteral("N9")));

        // A chat named for the note comes before one whose name merely holds the note's id; without it, that
        // one is taken.
        ChatPtr loose = *world.manager.addNewChat(QStringLiteral("About N5 and more"));
        ChatPtr named = *world.manager.addNewChat(QStringLiteral("Chat: Plan (N5)"));
        // Again the weaker match is put first, so taking the first name that holds the id would
        // give the wrong chat.
        world.manager.allFolder()->setChats({loose, named});
        QCOMPARE(model.findExistingChat(QStringLiteral("N5")), named);
        world.manager.allFolder()->setChats({loose});
        QCOMPARE(model.findExistingChat(QStringLiteral("N5")), loose);
    }

    // A note's chat is looked up in what the chats index lists and what is in memory: no chat file is read
    // on the way, so the window does not wait on thousands of them for each new note.
    void noteChatLookupReadsNoChatFile()
    {
        CreationWorld world(QStringLiteral("creation-note-lookup"));
        // Writes a chat file directly, past the manager, so that the chat is known only through
        // the listing and its messages are not in memory.
        const auto store = [&world](const QString& name, const QString& system) {
            ChatData data;
            data.id = uuidString(QUuid::createUuid());
            data.name = name;
            data.modelName = QStringLiteral("m");
            data.createdAt = testDate(0);
            data.messages.append(
                Message::make(data.id, QStringLiteral("system"), system, LLMType::Local, testDate(0)));
            world.env.writeFile(world.env.chatPath(data.id), data.encode());
            return data.id;
        };
        const QString mentioning = store(QStringLiteral("Old"), QStringLiteral("Note context: N5"));
        const QString named = store(QStringLiteral("Chat: Plan (N6)"), QStringLiteral("Note context: N6"));
        QSignalSpy loaded(&world.manager, &FolderManager::localChatsLoaded);
        world.manager.start();
        QVERIFY(loaded.wait(10000));
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);

        QCOMPARE(model.findExistingChat(QStringLiteral("N6")), world.manager.findChat(named));
        // The file does mention N5, but in a message that has not been loaded. The lookup must
        // come back empty instead of opening files to find it.
        QVERIFY(!model.findExistingChat(QStringLiteral("N5")));
        // The proof that nothing was read: both chats are still without their messages after the
        // two lookups.
        QVERIFY(!world.manager.findChat(mentioning)->messagesLoaded());
        QVERIFY(!world.manager.findChat(named)->messagesLoaded());
    }

    void meetingNoteGuardRefusesDeletedNotes()
    {
        CreationWorld world(QStringLiteral("creation-note-guard"));
        FakeMeetingNotes notes;
        notes.notes = {QStringLiteral("M1")};
        // The note is in both sets, so its existence alone must not let a chat through while it is
        // being deleted.
        notes.deleting = {QStringLiteral("M1")};
        NoteChatViewModel model(&world.service);
        model.setFolderManager(&world.manager);
        model.setMeetingNoteDirectory(&notes);
        model.setupChatForNote(QStringLiteral("M1"), QStringLiteral("Standup"), false);
        // Time passes before the check, so a chat created with a delay would be noticed.
        world.env.advance(0.5);
        QVERIFY(!model.chat());
        QVERIFY(model.error());
        QCOMPARE(model.error()->code, int(NoteChatError::noteGone));
        QCOMPARE(model.error()->message,
                 QStringLiteral("Cannot create chat: note is being deleted or no longer exists."));

        // Without a folder manager the set-up fails at once: the error is there with no clock step
        // in between.
        NoteChatViewModel detached(&world.service);
        detached.setupChatForNote(QStringLiteral("M1"), QStringLiteral("Standup"), false);
        QCOMPARE(detached.error()->code, int(NoteChatError::folderManagerNotSet));
    }

    void contextTable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<QStringList>("lines");
        // The model name is empty, so the expected line has two spaces where the name would stand.
        QTest::newRow("utility, no name")
            << int(MessageMode::Utility) << "" << 10000
            << QStringList{"Setting max tokens for  in utility mode", "Using 10K tokens for utility mode"};
        QTest::newRow("chat, unknown model")
            << int(MessageMode::Chat) << "no-such-model" << 120000
            << QStringList{"Setting max tokens for no-such-model in chat mode",
                           "Using 120K tokens for chat mode"};
    }
    void contextTable()
    {
        QFETCH(int, mode);
        QFETCH(QString, model);
        QFETCH(int, tokens);
        QFETCH(QStringList, lines);
        LogCapture logs;
        // Token limit and log lines are checked together, and the lines must match exactly, so an
        // additional line fails the row.
        QCOMPARE(ModelContextService::getMaxTokens(MessageMode(mode), model), tokens);
        QCOMPARE(logs.lines(), lines);
        // Asks a second time to show that the answer stays the same. The log was compared before
        // this call, so what the repeat writes is not checked.
        QCOMPARE(ModelContextService::getMaxTokens(MessageMode(mode), model), tokens);
    }
};

// Runs the tests with a QCoreApplication and no GUI. The event loop is still needed, for settling
// queued work and for the signal spies.
QTEST_GUILESS_MAIN(ChatCreationTest)
#include "tst_chat_creation.moc"
