// One chat turn from the composer to the stored answer, with recording fakes of the model back ends.
#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "LogCapture.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatService.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "defaults/DefaultsKeys.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

namespace {

// The chat service over the real local back end, whose loader and model runs are fakes.
struct TurnWorld
{
    // Member order does the wiring here: env is built first, and local can take the addresses of
    // loader and inference because both are declared above it. Each test passes its own name, so
    // no two tests share an environment.
    explicit TurnWorld(const QString& name)
        : env(name)
        , local(&loader, &inference)
    {
        // The local back end is the real class and the cloud client is a fake. Tests that want to
        // skip the service call world.local directly, and it still uses the same loader and
        // inference fakes.
        service.setLocalChatService(&local);
        service.setCloudClient(&cloud);
        chat = Chat::create(QStringLiteral("c"), QStringLiteral("llama3"), {}, env.scheduler.now());
    }

    // Sends a request and moves the test clock in steps of 0.05 s until the outcome callback has
    // run, for at most 40 steps, which is 2 s. An outcome reported from within service.send()
    // costs no time at all. A send that reports nothing in that time comes back as NotStarted, so
    // it looks the same as one that reported NotStarted itself.
    ChatSendOutcome send(ChatSendRequest request)
    {
        if (!request.chat)
            request.chat = chat;
        std::optional<ChatSendOutcome> outcome;
        service.send(request, [&](ChatSendOutcome o) { outcome = o; });
        for (int i = 0; i < 40 && !outcome; ++i)
            env.advance(0.05);
        return outcome.value_or(ChatSendOutcome::NotStarted);
    }
    // Leaves request.chat empty: send() above fills it in with the world's chat, while tests that
    // call service.send() directly must set it themselves. Passing std::nullopt as the model gives
    // a request with no model selected, which is different from leaving the argument out.
    ChatSendRequest localRequest(const QString& text,
                                 const std::optional<QString>& model = QStringLiteral("llama3"))
    {
        ChatSendRequest request;
        request.content = text;
        request.useLocalLLM = true;
        request.modelName = model;
        return request;
    }
    // Flattens the chat to "role:content" entries such as "user:Hi", so that one comparison checks
    // number, order, roles and texts together. Invisible messages are listed too, which is how the
    // tests can see stored context messages.
    QStringList contents() const
    {
        QStringList list;
        for (const Message& m : chat->messages())
            list.append(m.role + u':' + m.content);
        return list;
    }
    // Reads the last message back from the chat's file and not from memory. Pending writes are
    // flushed first, or the file could still hold an older state. A missing or unreadable file and
    // a chat without messages all give an empty string, so a comparison with the expected text
    // fails cleanly.
    QString storedLastContent()
    {
        env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        if (!stored || !*stored || (*stored)->messages.isEmpty())
            return {};
        return (*stored)->messages.last().content;
    }

    // Keep this order. Members are built from top to bottom and destroyed in reverse, so the fakes
    // exist before the back end that points to them and outlive it, and env outlives everything
    // else here.
    ChatTestEnvironment env;
    FakeModelLoader loader;
    FakeInference inference;
    FakeCloudClient cloud;
    LocalLLMChatService local;
    ChatService service;
    ChatPtr chat;
};

// Counts calls to save by their log line, not files written. It depends on the exact wording at
// the start of that line, so a change to the log text in ChatStorage must be made here as well.
// The tests take a difference of two counts rather than rely on the total.
int saveCount(const LogCapture& logs, const QString& chatId)
{
    int count = 0;
    for (const QString& line : logs.lines()) {
        if (line.startsWith("[ChatStorage.saveChat] Called for chat id: " + chatId))
            ++count;
    }
    return count;
}

// Gives real PNG bytes for tests whose image must be decodable. The fill is needed because a new
// QImage of a given size has undefined pixels.
QByteArray png(const QColor& color)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Qt Test runs each private slot as one test; a slot whose name ends in _data supplies the rows
// for the slot of the same name without the ending. Nothing is carried from one test to the next,
// because each builds the world or environment it needs as a local variable.
class ChatServiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows one local turn along the whole path: view model, service, back end, fake run,
    // streamed updates, final text, file and notifications. The later tests take single stretches
    // of this path.
    void localTurnStreamsIntoThePlaceholderAndIsStored()
    {
        TurnWorld world(QStringLiteral("service-local"));
        LogCapture logs;
        world.env.record({ChatNotifications::messageUpdated, ChatNotifications::chatChanged});
        world.loader.loading = {QStringLiteral("llama3")};
        world.loader.statuses = {QStringLiteral("Starting LLM server..."), QStringLiteral("Model is ready")};
        // Both switches are set before the view model is built, and the check right after its
        // construction expects local mode without any time having passed.
        world.env.defaults.setValue("preferLocalLLM", true);
        world.env.defaults.setValue("localLLMEnabled", true);
        FolderManager manager;
        ChatViewModel model(world.chat, &manager, world.service, &world.loader);
        QVERIFY(model.isUsingLocalLLM());
        // The composer is emptied inside sendMessage() itself: the check after it comes before the
        // clock moves, so the text must not wait for the answer or for the run to start.
        model.setNewMessage(QStringLiteral("Hi"));
        model.sendMessage();
        QVERIFY(model.newMessage().isEmpty());
        world.env.advance(0.2);
        QCOMPARE(world.contents(), QStringList({"user:Hi", "assistant:Thinking..."}));
        QCOMPARE(world.loader.loads, QStringList{"llama3"});
        // The loader's progress reaches the composer's indicator.
        QCOMPARE(model.modelLoadingProgress(), 1.0);
        QCOMPARE(world.inference.runs.size(), 1);
        const LocalInferenceRequest& request = world.inference.runs.first().request;
        // The prompt starts with two line breaks because the system prompt in front of them is
        // empty: with "S" as system prompt the same turn would read "S\n\nUser: Hi\n\nAssistant:".
        // The question also appears just once, although it is already a message of the chat when
        // the prompt is built.
        QCOMPARE(request.prompt, QStringLiteral("\n\nUser: Hi\n\nAssistant:"));
        QCOMPARE(request.maxTokens, 120000);

        // The model writes a little every 0.1 s for two seconds: at most one streaming save per second.
        const int savesBefore = saveCount(logs, world.chat->id());
        // A run reports the whole output so far each time, not the new piece alone. The string
        // therefore grows and is passed again in full, starting with the marker that the prompt
        // ended with.
        QString output = QStringLiteral("Assistant:");
        for (int i = 0; i < 20; ++i) {
            output += QStringLiteral(" w%1").arg(i);
            world.inference.runs.first().onOutput(output);
            world.env.advance(0.1);
            // By now 0.5 s have passed since the first output, which is longer than the pause
            // before the first text is shown. All five pieces must be visible, without the leading
            // "Assistant:".
            if (i == 4)
                QCOMPARE(world.chat->messages().last().content, QStringLiteral("w0 w1 w2 w3 w4"));
        }
        // Twenty pieces at 0.1 s make two seconds. With one save per second, saves at about 0, 1
        // and 2 s are the most that fit, hence the upper limit of three; the lower limit shows
        // that a long answer is saved before it ends.
        const int streamingSaves = saveCount(logs, world.chat->id()) - savesBefore;
        QVERIFY2(streamingSaves >= 1 && streamingSaves <= 3, qPrintable(QString::number(streamingSaves)));

        world.inference.runs.first().done(output);
        world.env.advance(0.2);
        // Drops the marker and the one space after it, 11 characters, which leaves "w0 w1" and so
        // on up to "w19". The message in the chat and the one in the file must both equal this
        // text.
        const QString answer = output.mid(QStringLiteral("Assistant: ").size());
        QCOMPARE(world.chat->messages().last().content, answer);
        QCOMPARE(world.chat->messages().last().llmType, LLMType::Local);
        QCOMPARE(world.storedLastContent(), answer);

        // Turns each notification into a short line, such as "messageUpdated 1" or "chatChanged
        // updated ChatViewModel", so that a failure can print the whole sequence.
        QStringList posted;
        for (const Notification& n : world.env.recorded()) {
            if (n.name == ChatNotifications::messageUpdated)
                posted.append(n.name + u' ' + n.userInfo.value("messageIndex").toString());
            else
                posted.append(n.name + u' ' + n.userInfo.value("action").toString() + u' ' +
                              n.userInfo.value("source").toString());
        }
        // Index 0 is the user's message and index 1 the placeholder, so the first two
        // announcements must follow the order in which the messages were added. Later ones are not
        // checked for order, since their number depends on the streaming.
        QVERIFY2(posted.mid(0, 2) == QStringList({"messageUpdated 0", "messageUpdated 1"}),
                 qPrintable(posted.join(", ")));
        QVERIFY2(posted.contains("chatChanged updated ChatViewModel"), qPrintable(posted.join(", ")));
        // The test never selects a chat by itself; building the view model and sending through it
        // must leave this chat selected in the manager.
        QCOMPARE(manager.selectedChat(), world.chat);
    }

    // What of a chat reaches the local model: the hidden system messages as the prompt's head (a blank line
    // between them), then the visible user and assistant messages in time order, each id once (its later
    // copy), and the question.
    void theLocalModelHearsOnlyTheConversation()
    {
        TurnWorld world(QStringLiteral("service-history"));
        // The script answers each run as soon as the fake gets it. Here the answer does not
        // matter, only the prompt that the run received.
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("ok"));
        };
        const QDateTime start = world.env.scheduler.now().addSecs(-100);
        // The last argument sets the message's time in seconds after start. It is chosen
        // independently of the position in the list below, so that sorting by time can be told
        // apart from keeping the list order.
        auto message = [&](const QString& role, const QString& content, int second) {
            return Message::make(QStringLiteral("h"), role, content, LLMType::Local, start.addSecs(second));
        };
        Message hiddenContext = message(QStringLiteral("system"), QStringLiteral("Context A"), 1);
        hiddenContext.isVisible = false;
        Message secondContext = message(QStringLiteral("system"), QStringLiteral("Context B"), 2);
        secondContext.isVisible = false;
        // This and the next message are both from the user, yet neither may reach the model: one
        // because of its utility mode, the other because it is invisible. An invisible system
        // message is treated the opposite way and does go in.
        Message utility = message(QStringLiteral("user"), QStringLiteral("utility question"), 3);
        utility.messageMode = MessageMode::Utility;
        Message hidden = message(QStringLiteral("user"), QStringLiteral("hidden question"), 4);
        hidden.isVisible = false;
        const Message question = message(QStringLiteral("user"), QStringLiteral("old question"), 5);
        const Message answer = message(QStringLiteral("assistant"), QStringLiteral("first answer"), 6);
        // The copy keeps the id and the time of the original and changes only the text. Both are
        // put into the chat, and the prompt must contain "rewritten answer" once and "first
        // answer" not at all.
        Message rewritten = answer;
        rewritten.content = QStringLiteral("rewritten answer");
        const Message notice = message(QStringLiteral("system"), QStringLiteral("Switched model"), 7);
        // Stands near the end of the list but has second 0, so it must come out ahead of "old
        // question", which has second 5.
        const Message late = message(QStringLiteral("user"), QStringLiteral("earliest question"), 0);
        Message otherRole = message(QStringLiteral("tool"), QStringLiteral("tool output"), 8);
        // Of these ten messages five reach the prompt: the two contexts, then the earliest
        // question, the old question and the rewritten answer. The utility and hidden questions,
        // the visible system notice, the first copy of the answer and the tool output are left
        // out.
        world.chat = Chat::create(QStringLiteral("h"), QStringLiteral("llama3"),
                                  {hiddenContext, secondContext, utility, hidden, question, answer, notice,
                                   rewritten, late, otherRole},
                                  start);
        QCOMPARE(world.send(world.localRequest(QStringLiteral("Now?"))), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.inference.runs.size(), 1);
        QCOMPARE(world.inference.runs.first().request.prompt,
                 QStringLiteral("Context A\n\nContext B\n\n"
                                "User: earliest question\n\nUser: old question\n\n"
                                "Assistant: rewritten answer\n\nUser: Now?\n\nAssistant:"));
    }

    // After a send from a chat's view model, the chat is announced as updated half a second later.
    void aSendAnnouncesTheChatAsUpdated_data()
    {
        QTest::addColumn<bool>("withNotes");
        QTest::addColumn<int>("outcome");
        QTest::newRow("plain") << false << int(ChatSendOutcome::Started);
        QTest::newRow("with notes") << true << int(ChatSendOutcome::Started);
        // The announcement does not depend on the outcome: a refused send must be followed by the
        // same single notification as one that started.
        QTest::newRow("refused") << false << int(ChatSendOutcome::Refused);
    }

    // Uses a recording sender in place of the service, so that what is announced here comes from
    // the view model and not from a turn that is running.
    void aSendAnnouncesTheChatAsUpdated()
    {
        QFETCH(bool, withNotes);
        QFETCH(int, outcome);
        TurnWorld world(QStringLiteral("service-updated"));
        FolderManager manager;
        RecordingSender sender;
        sender.outcome = ChatSendOutcome(outcome);
        ChatViewModel model(world.chat, &manager, sender, &world.loader);
        // Recording starts after the view model is built, so anything posted during construction
        // is left out of the count below.
        world.env.record({ChatNotifications::chatChanged});
        if (withNotes) {
            // The inner braces make one note with just a title. The text is passed as an argument
            // here, while the plain path takes it from the composer.
            model.sendMessageWithNotesContext(QStringLiteral("Q"), {{{"title", "Plan"}}});
        } else {
            model.setNewMessage(QStringLiteral("Q"));
            model.sendMessage();
        }
        QCOMPARE(sender.requests.size(), 1);
        // The two steps enclose the half second: nothing may be posted after 0.45 s, and exactly
        // one notification must be there after 0.55 s.
        world.env.advance(0.45);
        QVERIFY(world.env.recorded().isEmpty());
        world.env.advance(0.1);
        QCOMPARE(world.env.recorded().size(), 1);
        const QVariantMap info = world.env.recorded().first().userInfo;
        // Compares the complete map, so an additional key fails the test just as a missing one
        // does.
        QCOMPARE(info, QVariantMap({{"chatId", world.chat->id()},
                                    {"chatName", world.chat->name()},
                                    {"action", "updated"},
                                    {"source", "ChatViewModel"}}));
    }

    void loadingPlaceholderTurnsIntoThinkingAtTheFirstStatus()
    {
        TurnWorld world(QStringLiteral("service-loading"));
        world.loader.loading = {QStringLiteral("llama3")};
        bool sawLoading = false;
        // The loading text is replaced so soon that a check after the send could miss it. The
        // handler looks at the last message on each change and remembers whether the text was ever
        // there.
        connect(world.chat.get(), &Chat::messagesChanged, world.chat.get(), [&] {
            sawLoading = sawLoading || world.chat->messages().last().content == kLoadingModelText;
        });
        world.loader.statuses = {QStringLiteral("Starting LLM server...")};
        QCOMPARE(world.send(world.localRequest(QStringLiteral("Hi"))), ChatSendOutcome::Started);
        world.env.advance(0.1);
        QVERIFY(sawLoading);
        QCOMPARE(world.chat->messages().last().content, kThinkingText);
        // Output made only of white space is not yet an answer. The wait of 0.5 s is longer than
        // the pause before the first text, so "Thinking..." would be gone by now if the blank text
        // had been accepted.
        world.inference.runs.first().onOutput(QStringLiteral(" \n"));
        world.env.advance(0.5);
        QCOMPARE(world.chat->messages().last().content, kThinkingText);
    }

    // A short answer often arrives only with the final text; the delayed first text must not replace it.
    void updatesAfterTheFinalTextAreDropped()
    {
        TurnWorld world(QStringLiteral("service-late"));
        // Both calls come directly after each other, so the first text is still waiting out its
        // pause when the final text arrives. If the waiting update were applied afterwards, "Hi"
        // would replace "Hi there".
        world.inference.script = [](FakeInference::Run& run) {
            run.onOutput(QStringLiteral("Assistant: Hi"));
            run.done(QStringLiteral("Assistant: Hi there"));
        };
        QCOMPARE(world.send(world.localRequest(QStringLiteral("Hello"))), ChatSendOutcome::Started);
        // One second is well past the pause of the first text, so a late update would have shown
        // itself by the time of the checks.
        world.env.advance(1.0);
        QCOMPARE(world.chat->messages().last().content, QStringLiteral("Hi there"));
        QCOMPARE(world.storedLastContent(), QStringLiteral("Hi there"));
    }

    void failuresEndAsVisibleErrors_data()
    {
        QTest::addColumn<QVariant>("model");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("runResult"); // empty: the run ends with nothing
        QTest::addColumn<QString>("expected");
        // In the first two rows the run result "x" is a marker: the turn must fail before a run,
        // and if one took place all the same, "x" would show up in place of the expected error.
        QTest::newRow("no model selected") << QVariant() << true << "x"
                                           << "Error: No local model selected";
        // The local back end reports this sentence without "Error: ", as
        // localBackEndReportsAModelThatIsNotInstalled checks; the prefix is added on the way into
        // the chat.
        QTest::newRow("model not installed") << QVariant("llama3") << false << "x"
                                             << "Error: llama3 is not installed. Choose another model in "
                                                "the model menu, or download it in Settings.";
        QTest::newRow("empty answer") << QVariant("llama3") << true << ""
                                      << "Error: The model was interrupted. Please try again.";
        // Without its marker this output is just the placeholder's own text. It must count as no
        // answer, or the finished message would look like one that is still waiting.
        QTest::newRow("only a status text") << QVariant("llama3") << true << "Assistant: Thinking..."
                                            << "Error: The model was interrupted. Please try again.";
    }
    // Each row expects Started even though the turn fails: the outcome says that the turn began,
    // and the failure shows later as the text and state of the answer's message.
    void failuresEndAsVisibleErrors()
    {
        QFETCH(QVariant, model);
        QFETCH(bool, loads);
        QFETCH(QString, runResult);
        QFETCH(QString, expected);
        TurnWorld world(QStringLiteral("service-errors"));
        world.loader.loadResult = loads;
        world.inference.script = [runResult](FakeInference::Run& run) {
            run.done(runResult);
        };
        ChatSendRequest request = world.localRequest(QStringLiteral("Hi"), std::nullopt);
        // An invalid QVariant stands for "no model selected" and leaves modelName without a value.
        // An empty string would be a different request.
        if (model.isValid())
            request.modelName = model.toString();
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.chat->messages().last().content, expected);
        QCOMPARE(world.chat->messages().last().state, MessageState::Failed);
        QCOMPARE(world.storedLastContent(), expected);
        // The chat can take the next turn.
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("fine"));
        };
        // Only the fakes and the request change; the chat and the service stay the same. The
        // second turn therefore fails if the first one left the chat marked as busy.
        world.loader.loadResult = true;
        request.content = QStringLiteral("again");
        request.modelName = QStringLiteral("llama3");
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.chat->messages().last().content, QStringLiteral("fine"));
    }

    // The stream says what each update is; an answer that starts like an error is still an answer.
    void anAnswerBeginningWithErrorIsText()
    {
        TurnWorld world(QStringLiteral("service-error-text"));
        QList<MessageState> states;
        QList<int> changed;
        int resets = 0;
        QCOMPARE(world.send(world.localRequest(QStringLiteral("Say it"))), ChatSendOutcome::Started);
        // No script is set, so the run stays open until the test feeds it. The placeholder is the
        // last message at this point, and its index is kept to show later that the updates stayed
        // on this row.
        const int placeholderIndex = int(world.chat->messages().size()) - 1;
        QCOMPARE(world.chat->messages().last().state, MessageState::Placeholder);
        // Connected only after the user's message and the placeholder were added, so the recorded
        // changes belong to the answer alone. The state is read at the moment of the signal,
        // because it moves on with later updates.
        connect(world.chat.get(), &Chat::messageChanged, world.chat.get(), [&](int index) {
            changed.append(index);
            states.append(world.chat->messages().at(index).state);
        });
        connect(world.chat.get(), &Chat::messagesReset, world.chat.get(), [&] { ++resets; });
        FakeInference::Run& run = world.inference.runs.first();
        run.onOutput(QStringLiteral("Assistant: Error: none"));
        world.env.advance(0.5);
        run.onOutput(QStringLiteral("Assistant: Error: none, all is well"));
        world.env.advance(0.1);
        run.done(QStringLiteral("Assistant: Error: none, all is well"));
        world.env.advance(0.5);
        QCOMPARE(world.chat->messages().last().content, QStringLiteral("Error: none, all is well"));
        QCOMPARE(world.chat->messages().last().state, MessageState::Final);
        QCOMPARE(world.storedLastContent(), QStringLiteral("Error: none, all is well"));
        // Every token touched only the answer's own row.
        QVERIFY(!changed.isEmpty());
        // Builds a list of the same length filled with the placeholder's index, so one comparison
        // checks each entry. Two empty lists would also be equal, which is why the list is first
        // checked not to be empty.
        QCOMPARE(changed, QList<int>(changed.size(), placeholderIndex));
        // The first change still finds the message in the placeholder state. Streaming has to
        // appear at some point after it, and Failed at none, although the text begins with
        // "Error:".
        QCOMPARE(states.first(), MessageState::Placeholder);
        QVERIFY(states.contains(MessageState::Streaming));
        QVERIFY(!states.contains(MessageState::Failed));
        // A reset would make a view rebuild all its rows for a token. Updates of an answer must go
        // through messageChanged with an index.
        QCOMPARE(resets, 0);
    }

    // The match is exact, including case: "User" is not the user role but Other. So is "tool", and
    // such messages do not reach the local model's prompt.
    void rolesReadTheStoredStringExactly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("role");
        QTest::newRow("user") << "user" << int(MessageRole::User);
        QTest::newRow("assistant") << "assistant" << int(MessageRole::Assistant);
        QTest::newRow("system") << "system" << int(MessageRole::System);
        QTest::newRow("capitalised") << "User" << int(MessageRole::Other);
        QTest::newRow("tool") << "tool" << int(MessageRole::Other);
    }

    void rolesReadTheStoredStringExactly()
    {
        QFETCH(QString, raw);
        QFETCH(int, role);
        QCOMPARE(int(messageRoleFromRaw(raw)), role);
    }

    // Both sends are made without the clock moving between them, so the second one finds the first
    // still being set up. That is refused at once. A send made later, while the answer already
    // streams, is queued instead, as aMessageSentWhileAnAnswerStreamsWaitsForIt shows.
    void secondSendToABusyChatIsRefused()
    {
        TurnWorld world(QStringLiteral("service-busy"));
        LogCapture logs;
        std::optional<ChatSendOutcome> first;
        std::optional<ChatSendOutcome> second;
        // Calls the service directly because TurnWorld::send() would advance time until the first
        // outcome is in. The request is built in a lambda that is called on the spot, and it has
        // to set the chat itself.
        world.service.send(
            [&] {
                ChatSendRequest r = world.localRequest(QStringLiteral("one"));
                r.chat = world.chat;
                return r;
            }(),
            [&](ChatSendOutcome o) { first = o; });
        world.service.send(
            [&] {
                ChatSendRequest r = world.localRequest(QStringLiteral("two"));
                r.chat = world.chat;
                return r;
            }(),
            [&](ChatSendOutcome o) { second = o; });
        // Checked before time moves: the refusal must already have been reported, while the first
        // send gets its outcome only as the clock runs.
        QCOMPARE(second, std::optional<ChatSendOutcome>(ChatSendOutcome::Refused));
        world.env.advance(0.3);
        QCOMPARE(first, std::optional<ChatSendOutcome>(ChatSendOutcome::Started));
        QCOMPARE(world.contents(), QStringList({"user:one", "assistant:Thinking..."}));
        bool refusedLine = false;
        for (const QString& line : logs.lines())
            refusedLine =
                refusedLine || (line.contains("Another message is already being processed for this chat") &&
                                line.endsWith(", skipping"));
        QVERIFY(refusedLine);

        // A refused message goes back into the composer; one kept in the chat above a notice does not.
        RecordingSender busy;
        // From here on the service is out of play. This sender answers with the outcome set on it,
        // which lets the view model be tested for each outcome without building the situation that
        // leads to it.
        busy.outcome = ChatSendOutcome::Refused;
        ChatViewModel model(world.chat, nullptr, busy, &world.loader);
        // Pairs each outcome with the text expected in the composer afterwards. After Refused and
        // NotStarted the text returns, so the person can send it again; after Notice it stays in
        // the chat, and putting it back would double it.
        const QList<std::pair<ChatSendOutcome, QString>> outcomes{
            {ChatSendOutcome::Refused, QStringLiteral("typed text")},
            {ChatSendOutcome::Notice, QString()},
            {ChatSendOutcome::NotStarted, QStringLiteral("typed text")}};
        for (const auto& [outcome, left] : outcomes) {
            busy.outcome = outcome;
            model.setNewMessage(QStringLiteral("typed text"));
            model.sendMessage();
            QCOMPARE(model.newMessage(), left);
        }
        busy.outcome = ChatSendOutcome::Started;
        // Sends the text that the last round of the loop, NotStarted, left in the composer; no new
        // text is set. Reordering the table so that Notice came last would leave nothing to send
        // here.
        model.sendMessage();
        QVERIFY(model.newMessage().isEmpty());

        // A refused send with notes as context takes back the message it added: it is in the composer
        // again, not also in the chat without an answer.
        const qsizetype before = world.chat->messages().size();
        busy.outcome = ChatSendOutcome::Refused;
        model.sendMessageWithNotesContext(QStringLiteral("with notes"),
                                          {{{"title", "Plan"}, {"content", "x"}}});
        QCOMPARE(model.newMessage(), QStringLiteral("with notes"));
        QCOMPARE(world.chat->messages().size(), before);
        busy.outcome = ChatSendOutcome::Started;
        // The refused send above put its text back into the composer. It is cleared so that the
        // next send starts from an empty one.
        model.setNewMessage(QString());
        model.sendMessageWithNotesContext(QStringLiteral("with notes"),
                                          {{{"title", "Plan"}, {"content", "x"}}});
        // Exactly one message more: with notes the view model adds the user's message itself, and
        // the recording sender adds nothing to the chat.
        QCOMPARE(world.chat->messages().size(), before + 1);
    }

    void noticesTakeThePlaceOfAnAnswer_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<QVariant>("model");
        QTest::addColumn<bool>("image");
        // 0: local models off; 1: on, not the default; 2: on and the default.
        QTest::addColumn<int>("switchedOn");
        QTest::addColumn<QString>("notice");
        // The cloud's notice is never tagged as a local model's answer.
        QTest::addColumn<int>("tag");
        // The beginning shared by the three cloud rows. Their endings differ according to which of
        // the two switches are still off.
        const QString soon =
            "Cloud models support coming soon! In the meantime, please download and use a local "
            "model to get started. You can download models in Settings > LLM Settings. ";
        QTest::newRow("cloud asked of a plain send")
            << false << QVariant() << false << 0
            << soon + "To answer with a local model, switch on \"Enable Local LLM\" and \"Use Local LLM by "
                      "Default\" there, or choose the model in this chat's model menu."
            << int(LLMType::Cloud);
        // The notice names only what is still to be done.
        QTest::newRow("cloud asked with local models on")
            << false << QVariant() << false << 1
            << soon + "To answer with a local model, switch on \"Use Local LLM by Default\" there, or choose "
                      "the model in this chat's model menu."
            << int(LLMType::Cloud);
        // Both switches are on, yet the request itself asks for the cloud, so the notice still
        // appears. With nothing left to switch on it names only the model menu.
        QTest::newRow("cloud asked with both switches on")
            << false << QVariant() << false << 2
            << soon + "To answer with a local model, choose the model in this chat's model menu."
            << int(LLMType::Cloud);
        QTest::newRow("image for a model without vision")
            << true << QVariant("llama3.2") << true << 0
            << "⚠️ The current model (llama3.2) doesn't support images. Please switch to a vision model "
               "like llava, "
               "llama3.2-vision, or minicpm-v."
            << int(LLMType::Local);
    }
    void noticesTakeThePlaceOfAnAnswer()
    {
        QFETCH(bool, local);
        QFETCH(QVariant, model);
        QFETCH(bool, image);
        QFETCH(int, switchedOn);
        QFETCH(QString, notice);
        QFETCH(int, tag);
        TurnWorld world(QStringLiteral("service-notice"));
        // Turns the one number into two switches: 0 sets both off, 1 enables local models only,
        // and 2 also makes them the default.
        world.env.defaults.set(DefaultsKeys::localLLMEnabled, switchedOn >= 1);
        world.env.defaults.set(DefaultsKeys::preferLocalLLM, switchedOn >= 2);
        ChatSendRequest request;
        request.content = QStringLiteral("Hi");
        request.useLocalLLM = local;
        if (model.isValid())
            request.modelName = model.toString();
        // The bytes are no real image and need not be: the model is turned down for having no
        // vision before anything has to decode them.
        if (image)
            request.imageData = QByteArray("x");
        QCOMPARE(world.send(request), ChatSendOutcome::Notice);
        // What the person wrote is kept, shown and stored, above the notice.
        QCOMPARE(world.contents(), (QStringList{"user:Hi", "system:" + notice}));
        QCOMPARE(world.chat->messages().last().llmType, LLMType(tag));
        world.env.advance(1.0);
        QCOMPARE(world.storedLastContent(), notice);
        QCOMPARE(world.chat->messages().first().imageData.has_value(), image);
        // A notice ends the turn. If the chat stayed marked as processing, the same request below
        // would be refused instead of answered by a second notice.
        QVERIFY(!world.service.isProcessing(world.chat->id()));
        // The same message again is kept like any other, and answered by the notice again.
        QCOMPARE(world.send(request), ChatSendOutcome::Notice);
        QCOMPARE(world.contents(),
                 (QStringList{"user:Hi", "system:" + notice, "user:Hi", "system:" + notice}));
    }

    void aMessageFirstSentToTheCloudIsAnsweredLaterWithoutTheNotice()
    {
        TurnWorld world(QStringLiteral("service-after-notice"));
        ChatSendRequest cloud;
        cloud.content = QStringLiteral("What is a monad?");
        cloud.useLocalLLM = false;
        QCOMPARE(world.send(cloud), ChatSendOutcome::Notice);
        // The same chat goes on with a local model. The earlier question is an ordinary visible
        // user message and belongs in the history, while the notice is a visible system message
        // and is left out of it.
        QCOMPARE(world.send(world.localRequest(QStringLiteral("Shorter, please"))), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.inference.runs.size(), 1);
        const QString prompt = world.inference.runs.first().request.prompt;
        QVERIFY2(prompt.contains(QStringLiteral("User: What is a monad?")), qPrintable(prompt));
        QVERIFY2(!prompt.contains(QStringLiteral("coming soon")), qPrintable(prompt));
    }

    // "yes" a second time is a message like any other: shown, stored and answered.
    void aRepeatedMessageIsSentLikeAnyOther()
    {
        TurnWorld world(QStringLiteral("service-repeat"));
        int answers = 0;
        // Numbers the answers, so the two turns can be told apart although their questions are
        // identical.
        world.inference.script = [&answers](FakeInference::Run& run) {
            run.done(QStringLiteral("Assistant: answer %1").arg(++answers));
        };
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(world.send(world.localRequest(QStringLiteral("yes"))), ChatSendOutcome::Started);
            world.env.advance(4.0);
        }
        QCOMPARE(world.contents(),
                 (QStringList{"user:yes", "assistant:answer 1", "user:yes", "assistant:answer 2"}));
        // The earlier "yes" is followed by an answer, so it is not the last message and the new
        // one must stand in the prompt as well. Matching by text alone would drop one of the two.
        QVERIFY2(world.inference.runs.at(1).request.prompt.endsWith(
                     QStringLiteral("User: yes\n\nAssistant: answer 1\n\nUser: yes\n\nAssistant:")),
                 qPrintable(world.inference.runs.at(1).request.prompt));
    }

    // A message sent while the chat's local answer still streams waits for it: the first answer is kept
    // whole, and the second is answered after it, with the first answer in its history.
    void aMessageSentWhileAnAnswerStreamsWaitsForIt()
    {
        TurnWorld world(QStringLiteral("service-queued"));
        QCOMPARE(world.send(world.localRequest(QStringLiteral("one"))), ChatSendOutcome::Started);
        world.env.advance(0.2);
        QCOMPARE(world.inference.runs.size(), 1);
        world.inference.runs.first().onOutput(QStringLiteral("Assistant: first half"));
        world.env.advance(0.5);
        // Started is reported although no second run exists yet, as the count below shows. For a
        // queued message it means accepted, not running.
        QCOMPARE(world.send(world.localRequest(QStringLiteral("two"))), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.inference.runs.size(), 1);
        // The waiting is the service's work. A second message passed straight to the local back
        // end for the same chat cancels the running one, as onlyARunningTaskIsReportedCancelled
        // shows.
        QVERIFY(!world.inference.runs.first().cancelled);
        world.inference.runs.first().onOutput(QStringLiteral("Assistant: first half, second half"));
        world.inference.runs.first().done(QStringLiteral("Assistant: first half, second half"));
        world.env.advance(0.5);
        QCOMPARE(world.inference.runs.size(), 2);
        const QString prompt = world.inference.runs.at(1).request.prompt;
        // The second prompt must be built after the first answer is complete. Built at the time of
        // the send, it would contain only "first half".
        QVERIFY2(prompt.contains(QStringLiteral("Assistant: first half, second half\n\nUser: two")),
                 qPrintable(prompt));
        world.inference.runs.at(1).done(QStringLiteral("Assistant: answer two"));
        world.env.advance(0.5);
        QCOMPARE(world.contents(), (QStringList{"user:one", "assistant:first half, second half", "user:two",
                                                "assistant:answer two"}));
        world.env.flushWrites();
        const auto stored = ChatStorage::readChatFile(world.chat->id());
        QVERIFY(stored && *stored);
        QStringList storedContents;
        for (const Message& m : (*stored)->messages)
            storedContents << m.role + u':' + m.content;
        // Compares the whole file with the chat in memory, so that a queued turn which saved an
        // older copy of the messages would be noticed.
        QCOMPARE(storedContents, world.contents());
    }

    // A "Thinking..." saved by a run that never finished (quit, crash) must not block the chat for ever.
    void leftoverPlaceholderDoesNotBlockTheNextTurn()
    {
        TurnWorld world(QStringLiteral("service-leftover"));
        // No turn is running in this new service, so the old "Thinking..." can only be a leftover.
        // It must go both from the chat and from the prompt, where it would otherwise read as the
        // model's earlier answer.
        world.chat->setMessages(
            {Message::make(world.chat->id(), "user", "earlier", LLMType::Local, testDate(8)),
             Message::make(world.chat->id(), "assistant", kThinkingText, LLMType::Local, testDate(8))});
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("answered"));
        };
        QCOMPARE(world.send(world.localRequest(QStringLiteral("now"))), ChatSendOutcome::Started);
        world.env.advance(0.5);
        QCOMPARE(world.contents(), QStringList({"user:earlier", "user:now", "assistant:answered"}));
        QCOMPARE(world.inference.runs.first().request.prompt,
                 QStringLiteral("\n\nUser: earlier\n\nUser: now\n\nAssistant:"));
    }

    // The placeholder is checked after it is added; one that went missing is added again, and a turn whose
    // placeholder keeps going missing gives up without a run.
    void missingPlaceholderIsAddedAgainThenGivenUp_data()
    {
        // The number of placeholders the test removes, counted from the first; the next column is
        // how many the service is expected to add in all.
        QTest::addColumn<int>("drops");
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("started");
        // The first placeholder is removed and the second stays, so two are added and the run
        // takes place.
        QTest::newRow("lost once") << 1 << 2 << true;
        // 99 is simply more than the service will try. It adds three, loses each one, and then
        // reports NotStarted.
        QTest::newRow("lost every time") << 99 << 3 << false;
    }
    void missingPlaceholderIsAddedAgainThenGivenUp()
    {
        QFETCH(int, drops);
        QFETCH(int, added);
        QFETCH(bool, started);
        TurnWorld world(QStringLiteral("service-placeholder-lost"));
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("answered"));
        };
        int placeholders = 0;
        int dropped = 0;
        // Removes the placeholder from within the signal that announces it, which is the earliest
        // moment possible. The message is copied first, because its id is still needed for the
        // removal and the entry in the list does not survive it. The user's message passes through
        // here too and is left alone.
        connect(world.chat.get(), &Chat::messageAppended, this, [&](int index) {
            const Message message = world.chat->messages().at(index);
            if (!message.isPlaceholder())
                return;
            ++placeholders;
            if (dropped < drops) {
                ++dropped;
                QVERIFY(world.chat->removeMessage(message.id));
            }
        });
        std::optional<ChatSendOutcome> outcome;
        ChatSendRequest request = world.localRequest(QStringLiteral("hello"));
        request.chat = world.chat;
        world.service.send(request, [&](ChatSendOutcome o) { outcome = o; });
        // Waits up to 60 steps, 3 s, where TurnWorld::send() stops at 2 s. This test also checks
        // that an outcome was really reported, which that helper cannot tell from its own
        // NotStarted.
        for (int i = 0; i < 60 && !outcome; ++i)
            world.env.advance(0.05);
        QVERIFY(outcome.has_value());
        QCOMPARE(*outcome, started ? ChatSendOutcome::Started : ChatSendOutcome::NotStarted);
        QCOMPARE(placeholders, added);
        world.env.advance(0.5);
        QCOMPARE(world.inference.runs.size(), started ? 1 : 0);
        // Holds for both rows: giving up must release the chat just as a finished turn does.
        QVERIFY(!world.service.isProcessing(world.chat->id()));
    }

    void answeredMessageIsNotAnsweredTwice()
    {
        TurnWorld world(QStringLiteral("service-answered"));
        LogCapture logs;
        const Message question = Message::make(world.chat->id(), "user", "q", LLMType::Local, testDate(8));
        world.chat->setMessages({question, Message::make(world.chat->id(), "assistant", "done",
                                                         LLMType::Local, testDate(8).addSecs(5))});
        ChatSendRequest request = world.localRequest(QStringLiteral("q"));
        // Asks for an answer to a message already in the chat instead of adding one. The id tells
        // the service which message is meant, and here that message is followed by an answer five
        // seconds later.
        request.skipUserMessageCreation = true;
        request.userMessageId = question.id;
        QCOMPARE(world.send(request), ChatSendOutcome::NotStarted);
        QCOMPARE(world.chat->messages().size(), 2);
        QVERIFY(world.inference.runs.isEmpty());
        QVERIFY(logs.contains(QStringLiteral("This specific user message already has a response")));
        // Turning the request down must also release the chat, or later messages would be held up
        // by a turn that never began.
        QVERIFY(!world.service.isProcessing(world.chat->id()));
    }

    // Placeholders left by ended turns go; the context alone is the system prompt of a chat without others.
    void contextTurnClearsEndedPlaceholders()
    {
        TurnWorld world(QStringLiteral("service-context-local"));
        // Two leftovers with different texts and places: "Thinking..." before the question and the
        // loading text after it. Both must be recognised as placeholders and removed.
        world.chat->setMessages(
            {Message::make(world.chat->id(), "assistant", kThinkingText, LLMType::Local, testDate(7)),
             Message::make(world.chat->id(), "user", "old", LLMType::Local, testDate(8)),
             Message::make(world.chat->id(), "assistant", kLoadingModelText, LLMType::Local,
                           testDate(8).addSecs(1))});
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("ok"));
        };
        ChatSendRequest request = world.localRequest(QStringLiteral("new"));
        request.context = QVariantMap{{"contextMessage", "Note context: N1"}};
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        // The context is stored as a system message directly before the user's message it belongs
        // to, and after the older messages.
        QCOMPARE(world.contents(),
                 QStringList({"user:old", "system:Note context: N1", "user:new", "assistant:ok"}));
        QVERIFY(
            world.inference.runs.first().request.prompt.startsWith(QStringLiteral("Note context: N1\n\n")));
    }

    // A context is reused only when its whole text is the same: a note changed far down is new context.
    void contextIsReusedOnlyForTheSameWholeText_data()
    {
        QTest::addColumn<QString>("second");
        QTest::addColumn<int>("systemMessages");
        // Both texts share their first 200 characters and differ only after them. A comparison of
        // a shortened beginning would take the edited note for the old one.
        const QString head = QString(200, u'n');
        QTest::newRow("same text") << head + QStringLiteral(" end") << 1;
        QTest::newRow("changed at the end") << head + QStringLiteral(" edited") << 2;
    }
    void contextIsReusedOnlyForTheSameWholeText()
    {
        QFETCH(QString, second);
        QFETCH(int, systemMessages);
        TurnWorld world(QStringLiteral("service-context-reuse"));
        world.inference.script = [](FakeInference::Run& run) {
            run.done(QStringLiteral("ok"));
        };
        ChatSendRequest request = world.localRequest(QStringLiteral("one"));
        // Must be the same text as in the "same text" row, because the first turn stores it and
        // the second is compared with it.
        request.context =
            QVariantMap{{"contextMessage", QVariant(QString(200, u'n') + QStringLiteral(" end"))}};
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        request = world.localRequest(QStringLiteral("two"));
        request.context = QVariantMap{{"contextMessage", QVariant(second)}};
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        int count = 0;
        for (const Message& m : world.chat->messages())
            count += m.role == QLatin1String("system") ? 1 : 0;
        QCOMPARE(count, systemMessages);
        // Checked for both rows: a reused context is not stored again but still has to reach the
        // model, and a changed one has to reach it as the new text.
        QVERIFY(world.inference.runs.last().request.prompt.contains(second));
    }

    void cloudTurnSendsTheUserMessageOnceAndStreams()
    {
        TurnWorld world(QStringLiteral("service-cloud"));
        world.chat->setModelName(QStringLiteral("gpt-4o"));
        // The cloud client delivers pieces, unlike the local run, which repeats the whole output
        // each time. The service has to join them: "A" and then "B" become "AB".
        world.cloud.deltas = {QStringLiteral("A"), QStringLiteral("B")};
        QStringList seen;
        ChatSendRequest request;
        request.content = QStringLiteral("Q");
        request.useLocalLLM = false;
        request.context = QVariantMap{{"contextMessage", "the notes"}};
        request.onMessageUpdate = [&](const Message& m) {
            seen.append(m.content);
        };
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.2);
        QCOMPARE(world.cloud.calls.size(), 1);
        const FakeCloudClient::Call& call = world.cloud.calls.first();
        QCOMPARE(call.message, QStringLiteral("Q"));
        QCOMPARE(call.systemPrompt, QStringLiteral("the notes"));
        QCOMPARE(call.modelName, QStringLiteral("gpt-4o"));
        // The question and the context travel in fields of their own. Listing them in the history
        // as well would send them twice.
        QVERIFY(call.history.isEmpty());
        // Two updates for the two pieces and one more for the finished answer, which repeats the
        // full text.
        QCOMPARE(seen, QStringList({"A", "AB", "AB"}));
        QCOMPARE(world.chat->messages().last().content, QStringLiteral("AB"));
        QCOMPARE(world.chat->messages().last().llmType, LLMType::Cloud);
        // The context is kept as an invisible system message; the same context again adds nothing.
        QCOMPARE(world.chat->messages().first().role, QStringLiteral("system"));
        QVERIFY(!world.chat->messages().first().isVisible);
        // The request is reused with its context, so just the question changes. The context must
        // be recognised as already stored, which keeps the number of system messages at one.
        request.content = QStringLiteral("Q2");
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.5);
        int systemCount = 0;
        for (const Message& m : world.chat->messages())
            systemCount += m.role == QLatin1String("system") ? 1 : 0;
        QCOMPARE(systemCount, 1);
        QCOMPARE(world.cloud.calls.last().history.size(), 2); // Q and AB, not Q2
    }

    void cloudWithoutContextUsesTheDefaultPromptAndShowsErrors()
    {
        TurnWorld world(QStringLiteral("service-cloud-error"));
        world.cloud.failure = Error{QStringLiteral("LiteLLMService"), 3, QStringLiteral("Token expired")};
        ChatSendRequest request;
        request.content = QStringLiteral("Q");
        request.useLocalLLM = false;
        // The context is present but empty, and that is enough to reach the cloud client. A cloud
        // request without any context ends in a notice, as noticesTakeThePlaceOfAnAnswer shows.
        // The empty map also leads to the default system prompt.
        request.context = QVariantMap();
        QCOMPARE(world.send(request), ChatSendOutcome::Started);
        world.env.advance(0.3);
        QCOMPARE(world.cloud.calls.first().systemPrompt, ChatService::defaultSystemPrompt);
        // Pins the length of the default prompt, so an accidental change, even of a single space,
        // is noticed here.
        QCOMPARE(ChatService::defaultSystemPrompt.size(), 97);
        QCOMPARE(world.chat->messages().last().content, QStringLiteral("Error: Token expired"));
        QCOMPARE(world.storedLastContent(), QStringLiteral("Error: Token expired"));
    }

    void visionModels_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("vision");
        // Letter case and the tag after the colon do not prevent a match. The rows below add that
        // "llama3.2" alone has no vision although "llama3.2-vision" does, and that an empty name
        // counts as no vision.
        QTest::newRow("LLaVA:7B") << "LLaVA:7B" << true;
        QTest::newRow("llama3.2-vision:11b") << "llama3.2-vision:11b" << true;
        QTest::newRow("bakllava") << "bakllava" << true;
        QTest::newRow("llama3.2") << "llama3.2" << false;
        QTest::newRow("empty") << "" << false;
    }
    void visionModels()
    {
        QFETCH(QString, model);
        QFETCH(bool, vision);
        QCOMPARE(ChatService::modelSupportsImages(model), vision);
    }

    void transcriptPrompts_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("prompt");
        QTest::newRow("chat") << int(MessageMode::Chat) << QStringList{"user:A", "assistant:B"} << "C"
                              << "S\n\nUser: A\n\nAssistant: B\n\nUser: C\n\nAssistant:";
        // The history already ends with the question, as it does when the chat holds the new
        // message before the prompt is built. It is then not added a second time.
        QTest::newRow("message already last") << int(MessageMode::Chat) << QStringList{"user:A"} << "A"
                                              << "S\n\nUser: A\n\nAssistant:";
        // An equal text further back does not count as the question: the last entry is "B", so "A"
        // is added again at the end.
        QTest::newRow("equal to an earlier message only")
            << int(MessageMode::Chat) << QStringList{"user:A", "user:B"} << "A"
            << "S\n\nUser: A\n\nUser: B\n\nUser: A\n\nAssistant:";
        // buildPrompt() labels a system entry as Assistant rather than leaving it out. Keeping
        // notices away from the model therefore has to happen before the history is passed in.
        QTest::newRow("system entry labelled Assistant")
            << int(MessageMode::Chat) << QStringList{"system:X"} << "C"
            << "S\n\nAssistant: X\n\nUser: C\n\nAssistant:";
        QTest::newRow("utility ignores history") << int(MessageMode::Utility) << QStringList{"user:A"} << "C"
                                                 << "S\n\nUser: C\n\nAssistant:";
    }
    void transcriptPrompts()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, history);
        QFETCH(QString, message);
        QFETCH(QString, prompt);
        QList<Message> messages;
        // Splits an entry at its first colon only: the part before it is the role and all the rest
        // is the content, so a content may contain colons.
        for (const QString& entry : history)
            messages.append(Message::make("c", entry.section(u':', 0, 0), entry.section(u':', 1),
                                          LLMType::Local, testDate(1)));
        QCOMPARE(LocalLLMChatService::buildPrompt(message, QStringLiteral("S"), MessageMode(mode), messages),
                 prompt);
    }

    // Building a prompt logs each history message and the added message; they hold the user's words, so
    // only with verbose logging.
    void promptLinesReachTheLogOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("verbose") << true;
    }
    void promptLinesReachTheLogOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        // buildPrompt() is called on the class without an object, so the environment with its
        // defaults is enough and no service or fakes are built.
        ChatTestEnvironment env(QStringLiteral("service-prompt-log"));
        env.defaults.set(DefaultsKeys::verboseLogging, verbose);
        LogCapture logs;
        const QList<Message> history{
            Message::make("c", QStringLiteral("user"), QStringLiteral("first question"), LLMType::Local,
                          testDate(1)),
            Message::make("c", QStringLiteral("assistant"), QStringLiteral("first answer"), LLMType::Local,
                          testDate(2))};
        LocalLLMChatService::buildPrompt(QStringLiteral("next question"), QStringLiteral("S"),
                                         MessageMode::Chat, history);
        QCOMPARE(logs.count(QStringLiteral("  Message 0: role=User, content=first question...")),
                 verbose ? 1 : 0);
        QCOMPARE(logs.count(QStringLiteral("  Message 1: role=Assistant, content=first answer...")),
                 verbose ? 1 : 0);
        QCOMPARE(logs.count(QStringLiteral(
                     "Adding current user message: next question... (was not in message history)")),
                 verbose ? 1 : 0);
        // In the quiet case the word may not occur in any line, which also covers log lines other
        // than the three counted above. With verbose logging the condition is true in any case.
        QVERIFY(!logs.contains(QStringLiteral("question")) || verbose);
    }

    void localBackEndShowsThinkingThenTheTextAfterAPause()
    {
        TurnWorld world(QStringLiteral("service-backend-first"));
        QStringList updates;
        QList<ChatUpdate::Kind> kinds;
        std::optional<Result<QString>> result;
        // Goes straight to the local back end, so the updates are seen as it sends them, before
        // the service turns them into changes of a message.
        world.local.sendMessage(
            "chat-1", "Hi", "llama3", "", MessageMode::Chat, {},
            [&](const ChatUpdate& u) {
                updates.append(u.text);
                kinds.append(u.kind);
            },
            [&](Result<QString> r) { result = r; });
        world.env.settle();
        world.inference.runs.first().onOutput(QStringLiteral("Assistant: Hi there"));
        world.env.settle();
        QCOMPARE(updates, QStringList{kThinkingText});
        // The first text must still be held back after 0.25 s and be out after 0.35 s. Changing
        // the pause to a value outside these limits breaks this test.
        world.env.advance(0.25);
        QCOMPARE(updates, QStringList{kThinkingText});
        world.env.advance(0.1);
        QCOMPARE(updates, QStringList({kThinkingText, "Hi there"}));
        // The kind tells a status from answer text. The service can therefore keep a message as a
        // placeholder without comparing its wording.
        QCOMPARE(kinds, QList<ChatUpdate::Kind>({ChatUpdate::Kind::Status, ChatUpdate::Kind::Text}));
        world.inference.runs.first().done(QStringLiteral("Assistant: Hi there"));
        world.env.settle();
        QVERIFY(result && *result);
        QCOMPARE(**result, QStringLiteral("Hi there"));
    }

    // The answer kept is what the model gave: an "Assistant:" inside it (a sample chat log, a run-on turn)
    // is part of the answer; only a leading echo of the prompt's marker goes. While it streams the bubble
    // shows what will be kept, never only the part after the last marker.
    void theStoredLocalAnswerIsTheWholeOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("stored");
        QTest::newRow("leading marker") << "Assistant: Hi there"
                                        << "Hi there";
        QTest::newRow("a sample chat log")
            << "Sure! Here is a sample:\n\nUser: Hello\nAssistant: Hi, how can I help?"
            << "Sure! Here is a sample:\n\nUser: Hello\nAssistant: Hi, how can I help?";
        // White space around the output is trimmed, here the leading space and the final line
        // break, while the turns the model made up itself remain.
        QTest::newRow("invented further turns")
            << " The answer is 4.\n\nUser: thanks\n\nAssistant: You're welcome!\n"
            << "The answer is 4.\n\nUser: thanks\n\nAssistant: You're welcome!";
    }
    void theStoredLocalAnswerIsTheWholeOutput()
    {
        QFETCH(QString, output);
        QFETCH(QString, stored);
        TurnWorld world(QStringLiteral("service-backend-whole"));
        QStringList updates;
        std::optional<Result<QString>> result;
        world.local.sendMessage(
            "chat-1", "Hi", "llama3", "", MessageMode::Chat, {},
            [&](const ChatUpdate& u) { updates.append(u.text); }, [&](Result<QString> r) { result = r; });
        world.env.settle();
        // The first delivery is shown after a pause, the later ones at once.
        const QString firstHalf = output.left(output.size() / 2);
        world.inference.runs.first().onOutput(firstHalf);
        world.env.advance(0.4);
        QCOMPARE(updates.last(), LocalLLMChatService::finalAnswerText(firstHalf));
        world.inference.runs.first().onOutput(output);
        // No time has to pass here, unlike after the first delivery, so the update must be there
        // once the queued work is done.
        world.env.settle();
        QCOMPARE(updates.last(), stored);
        world.inference.runs.first().done(output);
        world.env.settle();
        QVERIFY(result && *result);
        QCOMPARE(**result, stored);
        QCOMPARE(updates.last(), stored);
    }

    // The log says a task was cancelled only when one was running.
    void onlyARunningTaskIsReportedCancelled()
    {
        TurnWorld world(QStringLiteral("service-backend-cancel-log"));
        LogCapture logs;
        // Each call uses the same chat, so a new message meets the task of the one before it, if
        // that is still running.
        const auto send = [&] {
            world.local.sendMessage(
                "chat-1", "Hi", "llama3", "", MessageMode::Chat, {}, [](const ChatUpdate&) {},
                [](Result<QString>) {});
            world.env.settle();
        };
        send();
        QCOMPARE(world.inference.runs.size(), 1);
        QCOMPARE(logs.count(QStringLiteral("Cancelled current chat task")), 0);
        // The first run was never finished, so this send replaces it: a second run starts and the
        // cancellation is logged once.
        send();
        QCOMPARE(world.inference.runs.size(), 2);
        QCOMPARE(logs.count(QStringLiteral("Cancelled current chat task")), 1);
        // Finishes the second run, so the third send finds no task to cancel and the count stays
        // at one.
        world.inference.runs.last().done(QStringLiteral("Hello"));
        world.env.settle();
        send();
        QCOMPARE(logs.count(QStringLiteral("Cancelled current chat task")), 1);
    }

    // A model that is not installed is reported, never downloaded for the message.
    void localBackEndReportsAModelThatIsNotInstalled()
    {
        TurnWorld world(QStringLiteral("service-backend-load"));
        QStringList updates;
        std::optional<Result<QString>> result;
        world.local.sendMessage(
            "chat-1", "Hi", "m", "", MessageMode::Chat, {},
            [&](const ChatUpdate& u) { updates.append(u.text); }, [&](Result<QString> r) { result = r; });
        world.env.settle();
        const QString said = QStringLiteral(
            "m is not installed. Choose another model in the model menu, or download it in Settings.");
        // The message is the only update: "Thinking..." must not be shown for a model that cannot
        // run.
        QCOMPARE(updates, QStringList{said});
        // The outer check says that the callback has run, the inner one that it brought an error.
        // Without the outer check a missing callback would be dereferenced.
        QVERIFY(result && !*result);
        QCOMPARE(result->error().domain, QStringLiteral("LocalLLMChatService"));
        QCOMPARE(result->error().code, int(LocalLLMChatService::ModelNotInstalled));
        // The loader is asked through the route for installed models, and the list of loads that
        // may download stays empty.
        QCOMPARE(world.loader.installedLoads, QStringList{"m"});
        QVERIFY(world.loader.downloadingLoads.isEmpty());
        QVERIFY(world.inference.runs.isEmpty());
    }

    void imagesGoToVisionModelsThroughAPrivateFile()
    {
        TurnWorld world(QStringLiteral("service-backend-image"));
        std::optional<Result<QString>> refused;
        // Refused by the model's name alone: the loader is not even asked, as the empty list of
        // loads below shows.
        world.local.sendMessageWithImage(
            "chat-1", "", "img", "llama3", MessageMode::Chat, [](const ChatUpdate&) {},
            [&](Result<QString> r) { refused = r; });
        world.env.settle();
        QVERIFY(refused && !*refused);
        QCOMPARE(refused->error().code, int(LocalLLMChatService::ImagesNotSupported));
        QCOMPARE(refused->error().message,
                 QStringLiteral(
                     "Error: Model llama3 does not support images. Please use a vision model like llava, "
                     "llama3.2-vision, or minicpm-v."));
        QVERIFY(world.loader.loads.isEmpty());

        std::optional<Result<QString>> answered;
        // The message is empty, so a question has to be supplied for the model; the prompt below
        // is "What's in this image?".
        world.local.sendMessageWithImage(
            "chat-1", "", png(Qt::red), "llava", MessageMode::Chat, [](const ChatUpdate&) {},
            [&](Result<QString> r) { answered = r; });
        world.env.settle();
        QCOMPARE(world.inference.runs.size(), 1);
        const FakeInference::Run& run = world.inference.runs.first();
        // Recorded by the fake when the run began, because the file is removed after the answer
        // and could no longer be checked then.
        QVERIFY(run.imageExistedAtStart);
        QCOMPARE(run.request.prompt, QStringLiteral("What's in this image?"));
        // Copied out of the request, since the path is needed again after the run to check that
        // the file is gone.
        const QString path = *run.request.imagePath;
        QVERIFY(path.startsWith(AppPaths::runtimeDir()));
        // Keeps only the read bits for group and others and expects none of them: the image is the
        // user's, and the file must not be readable by other accounts.
        QCOMPARE(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        world.inference.runs.first().done(QStringLiteral("a red square"));
        world.env.settle();
        QVERIFY(answered && *answered);
        QVERIFY(!QFile::exists(path));
    }

    // What a vision model streamed is its answer; the text its run returns is the answer only when nothing
    // was streamed, and the streamed text is delivered once more when the returned text differs from it.
    void anImageAnswerIsWhatTheModelStreamed_data()
    {
        QTest::addColumn<QStringList>("streamed");
        QTest::addColumn<QString>("returned");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("answer");
        // The last streamed text is "a red sq" and the run returns "a red square". The two differ,
        // so "a red sq" is delivered once more and is also the result; the returned text is
        // dropped.
        QTest::newRow("streamed, another text returned")
            << QStringList{"a red", "a red sq"} << "a red square"
            << QStringList{"a red", "a red sq", "a red sq"} << "a red sq";
        QTest::newRow("streamed whole")
            << QStringList{"a red square"} << "a red square" << QStringList{"a red square"} << "a red square";
        // No text update is delivered at all, so a caller that wants to show the answer has to
        // take it from the result.
        QTest::newRow("nothing streamed")
            << QStringList{} << "a red square" << QStringList{} << "a red square";
    }
    void anImageAnswerIsWhatTheModelStreamed()
    {
        QFETCH(QStringList, streamed);
        QFETCH(QString, returned);
        TurnWorld world(QStringLiteral("service-backend-image-answer"));
        QStringList answers;
        std::optional<Result<QString>> answered;
        world.local.sendMessageWithImage(
            "chat-1", "What colour?", png(Qt::red), "llava", MessageMode::Chat,
            [&](const ChatUpdate& u) {
                // Status updates are skipped, so the list holds only what was shown as the answer.
                if (u.kind == ChatUpdate::Kind::Text)
                    answers.append(u.text);
            },
            [&](Result<QString> r) { answered = r; });
        world.env.settle();
        QCOMPARE(world.inference.runs.size(), 1);
        QCOMPARE(world.inference.runs.first().request.prompt, QStringLiteral("What colour?"));
        for (const QString& output : std::as_const(streamed)) {
            world.inference.runs.first().onOutput(output);
            world.env.settle();
        }
        world.inference.runs.first().done(returned);
        world.env.settle();
        // QTEST compares with the column of that name in the current row, so the expected values
        // need no QFETCH of their own.
        QTEST(answers, "answers");
        QVERIFY(answered && *answered);
        QTEST(**answered, "answer");
    }

    // Closing one chat's view stops that chat's answer only.
    void cancellingOneChatLeavesAnotherChatsAnswer()
    {
        TurnWorld world(QStringLiteral("service-backend-cancel"));
        std::optional<Result<QString>> first;
        std::optional<Result<QString>> second;
        world.local.sendMessage(
            "chat-1", "a", "llama3", "", MessageMode::Chat, {}, [](const ChatUpdate&) {},
            [&](Result<QString> r) { first = r; });
        world.local.sendMessage(
            "chat-2", "b", "llama3", "", MessageMode::Chat, {}, [](const ChatUpdate&) {},
            [&](Result<QString> r) { second = r; });
        world.env.settle();
        // Two chats can have runs at the same time; starting the second did not replace the first,
        // because a task belongs to its chat's id.
        QCOMPARE(world.inference.runs.size(), 2);

        RecordingSender sender;
        ChatPtr other = Chat::create("other", "llama3", {}, testDate(1));
        world.env.defaults.setValue("preferLocalLLM", true);
        world.env.defaults.setValue("localLLMEnabled", true);
        ChatViewModel model(other, nullptr, sender, &world.loader);
        // The view model passes on the id of its own chat. The sender is a recording fake, so the
        // two runs above are not touched by this call.
        model.cancelCurrentTask();
        QCOMPARE(sender.cancelled, QStringList{other->id()});

        world.local.cancelCurrentTask("chat-2");
        world.env.settle();
        QVERIFY(!world.inference.runs.at(0).cancelled);
        QVERIFY(world.inference.runs.at(1).cancelled);
        // A cancelled task still calls back, with an error, so its caller is not left waiting. The
        // other chat's run goes on and ends with its answer.
        QVERIFY(second && !*second);
        QCOMPARE(second->error().message, QStringLiteral("The model was interrupted. Please try again."));
        world.inference.runs[0].done(QStringLiteral("still here"));
        world.env.settle();
        QVERIFY(first && *first);
    }

    void notesBecomeOneContextText()
    {
        const QString expected = QStringLiteral(
            "I'm providing the following notes as context. Please consider this information when "
            "responding.\n\n"
            "--- NOTE 1: Plan (Type: note) ---\nShip it\n\n--- END NOTE 1 ---\n\n"
            "--- NOTE 2: Untitled Note (Type: meeting) ---\n\n\nMEETING SUMMARY:\nS\n\nATTENDEES: Ann, Bo\n\n"
            "--- END NOTE 2 ---\n\n");
        // The second note covers the gaps: without a title it becomes "Untitled Note", its missing
        // content leaves an empty line, the empty transcript gets no section, and the attendees
        // are joined with a comma.
        const QList<QVariantMap> notes{{{"title", "Plan"}, {"content", "Ship it"}, {"type", "note"}},
                                       {{"type", "meeting"},
                                        {"transcript", ""},
                                        {"summary", "S"},
                                        {"attendees", QStringList{"Ann", "Bo"}}}};
        QCOMPARE(ChatViewModel::notesContextText(notes), expected);
    }

    void sendingWithNotesAddsTheUserMessageAndNamesItInTheContext()
    {
        TurnWorld world(QStringLiteral("service-vm-notes"));
        RecordingSender sender;
        ChatViewModel model(world.chat, nullptr, sender, &world.loader);
        // The note has no type, and the context text must then call it "note", as the header line
        // checked below shows.
        model.sendMessageWithNotesContext(QStringLiteral("Q"), {{{"title", "Plan"}, {"content", "Ship it"}}});
        QCOMPARE(sender.requests.size(), 1);
        const ChatSendRequest& request = sender.requests.first();
        QVERIFY(request.context);
        // The id in the context is put in upper case before the comparison, so its letter case
        // does not matter; the id itself must be that of the message just added to the chat.
        QCOMPARE(request.context->value("userMessageId").toString().toUpper(),
                 world.chat->messages().first().idString());
        QVERIFY(request.context->value("contextMessage")
                    .toString()
                    .contains("--- NOTE 1: Plan (Type: note) ---"));
        // Notes alone are not a message: with an empty question nothing is sent, and the count
        // stays at one.
        model.sendMessageWithNotesContext(QString(), {{{"title", "Plan"}}});
        QCOMPARE(sender.requests.size(), 1);
    }

    void onlyTheFirstImageTravelsAndAllAreRemoved()
    {
        TurnWorld world(QStringLiteral("service-vm-images"));
        const QString dir = world.env.root;
        QImage red(4, 4, QImage::Format_RGB32);
        red.fill(Qt::red);
        red.save(dir + "/red.png");
        QImage blue(4, 4, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        blue.save(dir + "/blue.png");
        RecordingSender sender;
        ChatViewModel model(world.chat, nullptr, sender, &world.loader);
        model.attachImageFromFile(dir + "/red.png");
        model.attachImageFromFile(dir + "/blue.png");
        // This file does not exist. It must be skipped without blocking the others, which leaves
        // two attached images out of three.
        model.attachImageFromFile(dir + "/missing.png");
        // Decoded on a worker, attached in the order chosen.
        QTRY_VERIFY(!model.isProcessingImage());
        QCOMPARE(model.attachedImages().size(), 2);
        // The composer holds no text here; an attached image is enough for a message to be sent.
        model.sendMessage();
        // The photo is encoded on a worker first.
        QTRY_COMPARE_WITH_TIMEOUT(sender.requests.size(), 1, 30000);
        // Lets any remaining work finish before the count is checked again, so that a second
        // request for the other image would be noticed.
        world.env.settle();
        QCOMPARE(sender.requests.size(), 1);
        const QImage sent = QImage::fromData(*sender.requests.first().imageData, "PNG");
        // Red was attached first. The blue image is not sent, yet it must be gone from the
        // composer as well.
        QCOMPARE(sent.pixelColor(0, 0), QColor(Qt::red));
        QVERIFY(model.attachedImages().isEmpty());
    }

    void switchingToTheCloudConvertsAModellessChat()
    {
        TurnWorld world(QStringLiteral("service-vm-switch"));
        FolderManager manager;
        RecordingSender sender;
        ChatCreationService creation(sender);
        // The two objects need each other, so each is set on the other after both exist. Without
        // this the manager would have no service to create the chat with below.
        creation.setFolderManager(&manager);
        manager.setChatCreation(&creation);
        // The empty model name is what makes the chat modelless, and that is the state the switch
        // below starts from.
        ChatPtr chat = *manager.addNewChat(QStringLiteral("c"), QString());
        world.env.record({ChatNotifications::modelSelectionChanged});
        ChatViewModel model(chat, &manager, sender, &world.loader);
        // No model is named, so the cloud's own choice applies, which is "gpt-4o" here.
        model.switchModel(false, std::nullopt);
        world.env.advance(0.3);

        // The view model now shows a different chat object. Whoever holds the old pointer must ask
        // the view model again, as the checks below do through model.chat().
        QVERIFY(model.chat() != chat);
        QCOMPARE(model.chat()->modelName(), QStringLiteral("gpt-4o"));
        QCOMPARE(model.chat()->messages().last().content, QStringLiteral("Switching to Cloud model: gpt-4o"));
        QCOMPARE(model.chat()->messages().last().llmType, LLMType::Cloud);
        const QList<Notification> posted = world.env.recorded();
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted.first().sender, &model);
        // The chat id in the notification is that of the new chat, not of the one the switch
        // started from.
        QCOMPARE(posted.first().userInfo, QVariantMap({{"isUsingLocalLLM", false},
                                                       {"selectedModel", "gpt-4o"},
                                                       {"source", "ChatViewModel"},
                                                       {"chatId", model.chat()->id()}}));

        // A local model picked in the chat is the chat's own: made ready, kept in the chat, not made the
        // default.
        world.loader.statuses = {QStringLiteral("Model is ready")};
        model.switchModel(true, QStringLiteral("llava"));
        world.env.settle();
        QCOMPARE(world.loader.installedLoads, QStringList{"llava"});
        // No default selection was made at the loader. Choosing a model for one chat must not
        // change the model that other chats start with.
        QVERIFY(world.loader.selections.isEmpty());
        QCOMPARE(model.chat()->modelName(), QStringLiteral("llava"));
        QCOMPARE(model.modelLoadingStatus(), QStringLiteral("Model is ready"));
        QCOMPARE(model.modelLoadingProgress(), 1.0);
        QVERIFY(model.isUsingLocalLLM());
    }
};

// Supplies main() with a Qt application object. The moc include after it is needed because a class
// with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(ChatServiceTest)
#include "tst_chat_service.moc"
