#pragma once

#include "ChatTestEnvironment.h"
#include "FakeModelServer.h"
#include "HttpFake.h"
#include "VirtualTime.h"

#include "account/TokenManager.h"
#include "app/wiring/ChatWiring.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatService.h"
#include "chat/ChatWindowOpener.h"
#include "chat/FolderManager.h"
#include "defaults/DefaultsKeys.h"
#include "keychain/MemoryKeychain.h"
#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"
#include "llm/ModelLoader.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

// The chat engine as the application connects it, for tests that drive it whole: local answers from the
// fake model-server program (a real server process and real `run` child processes), cloud answers from a
// loopback account service, authorised by the token store. A test class derives from it next to QObject,
// calls setUpEngine() in initTestCase() and tearDownEngine() in cleanupTestCase().
class ChatEngineFixture
{
protected:
    // `name` names the scratch folders and the account key ("<name>-key"); the fake server lists
    // "llama3:latest".
    bool setUpEngine(const QString& name, ChatWindowOpener& opener)
    {
        env = std::make_unique<ChatTestEnvironment>(name);
        env->defaults.set(DefaultsKeys::localLLMEnabled, true);
        fake = std::make_unique<FakeModelServer>(name + QStringLiteral("-server"));
        fake->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}}});
        inference = std::make_unique<ModelInference>(fake->command(),
                                                     fake->root() + QStringLiteral("/client-models"));
        // The network a download checks first is the account service's loopback stand-in, so that a download
        // started would reach the fake's `pull`.
        if (!account.start())
            return false;
        account.route("GET", QStringLiteral("/zen"), HttpFake::Response::text("Keep it logically awesome."));
        downloader = std::make_unique<ModelDownloader>(fake->command(),
                                                       fake->root() + QStringLiteral("/client-models"),
                                                       account.url(QStringLiteral("/zen")));
        manager = std::make_unique<LLMManager>(*inference, *downloader, fake->command());
        loader = std::make_unique<ModelLoader>(*manager);
        if (!startServer())
            return false;
        qputenv("TALVO_ACCOUNT_SERVICE_URL", account.url().toString().toUtf8());
        qputenv("TALVO_API_KEY", (name + QStringLiteral("-key")).toUtf8());
        Keychain::setShared(&keychain);
        tokens = std::make_unique<TokenManager>();
        service = std::make_unique<ChatService>();
        creation = std::make_unique<ChatCreationService>(*service);
        folders = std::make_unique<FolderManager>();
        wiring = std::make_unique<ChatWiring>(*service, *creation, *folders, *loader, *tokens);
        creation->setWindowOpener(&opener);
        return creation->folderManager() == folders.get();
    }

    void tearDownEngine()
    {
        wiring.reset();
        folders.reset();
        creation.reset();
        service.reset();
        tokens.reset();
        Keychain::setShared(nullptr);
        qunsetenv("TALVO_ACCOUNT_SERVICE_URL");
        qunsetenv("TALVO_API_KEY");
        loader.reset();
        manager.reset();
        downloader.reset();
        inference.reset();
        fake.reset();
        env.reset();
    }

    // Runs the main thread, real time and, slowly, the clock until `done` holds.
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

    // Starts the server as the application does, moving the clock through its waits only while the fake has
    // nothing under way in real time (a program still loading, a probe not yet answered).
    bool startServer()
    {
        QFuture<Result<void>> start = manager->startServer();
        VirtualTime time(env->scheduler, *fake);
        time.runUntil([&] { return start.isFinished(); });
        if (start.isFinished() && !start.result().has_value())
            qWarning() << "server did not start:" << start.result().error().message;
        return start.isFinished() && start.result().has_value();
    }

    // Child processes of this test that run the model server's `run` command.
    static int runningInferences()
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

    // One chat-completions event carrying `content`.
    static QByteArray delta(const QString& content)
    {
        return QJsonDocument(QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-4o")},
                                         {QStringLiteral("choices"),
                                          QJsonArray{QJsonObject{
                                              {QStringLiteral("delta"),
                                               QJsonObject{{QStringLiteral("content"), content}}}}}}})
            .toJson(QJsonDocument::Compact);
    }

    static inline const QString kModel = QStringLiteral("llama3");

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
    std::unique_ptr<ChatWiring> wiring;
};
