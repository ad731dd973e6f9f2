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
#include "notes/NoteStorage.h"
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

// Talvo shows a local answer once it greets or passes 50 characters (the model's warm-up noise stays
// hidden), so the first piece greets.
const QStringList kChunks{QStringLiteral("Hello! Porto first, "), QStringLiteral("then Lisbon, "),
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
        return window.find(QStringLiteral("Messages")).findAll([](const AtSpiElement& e) {
            return e.name() == QLatin1String("Answer");
        });
    }

    // The text of answer number `index` in `window`, as a screen reader reads it.
    static QString answerText(const AtSpiElement& window, qsizetype index)
    {
        const QList<AtSpiElement> rows = answers(window);
        return rows.size() > index ? rows.at(index).find(QStringLiteral("Message text")).text() : QString();
    }

    // Types `question` into the pop-out and returns each text its answer showed until it read `last`.
    // Only the answer's row is read, ten times a second: Talvo's main thread answers every question over
    // the bus, and a busier one would gather the pieces into fewer updates.
    QStringList ask(const AtSpiElement& window, const QString& question, const QString& last)
    {
        const qsizetype index = answers(window).size();
        if (!ui->typeInto(window.find(QStringLiteral("Message"), QStringLiteral("text")), question))
            return {};
        XdoTool::key(QStringLiteral("Return"));
        QStringList seen;
        AtSpiElement row;
        QElapsedTimer sincePoll;
        (void)QTest::qWaitFor(
            [&] {
                if (sincePoll.isValid() && sincePoll.elapsed() < 100)
                    return false;
                sincePoll.start();
                if (!row.isShowing())
                    row = answers(window).value(index);
                const QString text = row.find(QStringLiteral("Message text")).text();
                if (!text.isEmpty() && (seen.isEmpty() || seen.last() != text))
                    seen << text;
                return text == last;
            },
            30000);
        return seen;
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
                                        {QStringLiteral("paceUs"), 1000000}}}});
        QVERIFY(start());
        const AtSpiElement window = popOut();
        QVERIFY(window);
        const QString full = kChunks.join(QString());
        const auto streamedBeforeTheEnd = [&](const QStringList& seen) {
            return std::any_of(seen.cbegin(), seen.cend(),
                               [&](const QString& s) { return s.startsWith(kChunks.first()) && s != full; });
        };

        // Each piece shows as it arrives, before the whole answer is there; the answer is stored.
        const QStringList seen = ask(window, QStringLiteral("Where should we go?"), full);
        QVERIFY2(seen.contains(full), qPrintable(seen.join(QStringLiteral(" | "))));
        QVERIFY2(streamedBeforeTheEnd(seen), qPrintable(seen.join(QStringLiteral(" | "))));
        QTRY_VERIFY_WITH_TIMEOUT(chatFile().contains(full.toUtf8()), 10000);
        QVERIFY(chatFile().contains("Where should we go?"));
    }

    void closingThePopOutMidAnswerEndsTheModelProcess()
    {
        QVERIFY(talvo->isRunning());
        // The default model's warm-up a few seconds after start is a run of its own: it ends before the
        // runs are made to hold, so the only run counted below is the answer's.
        QVERIFY(talvo->waitForLog(QStringLiteral("Successfully loaded default model"), 30000));
        QTRY_VERIFY_WITH_TIMEOUT(talvo->childrenRunning(QStringLiteral("run")).isEmpty(), 10000);
        server->setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                           {QStringLiteral("run"),
                            QJsonObject{{QStringLiteral("chunks"),
                                         QJsonArray{QStringLiteral("Hello! A long answer has begun.")}},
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
        QTRY_VERIFY_WITH_TIMEOUT(
            answerText(window, earlier).startsWith(QStringLiteral("Hello! A long answer")), 20000);
        QCOMPARE(talvo->childrenRunning(QStringLiteral("run")).size(), 1);

        QVERIFY(window.find(QStringLiteral("Return to Main App"), QStringLiteral("push button")).press());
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
        // A note to ask about: with a note as context the question goes to the cloud.
        const QDateTime written(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
        const NoteData note{QStringLiteral("6F1C2B9E-3D4A-4B5C-8D7E-1F2A3B4C5D6E"),
                            QStringLiteral("Launch plan"), QStringLiteral("Ship on Friday."), written,
                            written};
        QVERIFY(QDir().mkpath(talvo->dataDir() + QStringLiteral("/LocalNotes")));
        QFile noteFile(talvo->dataDir() + QStringLiteral("/LocalNotes/") + note.id + QStringLiteral(".md"));
        QVERIFY(noteFile.open(QIODevice::WriteOnly));
        noteFile.write(NoteStorage::fileText(note));
        noteFile.close();
        talvo->defaults().set(DefaultsKeys::localLLMEnabled, false);
        talvo->defaults().set(DefaultsKeys::preferLocalLLM, false);
        QVERIFY(start());
        const AtSpiElement window = popOut();
        QVERIFY(window);
        // The note picker is a pop-up, which Qt leaves out of the accessibility tree: it is used with the
        // keyboard and the pointer. Its search field has the keyboard; the one matching note is the list's
        // first row, below the field.
        const QStringList before = XdoTool::windows(talvo->pid());
        QVERIFY(window.find(QStringLiteral("Add notes as context"), QStringLiteral("push button")).press());
        QString picker;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QStringList now = XdoTool::windows(talvo->pid());
                for (const QString& id : now)
                    if (!before.contains(id))
                        picker = id;
                return !picker.isEmpty();
            },
            10000));
        XdoTool::type(QStringLiteral("Launch"));
        XdoTool::run({QStringLiteral("mousemove"), QStringLiteral("--window"), picker, QStringLiteral("60"),
                      QStringLiteral("62"), QStringLiteral("click"), QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(
            window.find(QStringLiteral("Remove Launch plan"), QStringLiteral("push button")), 10000);
        XdoTool::key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(!XdoTool::windows(talvo->pid()).contains(picker), 5000);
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
