// The pop-out chat window over the real chat engine: a question typed into its composer is answered by the
// fake model-server program (real `run` child processes), streamed into the transcript and stored; closing
// mid-answer ends the model's process; a cloud answer from a loopback chat-completions endpoint shows as
// Markdown.
#include "ChatTestEnvironment.h"
#include "FakeModelServer.h"
#include "HttpFake.h"
#include "LogCapture.h"

#include "account/TokenManager.h"
#include "app/wiring/ChatWiring.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatService.h"
#include "chat/ChatViewModel.h"
#include "chat/ChatWindowOpener.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/ChatWindowController.h"
#include "chat_ui/CodeBlockWidget.h"
#include "chat_ui/MessageView.h"
#include "chat_ui/MultilineTextField.h"
#include "defaults/DefaultsKeys.h"
#include "keychain/MemoryKeychain.h"
#include "llm/LLMManager.h"
#include "llm/LiteLLMService.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <unistd.h>

namespace {

class NoOpener : public ChatWindowOpener
{
public:
    void openChatWindow(const ChatPtr&) override {}
};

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

QByteArray delta(const QString& content)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-4o")},
                           {QStringLiteral("choices"),
                            QJsonArray{QJsonObject{{QStringLiteral("delta"),
                                                    QJsonObject{{QStringLiteral("content"), content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

int runningInferences()
{
    int count = 0;
    const QString self = QString::number(::getpid());
    for (const QString& pid :
         QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        if (fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1) != self.toLatin1())
            continue;
        if (cmdline.readAll().split('\0').value(1) == "run")
            ++count;
    }
    return count;
}

const QString kModel = QStringLiteral("llama3");

} // namespace

class ChatWindowWireTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<ChatTestEnvironment> env;
    std::unique_ptr<FakeModelServer> fake;
    std::unique_ptr<ModelInference> inference;
    std::unique_ptr<ModelDownloader> downloader;
    std::unique_ptr<LLMManager> manager;
    std::unique_ptr<ModelLoader> loader;
    MemoryKeychain keychain;
    std::unique_ptr<TokenManager> tokens;
    HttpFake account;
    std::unique_ptr<ChatService> service;
    std::unique_ptr<ChatCreationService> creation;
    std::unique_ptr<FolderManager> folders;
    NoOpener opener;
    OneNote notes;
    std::unique_ptr<ChatWiring> wiring;

    bool pump(const std::function<bool()>& done, int timeoutMs = 15000)
    {
        QElapsedTimer waited;
        waited.start();
        while (!done()) {
            if (waited.elapsed() > timeoutMs)
                return false;
            QTest::qWait(5);
            env->scheduler.advance(0.01);
            env->settle();
        }
        return true;
    }

    // Starts the server as the application does, moving the clock through its waits: each readiness probe
    // gets the real time its round trip needs before time moves on.
    bool startServer()
    {
        LogCapture log;
        QFuture<Result<void>> start = manager->startServer();
        const auto probes = [&] {
            int answered = 0;
            for (const QString& line : log.lines())
                answered += line.startsWith(QLatin1String("Server check failed")) ||
                            line.startsWith(QLatin1String("Server version info"));
            return answered;
        };
        QElapsedTimer real;
        real.start();
        while (!start.isFinished() && real.elapsed() < 30000) {
            QTest::qWait(10);
            if (env->scheduler.pendingCount() == 0 || log.contains(QStringLiteral("Server is ready!")))
                continue;
            const int before = probes();
            env->scheduler.advance(1.0);
            QElapsedTimer round;
            round.start();
            while (log.lines().count(QStringLiteral("Checking if server is ready...")) > before &&
                   probes() == before && !start.isFinished() && round.elapsed() < 10000)
                QTest::qWait(10);
        }
        if (start.isFinished() && !start.result().has_value())
            qWarning() << "server did not start:" << start.result().error().message;
        return start.isFinished() && start.result().has_value();
    }

    ChatUiContext context()
    {
        return ChatUiContext{env->scheduler, env->center,   env->defaults,
                             folders.get(),  service.get(), LocalLLMChatService::shared().modelLoader(),
                             nullptr,        &notes,        creation.get()};
    }

    static MessageView* lastRow(ChatWindowController& controller)
    {
        const QList<MessageView*> rows = controller.chatView()->transcript()->messageViews();
        return rows.isEmpty() ? nullptr : rows.last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        env = std::make_unique<ChatTestEnvironment>(QStringLiteral("chatwindow"));
        env->defaults.set(DefaultsKeys::localLLMEnabled, true);
        env->defaults.set(DefaultsKeys::preferLocalLLM, true);
        fake = std::make_unique<FakeModelServer>(QStringLiteral("chatwindow-server"));
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}}});
        inference = std::make_unique<ModelInference>(fake->command(),
                                                     fake->root() + QStringLiteral("/client-models"));
        downloader = std::make_unique<ModelDownloader>(fake->command(),
                                                       fake->root() + QStringLiteral("/client-models"));
        manager = std::make_unique<LLMManager>(fake->command(), QString(), inference.get(), downloader.get());
        loader = std::make_unique<ModelLoader>(manager.get());
        ModelLoader::setShared(loader.get());
        QVERIFY(startServer());
        QVERIFY(account.start());
        qputenv("TALVO_ACCOUNT_SERVICE_URL", account.url().toString().toUtf8());
        qputenv("TALVO_API_KEY", "chatwindow-key");
        Keychain::setShared(&keychain);
        tokens = std::make_unique<TokenManager>();
        TokenManager::setShared(tokens.get());
        tokens->setTokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600.0, 86400.0);
        service = std::make_unique<ChatService>();
        ChatService::setShared(service.get());
        creation = std::make_unique<ChatCreationService>();
        ChatCreationService::setShared(creation.get());
        folders = std::make_unique<FolderManager>();
        wiring = std::make_unique<ChatWiring>(*service, *creation, *folders, *loader, &opener);
    }

    void cleanupTestCase()
    {
        wiring.reset();
        folders.reset();
        ChatCreationService::setShared(nullptr);
        creation.reset();
        ChatService::setShared(nullptr);
        service.reset();
        TokenManager::setShared(nullptr);
        tokens.reset();
        Keychain::setShared(nullptr);
        ModelLoader::setShared(nullptr);
        loader.reset();
        manager.reset();
        downloader.reset();
        inference.reset();
        fake.reset();
        env.reset();
    }

    void aTypedQuestionIsAnsweredTokenByTokenAndStored()
    {
        const QStringList chunks{QStringLiteral("Hello! First, "), QStringLiteral("then **more**, "),
                                 QStringLiteral("and the end.")};
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                         {QStringLiteral("run"),
                          QJsonObject{{QStringLiteral("chunks"), QJsonArray::fromStringList(chunks)},
                                      {QStringLiteral("paceUs"), 300000}}}});
        const ChatPtr chat = Chat::create(QStringLiteral("Chat"), kModel, {}, env->scheduler.now());
        ChatWindowController controller(chat, context());
        controller.showWindow();
        ChatView* view = controller.chatView();
        view->viewModel()->adoptModelSelection(true, kModel);
        MultilineTextField* field = view->composer()->field();
        QTest::keyClicks(field, QStringLiteral("Hi there"));
        QTest::keyClick(field, Qt::Key_Return);

        QStringList seen;
        QVERIFY(pump([&] {
            MessageView* row = lastRow(controller);
            if (row && row->message().role == QLatin1String("assistant") &&
                (seen.isEmpty() || seen.last() != row->message().content))
                seen.append(row->message().content);
            return !chat->messages().isEmpty() && chat->messages().last().state == MessageState::Final;
        }));
        const QString full = chunks.join(QString());
        QCOMPARE(chat->messages().last().content, full);
        QVERIFY2(std::any_of(
                     seen.cbegin(), seen.cend(),
                     [&](const QString& s) { return s.startsWith(QStringLiteral("Hello!")) && s != full; }),
                 qPrintable(seen.join(QStringLiteral(" | "))));
        QVERIFY(pump([&] { return lastRow(controller)->message().content == full; }));
        QCOMPARE(field->toPlainText(), QString());
        env->advance(0.2);
        env->flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->messages.last().content, full);
        QCOMPARE((*stored)->messages.first().content, QStringLiteral("Hi there"));
    }

    void closingMidAnswerEndsTheModelProcess()
    {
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
        QVERIFY(pump([&] { return chat->messages().last().content.startsWith(QStringLiteral("Hello!")); }));
        QCOMPARE(runningInferences(), 1);
        controller->close();
        QVERIFY(pump([&] { return runningInferences() == 0; }, 10000));
        QVERIFY(pump([&] { return chat->messages().last().state == MessageState::Failed; }, 10000));
    }

    void aCloudAnswerShowsItsMarkdown()
    {
        account.route("POST", QString::fromLatin1(LiteLLMService::path),
                      HttpFake::Response::events({delta(QStringLiteral("# Plan\n\n")),
                                                  delta(QStringLiteral("```js\nship()\n```\n")), "[DONE]"},
                                                 20));
        const ChatPtr chat =
            Chat::create(QStringLiteral("Chat"), QStringLiteral("gpt-4o"), {}, env->scheduler.now());
        ChatWindowController controller(chat, context());
        controller.showWindow();
        ChatView* view = controller.chatView();
        view->viewModel()->adoptModelSelection(false, QString());
        // A note as context makes it a cloud turn.
        view->composer()->toggleNote(notes.noteContextItems().first());
        QTest::keyClicks(view->composer()->field(), QStringLiteral("When do we ship?"));
        QTest::keyClick(view->composer()->field(), Qt::Key_Return);
        QVERIFY(pump([&] {
            MessageView* row = lastRow(controller);
            return row && row->message().state == MessageState::Final &&
                   !row->findChildren<CodeBlockWidget*>().isEmpty();
        }));
        MessageView* row = lastRow(controller);
        QCOMPARE(row->tagText(), QStringLiteral("Cloud AI"));
        QCOMPARE(row->findChildren<CodeBlockWidget*>().first()->code(), QStringLiteral("ship()"));
        QCOMPARE(row->findChildren<CodeBlockWidget*>().first()->languageLabel(), QStringLiteral("js"));
    }
};

QTEST_MAIN(ChatWindowWireTest)
#include "tst_chat_window_wire.moc"
