// The pop-out chat of the real application, signed in against the account-service fake: a question typed
// into it is answered token by token by the local model server and stored; closing the window mid-answer
// ends the model's process; a cloud answer from the chat-completions endpoint shows its code block.
#include "AtSpiDriver.h"
#include "FakeAccountService.h"
#include "FakeModelServer.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "XdoTool.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "defaults/DefaultsKeys.h"
#include "llm/LiteLLMService.h"
#include "paths/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

QByteArray delta(const QString& content)
{
    return QJsonDocument(
               QJsonObject{{QStringLiteral("model"), QStringLiteral("gpt-4o")},
                           {QStringLiteral("choices"),
                            QJsonArray{QJsonObject{{QStringLiteral("delta"),
                                                    QJsonObject{{QStringLiteral("content"), content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

const QStringList kChunks{QStringLiteral("Porto first, "), QStringLiteral("then Lisbon, "),
                          QStringLiteral("then the coast.")};

} // namespace

class ChatEndToEndTest : public QObject
{
    Q_OBJECT

    FakeAccountService account;
    std::unique_ptr<FakeModelServer> server;
    std::unique_ptr<TalvoUnderTest> talvo;
    std::unique_ptr<AtSpiDriver> ui;
    QString chatId;

    QByteArray chatFile() const
    {
        QFile file(QDir(talvo->chatsDir()).filePath(chatId + QStringLiteral(".json")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool start()
    {
        if (!talvo->start() || !talvo->waitForLog(QStringLiteral("📱 APP: Showing the content")) ||
            !talvo->activateMainWindow())
            return false;
        ui = std::make_unique<AtSpiDriver>(talvo->pid());
        return ui->waitFor(QStringLiteral("Chats list"), QStringLiteral("list")).isValid();
    }

    // The pop-out window of the selected chat, opened from the main window, with the keyboard in its
    // message field.
    AtSpiElement popOut()
    {
        const AtSpiElement button = ui->waitFor(QStringLiteral("Pop Out"), QStringLiteral("push button"));
        if (!button.press())
            return {};
        const AtSpiElement window = ui->waitFor([](const AtSpiElement& e) {
            return e.name() == QLatin1String("Chat") && e.parent().role() == QLatin1String("application");
        });
        if (!window)
            return {};
        // The one window of the process besides the main window.
        QString id;
        (void)QTest::qWaitFor(
            [&] {
                QStringList others = XdoTool::windows(talvo->pid());
                others.removeAll(talvo->mainWindow());
                id = others.value(0);
                return others.size() == 1;
            },
            10000);
        if (!XdoTool::activate(id))
            qWarning() << "the pop-out window did not become active";
        return window;
    }

    static QList<AtSpiElement> answers(const AtSpiElement& window)
    {
        return window.findAll([](const AtSpiElement& e) { return e.name() == QLatin1String("Answer"); });
    }

    // The text of answer number `index` in `window`, as a screen reader reads it. The text element found
    // is read again while it shows (walking the whole tree each time would miss quick pieces).
    AtSpiElement answerLabel;
    QString answerText(const AtSpiElement& window, qsizetype index)
    {
        if (answerLabel && answerLabel.isShowing())
            return answerLabel.text();
        const QList<AtSpiElement> rows = answers(window);
        answerLabel =
            rows.size() > index ? rows.at(index).find(QStringLiteral("Message text")) : AtSpiElement();
        return answerLabel.text();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        QVERIFY(account.start());
        server = std::make_unique<FakeModelServer>(QStringLiteral("chat-e2e-server"));
        talvo = std::make_unique<TalvoUnderTest>(QStringLiteral("chat-e2e"));
        QVERIFY(talvo->signIn(account));
        talvo->useModelServer(*server, QStringLiteral("llama3"));

        AppPaths::setRoots({talvo->home() + QStringLiteral("/data"), talvo->home() + QStringLiteral("/cache"),
                            talvo->home() + QStringLiteral("/run")});
        const ChatPtr chat = Chat::create(QStringLiteral("Trip plans"), QStringLiteral("llama3"), {},
                                          QDateTime::currentDateTimeUtc());
        QVERIFY(ChatStorage::saveChat(*chat));
        chatId = chat->id();
        AppPaths::resetRoots();
    }

    void cleanup()
    {
        talvo->printOutputIfFailed();
        if (QTest::currentTestFailed() && ui)
            qInfo().noquote() << "What the accessibility bus shows:\n" << ui->dump();
    }

    void cleanupTestCase()
    {
        ui.reset();
        talvo.reset();
    }

    void theAnswerStreamsIntoThePopOutAndIsStored()
    {
        server->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                           {QStringLiteral("run"),
                            QJsonObject{{QStringLiteral("chunks"), QJsonArray::fromStringList(kChunks)},
                                        {QStringLiteral("paceUs"), 700000}}}});
        QVERIFY(start());
        const AtSpiElement window = popOut();
        QVERIFY(window);
        QVERIFY(ui->typeInto(window.find(QStringLiteral("Message"), QStringLiteral("text")),
                             QStringLiteral("Where should we go?")));
        XdoTool::key(QStringLiteral("Return"));
        answerLabel = {};

        // Each piece shows as it arrives, before the whole answer is there.
        const QString full = kChunks.join(QString());
        QStringList seen;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString text = answerText(window, 0);
                if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text))
                    seen << text;
                return text == full;
            },
            30000));
        QVERIFY2(std::any_of(seen.cbegin(), seen.cend(),
                             [&](const QString& s) { return s.startsWith(kChunks.first()) && s != full; }),
                 qPrintable(seen.join(QStringLiteral(" | "))));
        QTRY_VERIFY_WITH_TIMEOUT(chatFile().contains(full.toUtf8()), 10000);
        QVERIFY(chatFile().contains("Where should we go?"));
    }

    void closingThePopOutMidAnswerEndsTheModelProcess()
    {
        QVERIFY(talvo->isRunning());
        server->setScript(
            {{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
             {QStringLiteral("run"),
              QJsonObject{{QStringLiteral("chunks"), QJsonArray{QStringLiteral("A long answer has begun.")}},
                          {QStringLiteral("holdMs"), 60000}}}});
        AtSpiElement window = ui->find([](const AtSpiElement& e) {
            return e.name() == QLatin1String("Chat") && e.parent().role() == QLatin1String("application");
        });
        if (!window)
            window = popOut();
        QVERIFY(window);
        const qsizetype earlier = answers(window).size();
        QVERIFY(ui->typeInto(window.find(QStringLiteral("Message"), QStringLiteral("text")),
                             QStringLiteral("Tell me everything")));
        XdoTool::key(QStringLiteral("Return"));
        answerLabel = {};
        QTRY_VERIFY_WITH_TIMEOUT(answerText(window, earlier).startsWith(QStringLiteral("A long answer")),
                                 20000);
        QCOMPARE(talvo->childrenRunning(QStringLiteral("run")).size(), 1);

        QVERIFY(window.find(QStringLiteral("Close"), QStringLiteral("push button")).press());
        QTRY_VERIFY_WITH_TIMEOUT(talvo->childrenRunning(QStringLiteral("run")).isEmpty(), 10000);
        QVERIFY(talvo->isRunning());
        QVERIFY(talvo->quit());
    }

    void aCloudAnswerShowsItsCodeBlock()
    {
        account.http().route(
            "POST", QString::fromLatin1(LiteLLMService::path),
            HttpFake::Response::events({delta(QStringLiteral("# Plan\n\n")),
                                        delta(QStringLiteral("```js\nship()\n```\n")), "[DONE]"},
                                       20));
        // Without local models every answer comes from the cloud.
        talvo->defaults().set(DefaultsKeys::localLLMEnabled, false);
        talvo->defaults().set(DefaultsKeys::preferLocalLLM, false);
        QVERIFY(start());
        const AtSpiElement window = popOut();
        QVERIFY(window);
        QVERIFY(window.find(QStringLiteral("New Chat"), QStringLiteral("push button")).press());
        // The new chat replaces the stored one in the window, title and composer both.
        QTRY_VERIFY_WITH_TIMEOUT(window.find(QStringLiteral("New Chat"), QStringLiteral("label")), 10000);
        QVERIFY(ui->typeInto(window.find(QStringLiteral("Message"), QStringLiteral("text")),
                             QStringLiteral("When do we ship?")));
        XdoTool::key(QStringLiteral("Return"));

        AtSpiElement copy;
        QVERIFY(QTest::qWaitFor(
            [&] {
                copy = window.find(QStringLiteral("Copy code"), QStringLiteral("push button"));
                return copy.isValid();
            },
            20000));
        const AtSpiElement block = copy.parent();
        QTRY_COMPARE_WITH_TIMEOUT(block.find(QStringLiteral("Code")).text(), QStringLiteral("ship()"), 10000);
        QVERIFY(block.find(QStringLiteral("js"), QStringLiteral("label")));
        QVERIFY(window.find(QStringLiteral("Cloud AI"), QStringLiteral("label")));

        const QList<HttpFake::Request> asked =
            account.http().requests(QString::fromLatin1(LiteLLMService::path));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().header("authorization"), "Bearer " + account.currentAccessToken().toUtf8());
        QVERIFY(asked.first().body.contains("When do we ship?"));
        QVERIFY(talvo->quit());
    }
};

QTEST_GUILESS_MAIN(ChatEndToEndTest)
#include "tst_chat_e2e.moc"
