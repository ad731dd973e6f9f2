// Chat turns through the application's own connection of the chat engine to its back ends: local answers from
// the fake model-server program (a real server process and real `run` child processes), cloud answers from a
// loopback account service streaming chat-completion events, authorised by the token store.
#include "ChatEngineFixture.h"
#include "TestServices.h"

#include "chat/ChatViewModel.h"
#include "chat/LocalLLMChatService.h"
#include "llm/LiteLLMService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <algorithm>

namespace {

// Takes the place of real chat windows: a pop-out is noted in a list that a test can compare.
// Nothing here empties that list, so it holds the pop-outs of the whole run, oldest first, and an
// index into it depends on which tests ran before.
class RecordingOpener : public ChatWindowOpener
{
public:
    void openChatWindow(const ChatPtr& chat) override { opened.append(chat); }
    QList<ChatPtr> opened;
};

// What one send shows in its chat, and how the send ended towards its caller.
struct Turn
{
    // Holds the assistant's text as it stood at successive updates, not the pieces that were
    // added, so the last entry is the newest full text.
    QStringList shown;
    // Empty until the send's completion callback has run, which lets a test tell "not reported
    // yet" from a reported outcome.
    std::optional<ChatSendOutcome> outcome;
};

} // namespace

// The tests share one engine, one fake server and one account service, so runs, requests, tokens
// and the model listing carry over from one test to the next. A test that counts something must
// first clear the record or note the count. Two kinds of time are in play: pump() waits for
// processes and replies, while env->scheduler moves only when a test advances it.
class ChatWireTest : public QObject, protected ChatEngineFixture
{
    Q_OBJECT

    RecordingOpener opener;

    // Scripts the fake with llama3:latest as the one installed model, so a chat for qwen2.5:3b
    // meets a missing model. An empty run object leaves the fake to give its default answer.
    void scriptRun(const QJsonObject& run)
    {
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                         {QStringLiteral("run"), run}});
    }

    ChatPtr newChat(const QString& model)
    {
        // The chat is dated by the scheduler the tests advance, not by the system clock, so its
        // time agrees with what the engine sees.
        return Chat::create(QStringLiteral("Chat"), model, {}, env->scheduler.now());
    }

    // Returns as soon as the send is handed over; the Turn fills in later, while the caller pumps.
    // Both callbacks hold the shared pointer by value, so the Turn stays alive even when a caller
    // drops the return value.
    std::shared_ptr<Turn> send(const ChatPtr& chat, const QString& text, bool local)
    {
        auto turn = std::make_shared<Turn>();
        ChatSendRequest request;
        request.content = text;
        request.chat = chat;
        request.useLocalLLM = local;
        // A local send names kModel whatever model the chat was made with. A cloud send leaves
        // modelName unset, and the cloud test then finds the chat's own gpt-4o in the request
        // body.
        if (local)
            request.modelName = kModel;
        else
            request.context = QVariantMap(); // the cloud answers sends with context only
        // Updates for messages of other roles are left out; otherwise shown.last() could be the
        // user's own text.
        request.onMessageUpdate = [turn](const Message& message) {
            if (message.role == QLatin1String("assistant"))
                turn->shown.append(message.content);
        };
        service->send(request, [turn](ChatSendOutcome outcome) { turn->outcome = outcome; });
        return turn;
    }

    // Tells whether a turn has ended, by an answer or by an error, since errors are also written
    // as the assistant's message. The role alone is not enough, because a reply still being
    // streamed is already the last message. A chat that already ends in a finished answer passes
    // too, so this marks the end of a new turn only once that turn has added its messages.
    static bool answered(const ChatPtr& chat)
    {
        if (chat->messages().isEmpty())
            return false;
        const Message& last = chat->messages().last();
        return last.role == QLatin1String("assistant") && !chat->isReplyInProgress(last.id);
    }
    // Needs a chat with at least one message, as last() may not be called on an empty list.
    // Callers wait for answered() first or have checked the chat in another way.
    static QString answer(const ChatPtr& chat) { return chat->messages().last().content; }
    // Gives the conversation as "role:content" strings, such as "user:Say hello again", the form
    // used in the data rows below. Placeholders are skipped, so a reply that has no text yet does
    // not count as a message.
    static QStringList contentsOf(const ChatPtr& chat)
    {
        QStringList contents;
        for (const Message& message : chat->messages()) {
            if (!message.isPlaceholder())
                contents.append(message.role + u':' + message.content);
        }
        return contents;
    }

    // Returns the last message in the chat's file, whatever its role, or an empty string if the
    // file cannot be read, holds no chat or has no messages. A missing save therefore shows up as
    // a failed comparison in the caller.
    QString storedAnswer(const ChatPtr& chat)
    {
        env->advance(0.2); // a save follows its change by a tenth of a second
        // The order matters: advancing the clock makes the delayed save due, and the flush then
        // brings it to disk before the file is read.
        env->flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        if (!stored || !*stored || (*stored)->messages.isEmpty())
            return {};
        return (*stored)->messages.last().content;
    }

private Q_SLOTS:
    // Qt Test calls this once before the first test and cleanupTestCase once after the last, so
    // the engine is not rebuilt between tests or data rows.
    void initTestCase() { QVERIFY(setUpEngine(QStringLiteral("chatwire"), opener)); }

    void cleanupTestCase() { tearDownEngine(); }

    void localAnswerIsStreamedIntoTheChatAndStored()
    {
        const QStringList chunks{QStringLiteral("Hello! Here is the first part of a streamed answer, "),
                                 QStringLiteral("then a second part, "), QStringLiteral("and the end.")};
        const QString full = chunks.join(QString());
        // The chunks are paced so that the chat can show the first one before the last has been
        // written. Without a pause the whole text might arrive in one update, and the check for a
        // partial answer would fail.
        scriptRun({{QStringLiteral("chunks"), QJsonArray::fromStringList(chunks)},
                   {QStringLiteral("paceUs"), 400000}});
        const ChatPtr chat = newChat(kModel);
        const std::shared_ptr<Turn> turn = send(chat, QStringLiteral("Hi"), true);
        QVERIFY(pump([&] { return answered(chat); }));

        // Started is the outcome of the send itself and says nothing about how the answer ended;
        // that is read from the chat.
        QCOMPARE(turn->outcome, std::optional(ChatSendOutcome::Started));
        QCOMPARE(answer(chat), full);
        QCOMPARE(storedAnswer(chat), full);
        // The answer grew in the chat before it was complete.
        QVERIFY(!turn->shown.isEmpty());
        QCOMPARE(turn->shown.last(), full);
        // Looks for an update that holds the first chunk but not yet the whole text. "Hello! Here
        // is the first part of a streamed answer," on its own qualifies; a single update with the
        // full answer does not. The chunk is trimmed because a partial answer may be shown without
        // its trailing space.
        QVERIFY2(
            std::any_of(turn->shown.cbegin(), turn->shown.cend(),
                        [&](const QString& s) { return s.startsWith(chunks[0].trimmed()) && s != full; }),
            qPrintable(turn->shown.join(QStringLiteral(" | "))));

        // The conversation reached the model on standard input, the model's name after "--".
        const QJsonObject run = fake->runs(QStringLiteral("run")).last();
        // By the usual command-line convention "--" ends the options, so a model name that starts
        // with a dash would not be taken for one. The whole array is compared, so an extra
        // argument fails the test too.
        QCOMPARE(run.value(QLatin1String("args")).toArray(),
                 (QJsonArray{QStringLiteral("run"), QStringLiteral("--"), kModel}));
        // Only the end of the prompt is compared, which leaves open what precedes the
        // conversation. The text stops at "Assistant:" so that the model continues with the reply.
        QVERIFY(
            run.value(QLatin1String("stdin")).toString().endsWith(QStringLiteral("User: Hi\n\nAssistant:")));
    }

    void newPoppedOutChatIsFiledOpenedAndAnswered()
    {
        scriptRun({});
        ChatCreationRequest request;
        request.name = QStringLiteral("New chat");
        request.modelName = kModel;
        request.prompt = QStringLiteral("Summarise this");
        request.popOut = true;
        // Two layers: the optional says whether the callback has run, the Result inside says
        // whether the chat could be made. Hence the two has_value() checks before the double
        // dereference.
        std::optional<Result<ChatPtr>> created;
        creation->createChat(request, [&](Result<ChatPtr> chat) { created = chat; });
        QVERIFY(pump([&] { return created.has_value(); }));
        QVERIFY(created->has_value());
        const ChatPtr chat = **created;
        // value(0) gives a null pointer when no window was asked for, so that case fails as a
        // comparison instead of reading past the end of the list.
        QCOMPARE(opener.opened.value(0), chat);
        QCOMPARE(folders->findChat(chat->id()), chat);
        // The test sends nothing itself: the prompt in the creation request is what starts this
        // turn, and its answer arrives after the creation callback.
        QVERIFY(pump([&] { return answered(chat); }));
        // The fake's default answer counts the prompt it was given.
        QVERIFY2(answer(chat).startsWith(QStringLiteral("Hello! I read ")), qPrintable(answer(chat)));
    }

    void stoppingALocalAnswerEndsItsProcess()
    {
        // After its one chunk the fake holds for 60000 ms, so the process is sure to be still
        // running when the test stops it.
        scriptRun({{QStringLiteral("chunks"),
                    QJsonArray{QStringLiteral("Hello! I have begun a long answer that goes on and on.")}},
                   {QStringLiteral("holdMs"), 60000}});
        const ChatPtr chat = newChat(kModel);
        const std::shared_ptr<Turn> turn = send(chat, QStringLiteral("Tell me everything"), true);
        // Waits until part of the answer is in the chat, so that the stop hits a run in mid-answer
        // and not one that is still starting.
        QVERIFY(pump([&] {
            return !turn->shown.isEmpty() && turn->shown.last().startsWith(QStringLiteral("Hello!"));
        }));
        // Shows that the count does see this process; without it, the zero expected after the stop
        // would prove little.
        QCOMPARE(runningInferences(), 1);

        service->cancelLocalAnswer(chat->id());
        QVERIFY(pump([&] { return answered(chat); }, 10000));
        QCOMPARE(answer(chat), QStringLiteral("Error: The model was interrupted. Please try again."));
        // Checked without a further wait: once the reply has ended, its process must already be
        // gone.
        QCOMPARE(runningInferences(), 0);
        QCOMPARE(storedAnswer(chat), answer(chat));
    }

    // The run column is the fake's script, timesOut tells the test to advance the clock past the
    // limit, and shown is the final text, expected both in the chat and in its file.
    void failedRunsEndAsErrorsInTheChat_data()
    {
        QTest::addColumn<QJsonObject>("run");
        QTest::addColumn<bool>("timesOut");
        QTest::addColumn<QString>("shown");
        // With no output before the failure, the program's own error text is shown, without its
        // line break and with the exit status: "the model runner stopped\n" and 1 become "the
        // model runner stopped (status: 1)".
        QTest::newRow("exit status") << QJsonObject{{QStringLiteral("chunks"), QJsonArray()},
                                                    {QStringLiteral("exitCode"), 1},
                                                    {QStringLiteral("stderr"),
                                                     QStringLiteral("the model runner stopped\n")}}
                                     << false << "Error: the model runner stopped (status: 1)";
        // The exit status is 1 again, but some text had been written, so the chat gets the general
        // message and the word "killed" from standard error does not appear.
        QTest::newRow("failure after part of the answer")
            << QJsonObject{{QStringLiteral("chunks"),
                            QJsonArray{QStringLiteral("Hello! This much was written before it broke down.")}},
                           {QStringLiteral("exitCode"), 1},
                           {QStringLiteral("stderr"), QStringLiteral("killed\n")}}
            << false << "Error: The model stopped before finishing its answer.";
        QTest::newRow("time limit") << QJsonObject{{QStringLiteral("chunks"),
                                                    QJsonArray{QStringLiteral("Hm")}},
                                                   {QStringLiteral("holdMs"), 60000}}
                                    << true
                                    << "Error: Inference timed out after 120 seconds. Please try again.";
        // Expects the same text as the row above: on a timeout it makes no difference how much of
        // the answer had been written.
        QTest::newRow("time limit after part of the answer")
            << QJsonObject{{QStringLiteral("chunks"),
                            QJsonArray{QStringLiteral("Hello! A slow answer has only just begun")}},
                           {QStringLiteral("holdMs"), 60000}}
            << true << "Error: Inference timed out after 120 seconds. Please try again.";
    }
    void failedRunsEndAsErrorsInTheChat()
    {
        QFETCH(QJsonObject, run);
        QFETCH(bool, timesOut);
        QFETCH(QString, shown);
        scriptRun(run);
        // Earlier tests and rows leave their runs in the fake's record, so this row's run is
        // recognised by the count growing, not by a fixed number.
        const qsizetype runsBefore = fake->runs(QStringLiteral("run")).size();
        const int heldBefore = fake->count(QStringLiteral("held"));
        const ChatPtr chat = newChat(kModel);
        send(chat, QStringLiteral("Hi"), true);
        if (timesOut) {
            // The clock may move only after the run has begun. Advanced sooner, the time would
            // pass before the run's limit had started to count, and the timeout would not come.
            QVERIFY(pump([&] { return fake->runs(QStringLiteral("run")).size() > runsBefore; }));
            // The program has written what it had and holds.
            QVERIFY(pump([&] { return fake->count(QStringLiteral("held")) > heldBefore; }));
            // Rules out that the turn had already ended by itself, so the error that follows is
            // due to the time limit.
            QVERIFY(!answered(chat));
            // Moves the scheduler's clock over the whole limit at once, so the test does not wait
            // out the two minutes named in the message.
            env->scheduler.advance(ModelInference::defaultTimeLimit);
        }
        QVERIFY(pump([&] { return answered(chat); }));
        QCOMPARE(answer(chat), shown);
        QCOMPARE(storedAnswer(chat), shown);
        QCOMPARE(runningInferences(), 0);
    }

    // A message for a model that is not installed downloads nothing. From a chat's composer the send is
    // refused: the text stays in the box, nothing is stored, and the view hears that the model is missing.
    // A chat made with its first prompt (the text panel, a new chat) says so in its answer.
    void aMessageForAMissingModelDownloadsNothing_data()
    {
        QTest::addColumn<bool>("fromComposer");
        QTest::newRow("a chat's composer") << true;
        QTest::newRow("a chat made with its first prompt") << false;
    }
    void aMessageForAMissingModelDownloadsNothing()
    {
        QFETCH(bool, fromComposer);
        scriptRun({});
        // Both records are emptied because the checks at the end expect no pull and no request,
        // and traces of earlier tests would fail them.
        fake->clearRuns();
        account.clearRequests();
        const QString missing = QStringLiteral("qwen2.5:3b");
        const QString question = QStringLiteral("Say hello again");
        ChatPtr chat;
        if (fromComposer) {
            chat = newChat(missing);
            ChatViewModel model(chat, nullptr, *service, wiring->localChats().modelLoader());
            // A precondition: the installed-model check belongs to local answers, so the view must
            // have chosen the local model for this chat.
            QVERIFY(model.isUsingLocalLLM());
            // A spy records signals from its construction onwards, so it has to exist before
            // sendMessage().
            QSignalSpy notInstalled(&model, &ChatViewModel::modelNotInstalled);
            model.setNewMessage(question);
            model.sendMessage();
            QVERIFY(pump([&] { return !notInstalled.isEmpty(); }));
            // The first first() picks the first emission, the second its first argument, which is
            // the name of the missing model.
            QCOMPARE(notInstalled.first().first().toString(), missing);
            QCOMPARE(model.newMessage(), question);
            QVERIFY(!service->isProcessing(chat->id()));
            QVERIFY(chat->messages().isEmpty());
        } else {
            ChatCreationRequest request;
            request.name = QStringLiteral("New chat");
            request.modelName = missing;
            request.prompt = question;
            std::optional<Result<ChatPtr>> created;
            creation->createChat(request, [&](Result<ChatPtr> made) { created = made; });
            QVERIFY(pump([&] { return created.has_value(); }));
            // Creating the chat succeeds although its model is missing; the problem appears
            // afterwards, as the answer to the prompt.
            QVERIFY(created->has_value());
            chat = **created;
            QVERIFY(pump([&] { return answered(chat); }));
            const QString said =
                QStringLiteral("Error: qwen2.5:3b is not installed. Choose another model in the "
                               "model menu, or download it in Settings.");
            QCOMPARE(answer(chat), said);
            QCOMPARE(storedAnswer(chat), said);
        }
        // Time for a download to show itself, had one begun.
        (void)pump([] { return false; }, 500);
        // A download is looked for in three places: a pull run by the fake program, a request to
        // the account service, and the downloader's own state.
        QVERIFY(fake->runs(QStringLiteral("pull")).isEmpty());
        QVERIFY(account.requests(QStringLiteral("/zen")).isEmpty());
        QVERIFY(!downloader->isDownloading());
        if (fromComposer) {
            env->flushWrites();
            const auto stored = ChatStorage::readChatFile(chat->id());
            QVERIFY(!stored || !*stored || (*stored)->messages.isEmpty());
        }
    }

    // A question sent while the model server lists its models slowly is never lost: it stays in the box
    // while the check runs, its view may close, or Talvo quit, before the server answers.
    void aQuestionIsKeptWhileItsModelIsChecked_data()
    {
        const QString question = QStringLiteral("Say hello again");
        const QString missing = QStringLiteral("qwen2.5:3b");
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("chat");
        // When the view stays, the chat is expected to remain empty, since the question is still
        // in the box. In the other rows the box is gone, so the question must be in the chat,
        // followed by its answer or by a note saying why it was not sent.
        QTest::newRow("the view stays, the model is missing") << "stays" << missing << QStringList{};
        QTest::newRow("the view closes, the model is missing")
            << "closes" << missing
            << QStringList{
                   "user:" + question,
                   "system:⚠️ The message above was not sent: qwen2.5:3b is not installed. Choose "
                   "another model, or download it in Settings, and send it again."};
        QTest::newRow("the view closes, the model is installed")
            << "closes" << kModel << QStringList{"user:" + question, "assistant:Hello there"};
        QTest::newRow("Talvo quits") << "quits" << kModel
                                     << QStringList{
                                            "user:" + question,
                                            "system:⚠️ The message above was not sent: Talvo quit "
                                            "while it checked the model. Send it again."};
    }
    void aQuestionIsKeptWhileItsModelIsChecked()
    {
        QFETCH(QString, road);
        QFETCH(QString, model);
        QFETCH(QStringList, chat);
        const QString question = QStringLiteral("Say hello again");
        // The held listing opens a gap between the server being asked and its reply. The checks on
        // the waiting question, and the closing or quitting, have to happen inside that gap.
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                         {QStringLiteral("list"), QJsonObject{{QStringLiteral("holdMs"), 1500}}},
                         {QStringLiteral("run"), QJsonObject{{QStringLiteral("chunks"),
                                                              QJsonArray{QStringLiteral("Hello there")}}}}});
        // The list read before is old by now: the send asks the server.
        env->scheduler.advance(LLMManager::listFreshFor + 1);
        fake->clearRuns();
        const ChatPtr sent = newChat(model);
        // At quit the windows go first, then the chat engine.
        auto quitting = std::make_unique<ChatService>();
        // A second service over the same local chats lets the test destroy a sender as a quit
        // does, while the fixture's own service stays intact for the tests that follow.
        quitting->setLocalChatService(&wiring->localChats());
        // The view is given this sender by reference, so on the "quits" road the view must be
        // destroyed before the service it refers to.
        ChatMessageSender& sender = road == QLatin1String("quits") ? *quitting : *service;
        auto view =
            std::make_unique<ChatViewModel>(sent, nullptr, sender, wiring->localChats().modelLoader());
        view->setNewMessage(question);
        view->sendMessage();
        // The run record was cleared above, so a count of one means that this send has asked the
        // server, whose reply is still being held back.
        QVERIFY(pump([&] { return fake->runs(QStringLiteral("list")).size() == 1; }));
        // The question waits in the box, shown as on its way, not in the chat.
        QCOMPARE(view->newMessage(), question);
        QVERIFY(view->isSending());
        QVERIFY(sent->messages().isEmpty());
        if (road == QLatin1String("stays")) {
            QSignalSpy notInstalled(view.get(), &ChatViewModel::modelNotInstalled);
            QVERIFY(pump([&] { return !view->isSending(); }));
            QCOMPARE(notInstalled.size(), 1);
            QCOMPARE(view->newMessage(), question);
        } else {
            // Closes the view while its check is still under way. From here on the question can
            // survive only through the sender and the chat.
            view.reset();
            if (road == QLatin1String("quits"))
                quitting.reset();
            // The answer's last words show before its reply ends, and the chat is saved as it ends.
            (void)pump([&] {
                // Both iterators must come from the same list; taking cbegin and cend from two
                // separate calls could pair up two different copies.
                const QList<Message> messages = sent->messages();
                return contentsOf(sent) == chat &&
                       std::none_of(messages.cbegin(), messages.cend(),
                                    [&](const Message& m) { return sent->isReplyInProgress(m.id); });
            });
        }
        // The result of the wait above is dropped on purpose: if it runs out, this comparison
        // fails and reports which messages the chat really held.
        QCOMPARE(contentsOf(sent), chat);
        // And in its file, as another start reads it.
        env->advance(0.2);
        env->flushWrites();
        const auto stored = ChatStorage::readChatFile(sent->id());
        // Stays empty when there is no stored chat or it has no messages, which is what the row
        // with the staying view expects.
        QStringList written;
        if (stored && *stored)
            for (const Message& message : (*stored)->messages)
                written.append(message.role + u':' + message.content);
        QCOMPARE(written, chat);
        // A model found missing is not fetched.
        QVERIFY(fake->runs(QStringLiteral("pull")).isEmpty());
    }

    // A send lists the installed models once at most, and not at all when they were listed a moment before
    // (a chat just opened): its steps (the check, the model's load, the run) share that one listing.
    void aSendListsTheInstalledModelsOnceAtMost_data()
    {
        // The since column names what happens between the first listing and the send, and listings
        // is how often the send itself may ask the server. A recent listing is reused (0); one
        // that is too old, or followed by a deletion or a change in the stored models, is read
        // again (1).
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<QString>("since");
        QTest::addColumn<int>("listings");
        QTest::newRow("listed a moment before") << true << "" << 0;
        QTest::newRow("listed long ago") << false << "" << 1;
        QTest::newRow("a model deleted since") << true << "delete" << 1;
        QTest::newRow("the server's models changed since") << true << "server" << 1;
    }
    void aSendListsTheInstalledModelsOnceAtMost()
    {
        QFETCH(bool, listedBefore);
        QFETCH(QString, since);
        QFETCH(int, listings);
        scriptRun({{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Hello there")}}});
        // Puts the stored models in a known state before the listing, so that the "server" row's
        // added phi3:latest is a real change from what was listed.
        fake->setStoredModels({QStringLiteral("llama3:latest")}, manager->modelDirectory());
        // Makes a listing left by an earlier test or row too old to use; otherwise the "listed
        // long ago" row could find a fresh one and count 0.
        env->scheduler.advance(LLMManager::listFreshFor + 1);
        if (listedBefore) {
            QFuture<Result<QStringList>> listed = manager->listDownloadedModels();
            QVERIFY(pump([&] { return listed.isFinished(); }));
            // Confirms that the listing counts as fresh, so the 0 expected in the first row comes
            // from reusing it.
            QVERIFY(manager->freshDownloadedModels());
        }
        if (since == QLatin1String("delete")) {
            // The deleted model is not the one the chat uses, so the turn can still be answered;
            // what matters is that a deletion came after the listing.
            QFuture<Result<bool>> deleted = manager->deleteModel(QStringLiteral("mistral:latest"));
            QVERIFY(pump([&] { return deleted.isFinished(); }));
        }
        if (since == QLatin1String("server"))
            fake->setStoredModels({QStringLiteral("llama3:latest"), QStringLiteral("phi3:latest")},
                                  manager->modelDirectory());
        // Cleared after the preparation, so the listing made above is not counted against the
        // send.
        fake->clearRuns();
        const ChatPtr chat = newChat(kModel);
        ChatViewModel view(chat, nullptr, *service, wiring->localChats().modelLoader());
        view.setNewMessage(QStringLiteral("Hi"));
        view.sendMessage();
        QVERIFY(pump([&] { return answered(chat); }));
        QCOMPARE(answer(chat), QStringLiteral("Hello there"));
        // Counted once the answer is complete, when the check, the load and the run have all had
        // their chance to list.
        QCOMPARE(fake->runs(QStringLiteral("list")).size(), listings);
    }

    void cloudAnswerIsAuthorisedByTheAccount_data()
    {
        // An empty accessToken means signed out, lifetime is the token's remaining time in
        // seconds, and an empty bearer means that no completion request may be sent.
        QTest::addColumn<QString>("accessToken");
        QTest::addColumn<double>("lifetime");
        QTest::addColumn<QByteArray>("bearer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("valid token") << "access-1" << 3600.0 << QByteArray("Bearer access-1")
                                     << "Hello from the cloud.";
        QTest::newRow("token about to expire is renewed first")
            << "access-old" << 60.0 << QByteArray("Bearer access-new") << "Hello from the cloud.";
        QTest::newRow("signed out")
            << QString() << 0.0 << QByteArray()
            << "Error: The operation couldn't be completed. (AuthError.noRefreshToken)";
    }
    void cloudAnswerIsAuthorisedByTheAccount()
    {
        QFETCH(QString, accessToken);
        QFETCH(double, lifetime);
        QFETCH(QByteArray, bearer);
        QFETCH(QString, shown);
        const QString completions = QString::fromLatin1(LiteLLMService::path);
        const QString refresh = QStringLiteral("/api/v1/auth/refresh-token");
        account.clearRequests();
        // The two deltas join to "Hello from the cloud."; "[DONE]" is the customary end mark of
        // such a stream and must not appear in the answer.
        account.route(
            "POST", completions,
            HttpFake::Response::events(
                {delta(QStringLiteral("Hello from ")), delta(QStringLiteral("the cloud.")), "[DONE]"}, 20));
        // The refresh route exists in every row, so a needless renewal would succeed unnoticed;
        // the request count further down is what reveals it.
        account.route("POST", refresh,
                      HttpFake::Response::json(R"({"access_token":"access-new","refresh_token":"refresh-2",)"
                                               R"("token_type":"bearer","expires_in":3600,)"
                                               R"("refresh_token_expires_in":86400})"));
        // Removes tokens left by the previous row. The signed-out row sets none afterwards, so it
        // has no refresh token to fall back on either.
        tokens->clearTokens();
        if (!accessToken.isEmpty())
            tokens->setTokens(accessToken, QStringLiteral("refresh-1"), lifetime, 86400.0);

        const ChatPtr chat = newChat(QStringLiteral("gpt-4o"));
        const QDateTime now = env->scheduler.now();
        // The earlier question and answer are dated 60 and 30 seconds back, so they come before
        // the new question in time as well as in the list.
        Message earlier = Message::make(chat->id(), QStringLiteral("user"),
                                        QStringLiteral("Earlier question"), LLMType::Cloud, now.addSecs(-60));
        Message reply = Message::make(chat->id(), QStringLiteral("assistant"),
                                      QStringLiteral("Earlier answer"), LLMType::Cloud, now.addSecs(-30));
        chat->addMessage(earlier);
        chat->addMessage(reply);
        send(chat, QStringLiteral("Hi"), false);
        QVERIFY(pump([&] { return answered(chat); }));
        QCOMPARE(answer(chat), shown);
        QCOMPARE(storedAnswer(chat), shown);

        const QList<HttpFake::Request> sent = account.requests(completions);
        // The signed-out row ends here, because the checks below read sent[0] and there is no
        // request to read.
        if (bearer.isEmpty()) {
            QVERIFY(sent.isEmpty()); // nothing leaves without the user's token
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].header("authorization"), bearer);
        QCOMPARE(sent[0].header("x-api-key"), QByteArray("chatwire-key"));
        // With 60 seconds left the token is under the threshold and exactly one renewal is
        // expected; with 3600 it is used as it is and none may happen.
        QCOMPARE(account.requests(refresh).size(), lifetime < TokenManager::refreshThreshold ? 1 : 0);
        const auto entry = [](const QString& role, const QString& content) {
            return QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("content"), content}};
        };
        const QJsonObject body = QJsonDocument::fromJson(sent[0].body).object();
        QCOMPARE(body.value(QLatin1String("model")).toString(), QStringLiteral("gpt-4o"));
        // The whole array is compared: system prompt first, then the history from oldest to
        // newest, then the new question once. An empty entry for the reply still to come would
        // fail the test.
        QCOMPARE(body.value(QLatin1String("messages")).toArray(),
                 (QJsonArray{entry(QStringLiteral("system"), ChatService::defaultSystemPrompt),
                             entry(QStringLiteral("user"), QStringLiteral("Earlier question")),
                             entry(QStringLiteral("assistant"), QStringLiteral("Earlier answer")),
                             entry(QStringLiteral("user"), QStringLiteral("Hi"))}));
    }
};

// Runs on a core application without a GUI, which is enough because pop-outs go to RecordingOpener
// and the views are used through their view models alone.
QTEST_GUILESS_MAIN(ChatWireTest)
#include "tst_chatwire.moc"
