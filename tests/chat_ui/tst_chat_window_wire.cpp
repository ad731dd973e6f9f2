// The pop-out chat window over the real chat engine: a question typed into its composer is answered by the
// fake model-server program (real `run` child processes), streamed into the transcript and stored; closing
// mid-answer ends the model's process; a cloud answer from a loopback chat-completions endpoint shows as
// Markdown.
#include "ChatEngineFixture.h"

#include "chat/ChatViewModel.h"
#include "chat/LocalLLMChatService.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/ChatWindowController.h"
#include "chat_ui/CodeBlockWidget.h"
#include "chat_ui/MessageView.h"
#include "chat_ui/MultilineTextField.h"
#include "llm/LiteLLMService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QtTest>

namespace {

// Setting up the engine takes an opener, and this one ignores the call: the tests construct their
// own controllers and views, so a request from the engine opens no second window.
class NoOpener : public ChatWindowOpener
{
public:
    void openChatWindow(const ChatPtr&) override {}
};

// Builds the same note N1 afresh on each call, so the item a test toggles in the composer equals
// the one the views get through the context.
class OneNote : public NoteContextSource
{
public:
    QList<NoteContextItem> noteContextItems() const override
    {
        NoteContextItem item;
        item.id = QStringLiteral("N1");
        item.title = QStringLiteral("Plan");
        item.content = QStringLiteral("Ship on Friday.");
        return {item};
    }
};

} // namespace

// The test functions share one engine, one fake model server and one defaults store, set up once
// in initTestCase. A test therefore sets the script, route or stored models it depends on, and
// undoes changes to defaults that would affect later tests.
class ChatWindowWireTest : public QObject, protected ChatEngineFixture
{
    Q_OBJECT

    NoOpener opener;
    // The context carries this object's address, so it has to outlive the views; as a member it
    // does, while the views are locals of the test functions.
    OneNote notes;

    // Works only after setUpEngine, because it reads through env and wiring. The context gets
    // plain pointers, and ownership stays with the fixture.
    ChatUiContext context()
    {
        return ChatUiContext{env->scheduler, env->center,   env->defaults,
                             folders.get(),  service.get(), wiring->localChats().modelLoader(),
                             nullptr,        &notes,        creation.get()};
    }

    // Looks the row up again on each call, so polling code holds no row pointer while events are
    // processed. Gives null while the transcript is empty, which the polling lambdas check first.
    static MessageView* lastRow(ChatWindowController& controller)
    {
        const QList<MessageView*> rows = controller.chatView()->transcript()->messageViews();
        return rows.isEmpty() ? nullptr : rows.last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so none of them runs against a
        // half-built engine.
        QVERIFY(setUpEngine(QStringLiteral("chatwindow"), opener));
        env->defaults.set(DefaultsKeys::preferLocalLLM, true);
        tokens->setTokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600.0, 86400.0);
    }

    void cleanupTestCase() { tearDownEngine(); }

    void aTypedQuestionIsAnsweredTokenByTokenAndStored()
    {
        const QStringList chunks{QStringLiteral("Hello! First, "), QStringLiteral("then **more**, "),
                                 QStringLiteral("and the end.")};
        // The pace setting spaces the three chunks out, so that polling can catch the answer while
        // it is still incomplete.
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                         {QStringLiteral("run"),
                          QJsonObject{{QStringLiteral("chunks"), QJsonArray::fromStringList(chunks)},
                                      {QStringLiteral("paceUs"), 300000}}}});
        const ChatPtr chat = Chat::create(QStringLiteral("Chat"), kModel, {}, env->scheduler.now());
        ChatWindowController controller(chat, context());
        controller.showWindow();
        ChatView* view = controller.chatView();
        // Chosen before the question is sent, so that the turn goes to the local model the script
        // serves.
        view->viewModel()->adoptModelSelection(true, kModel);
        MultilineTextField* field = view->composer()->field();
        QTest::keyClicks(field, QStringLiteral("Hi there"));
        QTest::keyClick(field, Qt::Key_Return);

        QStringList seen;
        // Samples the last row while waiting, keeping a text only when it belongs to the assistant
        // and differs from the previous sample. The result is the sequence of distinct texts the
        // window showed, ending once the chat's last message is final.
        QVERIFY(pump([&] {
            MessageView* row = lastRow(controller);
            if (row && row->message().role == QLatin1String("assistant") &&
                (seen.isEmpty() || seen.last() != row->message().content))
                seen.append(row->message().content);
            return !chat->messages().isEmpty() && chat->messages().last().state == MessageState::Final;
        }));
        const QString full = chunks.join(QString());
        QCOMPARE(chat->messages().last().content, full);
        // Proves that the answer was streamed: at least one sample must be a proper part of it,
        // such as "Hello! First, " on its own. An answer that appeared all at once would leave
        // just the full text and fail here, with the samples printed.
        QVERIFY2(std::any_of(
                     seen.cbegin(), seen.cend(),
                     [&](const QString& s) { return s.startsWith(QStringLiteral("Hello!")) && s != full; }),
                 qPrintable(seen.join(QStringLiteral(" | "))));
        // The row is waited for separately, since the chat's message can be final before the
        // transcript shows its last text.
        QVERIFY(pump([&] { return lastRow(controller)->message().content == full; }));
        QCOMPARE(field->toPlainText(), QString());
        // The test clock is moved on and pending writes are flushed before the file is read, so
        // the check doesn't depend on when the chat would be saved.
        env->advance(0.2);
        env->flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        // Both the outer result and the value inside it must be set before the messages can be
        // reached.
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->messages.last().content, full);
        QCOMPARE((*stored)->messages.first().content, QStringLiteral("Hi there"));
    }

    void closingMidAnswerEndsTheModelProcess()
    {
        // After its single chunk the fake process is held open, so the answer has visibly begun
        // but is unfinished when the window closes.
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                         {QStringLiteral("run"),
                          QJsonObject{{QStringLiteral("chunks"),
                                       QJsonArray{QStringLiteral("Hello! A long answer has begun.")}},
                                      {QStringLiteral("holdMs"), 60000}}}});
        const ChatPtr chat = Chat::create(QStringLiteral("Chat"), kModel, {}, env->scheduler.now());
        auto controller = std::make_unique<ChatWindowController>(chat, context());
        controller->showWindow();
        controller->chatView()->viewModel()->adoptModelSelection(true, kModel);
        MultilineTextField* field = controller->chatView()->composer()->field();
        QTest::keyClicks(field, QStringLiteral("Tell me everything"));
        QTest::keyClick(field, Qt::Key_Return);
        // The question "Tell me everything" doesn't start with "Hello!", so this waits for answer
        // text and not for the user's own message.
        QVERIFY(pump([&] {
            return !chat->messages().isEmpty() &&
                   chat->messages().last().content.startsWith(QStringLiteral("Hello!"));
        }));
        // Shows that a process exists before closing; without it, the later wait for zero could
        // pass with nothing having been ended.
        QCOMPARE(runningInferences(), 1);
        // The controller object lives until the end of the test, so what follows is the effect of
        // closing the window and not of destroying it.
        controller->close();
        QVERIFY(pump([&] { return runningInferences() == 0; }, 10000));
        // The interrupted answer must end as failed, not stay in progress. The test's own ChatPtr
        // keeps the chat readable after the window has closed.
        QVERIFY(pump([&] { return chat->messages().last().state == MessageState::Failed; }, 10000));
    }

    void aCloudAnswerShowsItsMarkdown()
    {
        // The two deltas join into a heading followed by a fenced js block, and "[DONE]" ends the
        // event stream.
        account.route("POST", QString::fromLatin1(LiteLLMService::path),
                      HttpFake::Response::events({delta(QStringLiteral("# Plan\n\n")),
                                                  delta(QStringLiteral("```js\nship()\n```\n")), "[DONE]"},
                                                 20));
        const ChatPtr chat =
            Chat::create(QStringLiteral("Chat"), QStringLiteral("gpt-4o"), {}, env->scheduler.now());
        ChatWindowController controller(chat, context());
        controller.showWindow();
        ChatView* view = controller.chatView();
        // Turns the local choice off for this chat, because initTestCase made local models the
        // preference for the whole class.
        view->viewModel()->adoptModelSelection(false, QString());
        // A note as context makes it a cloud turn.
        view->composer()->toggleNote(notes.noteContextItems().first());
        QTest::keyClicks(view->composer()->field(), QStringLiteral("When do we ship?"));
        QTest::keyClick(view->composer()->field(), Qt::Key_Return);
        // Waits for the code block widget as well as the final state, since a final message alone
        // doesn't show that its Markdown has been rendered.
        QVERIFY(pump([&] {
            MessageView* row = lastRow(controller);
            return row && row->message().state == MessageState::Final &&
                   !row->findChildren<CodeBlockWidget*>().isEmpty();
        }));
        MessageView* row = lastRow(controller);
        QCOMPARE(row->tagText(), QStringLiteral("Cloud AI"));
        // The fences and the closing line break are not part of the code: "```js\nship()\n```"
        // gives "ship()", and the word after the opening fence becomes the label.
        QCOMPARE(row->findChildren<CodeBlockWidget*>().first()->code(), QStringLiteral("ship()"));
        QCOMPARE(row->findChildren<CodeBlockWidget*>().first()->languageLabel(), QStringLiteral("js"));
    }

    // A chat held with one local model, opened while another is the default (picked in another chat): it
    // answers with its own model, and opening it leaves the default alone.
    void aChatAnswersWithItsOwnModelWhateverTheDefault()
    {
        const QString own = QStringLiteral("llama3.2:latest");
        const QString other = QStringLiteral("mistral:latest");
        // Both models are installed, so answering with the default would be possible and the test
        // can tell the two apart.
        fake->setStoredModels({QStringLiteral("llama3:latest"), own, other}, manager->modelDirectory());
        fake->setScript({{QStringLiteral("run"),
                          QJsonObject{{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Fine.")}}}}});
        env->defaults.set(DefaultsKeys::defaultLocalLLMModel, other);
        // The guard also runs when a failed check returns early, so the changed default can't leak
        // into later tests.
        const auto restore = qScopeGuard([this] { env->defaults.reset(DefaultsKeys::defaultLocalLLMModel); });
        const ChatPtr chat = Chat::create(QStringLiteral("Chat"), own, {}, env->scheduler.now());
        // Counted before the view exists, so a listing caused by opening the chat is seen as new.
        const qsizetype listingsBefore = fake->runs(QStringLiteral("list")).size();
        ChatView view(chat, context());
        view.resize(600, 500);
        view.show();
        // What opening the chat asked of the model server has been answered (by a listing, or by the one
        // read a moment before).
        QVERIFY(pump([&] {
            return (fake->runs(QStringLiteral("list")).size() > listingsBefore ||
                    manager->freshDownloadedModels()) &&
                   !fake->isBusy();
        }));
        for (const QString& question : {QStringLiteral("One?"), QStringLiteral("Two?")}) {
            // In the second round the last message is already a final assistant answer from the
            // first. Requiring a new run as well keeps the wait from passing on that old answer.
            const qsizetype runsBefore = fake->runs(QStringLiteral("run")).size();
            QTest::keyClicks(view.composer()->field(), question);
            QTest::keyClick(view.composer()->field(), Qt::Key_Return);
            QVERIFY(pump([&] {
                return fake->runs(QStringLiteral("run")).size() > runsBefore &&
                       chat->messages().last().role == QLatin1String("assistant") &&
                       chat->messages().last().state == MessageState::Final;
            }));
            // Compares the whole argument list, so the model must be the chat's own, tag included.
            // The outer parentheses are needed because the macro would otherwise split the braced
            // list at its commas.
            QCOMPARE(fake->runs(QStringLiteral("run")).last().value(QLatin1String("args")).toArray(),
                     (QJsonArray{QStringLiteral("run"), QStringLiteral("--"), own}));
        }
        // The placeholder drops the tag, so "llama3.2:latest" reads as "llama3.2", while the
        // selection below keeps the full name.
        QCOMPARE(view.composer()->placeholderText(), QStringLiteral("Message llama3.2..."));
        QCOMPARE(view.viewModel()->selectedLocalModel(), own);
        QCOMPARE(env->defaults.get(DefaultsKeys::defaultLocalLLMModel), other);
    }

    // A chat (or the panel beside a note) whose model was removed meanwhile: opening it fetches nothing and
    // says, in the chat, that the model is not installed and what to do.
    void openingAChatWhoseModelWasRemovedFetchesNothing_data()
    {
        // Each row runs the test once: false builds a plain ChatView, true a PopOutChatView.
        QTest::addColumn<bool>("popOut");
        QTest::newRow("main window") << false;
        QTest::newRow("beside a note") << true;
    }

    void openingAChatWhoseModelWasRemovedFetchesNothing()
    {
        QFETCH(bool, popOut);
        fake->setStoredModels({QStringLiteral("llama3:latest")}, manager->modelDirectory());
        // Earlier tests used the same fake, so its record is emptied to let the counts below start
        // from zero.
        fake->clearRuns();
        const QString removed = QStringLiteral("phi3:latest");
        const ChatPtr chat = Chat::create(QStringLiteral("Old"), removed, {}, env->scheduler.now());
        std::unique_ptr<ChatView> view;
        if (popOut)
            view = std::make_unique<PopOutChatView>(chat, context());
        else
            view = std::make_unique<ChatView>(chat, context());
        view->resize(600, 500);
        view->show();
        QVERIFY(pump([&] { return view->modelNotice()->isVisible(); }));
        // Simplifying the text folds line breaks and repeated spaces, so the check depends on the
        // wording and not on the layout.
        QCOMPARE(view->modelNotice()->text().simplified(),
                 removed + QStringLiteral(" is not installed: choose another model in the model menu, or "
                                          "download it in Settings"));
        // Moves the clock on and waits for the fake to be idle before counting, so that a delayed
        // fetch has its chance to show up; counting as soon as the notice appears could miss it.
        env->advance(5);
        QVERIFY(pump([&] { return !fake->isBusy(); }));
        QCOMPARE(fake->runs(QStringLiteral("pull")).size(), 0);
        QCOMPARE(fake->runs(QStringLiteral("create")).size(), 0);
        QCOMPARE(manager->isDownloading(), false);
    }
};

// The test class is declared in a .cpp file, so its moc code has to be included here, after the
// class, for the slots to be found and linked.
QTEST_MAIN(ChatWindowWireTest)
#include "tst_chat_window_wire.moc"
