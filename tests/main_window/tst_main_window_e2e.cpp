#include "AtSpiDriver.h"
#include "FakeAccountService.h"
#include "FakeModelServer.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "paths/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

// The chats of the main window as a signed-in person uses them, with the real program under the test X
// server and only clicks and keys: a new chat, a question answered by the local model server, a new name;
// quit, start again, find the chat under its new name and delete it.
class MainWindowEndToEndTest : public QObject
{
    Q_OBJECT

    FakeAccountService account;
    std::unique_ptr<FakeModelServer> server;
    std::unique_ptr<TalvoUnderTest> talvo;

    QStringList chatFiles() const
    {
        return QDir(talvo->chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }

    QByteArray chatFile(const QString& name) const
    {
        QFile file(QDir(talvo->chatsDir()).filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Started, signed in, with the chats list on screen and the window active.
    bool start(AtSpiDriver*& ui, std::unique_ptr<AtSpiDriver>& owner)
    {
        if (!talvo->start() || !talvo->waitForLog(QStringLiteral("📱 APP: Showing the content")) ||
            !talvo->activateMainWindow())
            return false;
        owner = std::make_unique<AtSpiDriver>(talvo->pid());
        ui = owner.get();
        return ui->waitFor(QStringLiteral("Chats list"), QStringLiteral("list")).isValid();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasSecretService(), "the Secret Service");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
        QVERIFY(account.start());
        server = std::make_unique<FakeModelServer>(QStringLiteral("main-window-e2e-server"));
        server->setScript(
            {{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
             {QStringLiteral("run"),
              QJsonObject{{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Lisbon in May: "),
                                                                QStringLiteral("mild and sunny.")}}}}});
        talvo = std::make_unique<TalvoUnderTest>(QStringLiteral("main-window-e2e"));
        QVERIFY(talvo->signIn(account));
        talvo->useModelServer(*server, QStringLiteral("llama3"));

        // One chat from before, which stays.
        AppPaths::setRoots({talvo->home() + QStringLiteral("/data"), talvo->home() + QStringLiteral("/cache"),
                            talvo->home() + QStringLiteral("/run")});
        const ChatPtr older = Chat::create(QStringLiteral("Older chat"), QStringLiteral("gpt-4o"), {},
                                           QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC));
        QVERIFY(ChatStorage::saveChat(*older));
        AppPaths::resetRoots();
    }

    void cleanup() { talvo->printOutputIfFailed(); }
    void cleanupTestCase() { talvo.reset(); }

    void createAskRenameQuitFindAndDelete()
    {
        std::unique_ptr<AtSpiDriver> owner;
        AtSpiDriver* ui = nullptr;
        QVERIFY(start(ui, owner));

        // A new chat, selected and shown with its composer.
        QVERIFY(ui->waitFor(QStringLiteral("New Chat"), QStringLiteral("push button")).press());
        QTRY_COMPARE_WITH_TIMEOUT(chatFiles().size(), 2, 10000);
        QString created;
        for (const QString& file : chatFiles()) {
            if (!chatFile(file).contains("Older chat"))
                created = file;
        }
        QVERIFY(!created.isEmpty());
        const AtSpiElement field = ui->waitFor(QStringLiteral("Message"), QStringLiteral("text"));
        TALVO_VERIFY2(field, qPrintable(ui->dump()));

        // A question and Return: the local model's answer is stored with it.
        QVERIFY(ui->typeInto(field, QStringLiteral("Weather in Lisbon?")));
        XdoTool::key(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(chatFile(created).contains("Lisbon in May: mild and sunny."), 30000);
        QVERIFY(chatFile(created).contains("Weather in Lisbon?"));
        TALVO_VERIFY2(ui->waitFor([](const AtSpiElement& e) {
            return e.text() == QLatin1String("Lisbon in May: mild and sunny.");
        }),
                      qPrintable(ui->dump()));

        // The chat's row menu (a click on the row gives the keyboard to its message box): Rename, a new name,
        // Ctrl+Return.
        const QRect rowPlace = ui->find(QStringLiteral("New Chat"), QStringLiteral("list item")).extents();
        QVERIFY(!rowPlace.isEmpty());
        // A menu is not on the accessibility bus while it is open: its window shows that it is.
        const qsizetype windowsBefore = XdoTool::windows(talvo->pid()).size();
        XdoTool::run({QStringLiteral("mousemove"), QString::number(rowPlace.center().x()),
                      QString::number(rowPlace.center().y()), QStringLiteral("click"), QStringLiteral("3")});
        QTRY_VERIFY_WITH_TIMEOUT(XdoTool::windows(talvo->pid()).size() > windowsBefore, 10000);
        XdoTool::key(QStringLiteral("Down"));
        XdoTool::key(QStringLiteral("Return"));
        const QString sheet = [&] {
            QString window;
            (void)QTest::qWaitFor(
                [&] { return !(window = XdoTool::findWindow(QStringLiteral("^Rename Chat$"))).isEmpty(); },
                10000);
            return window;
        }();
        QVERIFY(XdoTool::activate(sheet));
        XdoTool::key(QStringLiteral("ctrl+a"));
        XdoTool::type(QStringLiteral("Lisbon trip"));
        XdoTool::key(QStringLiteral("ctrl+Return"));
        QTRY_VERIFY_WITH_TIMEOUT(chatFile(created).contains("\"Lisbon trip\""), 10000);
        QVERIFY(talvo->quit());

        // Started again, the chat is in the list under its new name; Delete removes it and its file.
        QVERIFY(start(ui, owner));
        const AtSpiElement row = ui->waitFor(QStringLiteral("Lisbon trip"), QStringLiteral("list item"));
        TALVO_VERIFY2(row, qPrintable(ui->dump()));
        QVERIFY(row.click());
        QTRY_VERIFY_WITH_TIMEOUT(talvo->logHas(QStringLiteral("(Lisbon trip) with")), 10000);
        // The click gave the keyboard to the chat's message box; Shift+Tab goes back to the list.
        const AtSpiElement list = ui->find(QStringLiteral("Chats list"), QStringLiteral("list"));
        TALVO_VERIFY2(list, qPrintable(ui->dump()));
        for (int press = 0; press < 15 && !list.isFocused(); ++press) {
            XdoTool::key(QStringLiteral("shift+Tab"));
            (void)QTest::qWaitFor([&] { return list.isFocused(); }, 500);
        }
        QVERIFY(list.isFocused());
        XdoTool::key(QStringLiteral("Delete"));
        // The key asks once before it deletes.
        const AtSpiElement confirm = ui->waitFor(QStringLiteral("Delete"), QStringLiteral("push button"));
        TALVO_VERIFY2(confirm, qPrintable(ui->dump()));
        QVERIFY(QFile::exists(QDir(talvo->chatsDir()).filePath(created)));
        QVERIFY(confirm.press());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QDir(talvo->chatsDir()).filePath(created)), 10000);
        QCOMPARE(chatFiles().size(), 1);
        QVERIFY(chatFile(chatFiles().first()).contains("Older chat"));
        QVERIFY(talvo->quit());
    }
};

QTEST_GUILESS_MAIN(MainWindowEndToEndTest)
#include "tst_main_window_e2e.moc"
