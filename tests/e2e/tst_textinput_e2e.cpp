// The quick-ask road in the real application: with a text field of another program focused, a tap of the Fn
// stand-in key opens the text-input panel with the keyboard in it; a prompt and Return store a new chat,
// which the local model server answers and the pop-out chat shows; the next press of the dictation keys acts
// at once; Escape closes the panel and the other program's field has the keyboard again.
#include "AtSpiDriver.h"
#include "FakeModelServer.h"
#include "TalvoUnderTest.h"
#include "TestServices.h"
#include "VerifyOrShow.h"
#include "XdoTool.h"
#include "defaults/DefaultsKeys.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

class TextInputRoadTest : public QObject
{
    Q_OBJECT

    // The hotkeys start listening a few seconds after start-up: tap until the panel answers.
    static QString openPanel()
    {
        QString panel;
        for (int attempt = 0; attempt < 20 && panel.isEmpty(); ++attempt) {
            XdoTool::run(
                {QStringLiteral("key"), QStringLiteral("105")}); // Right Control plays Fn, by key code
            (void)QTest::qWaitFor(
                [&] { return !(panel = XdoTool::findWindow(QStringLiteral("Ask Talvo"))).isEmpty(); }, 1500);
        }
        return panel;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "the AT-SPI bus");
    }

    void aPromptFromAnotherProgramIsAnsweredAndEscapeGivesTheKeyboardBack()
    {
        FakeModelServer server(QStringLiteral("textinput-e2e-server"));
        server.setScript({{QStringLiteral("models"), QJsonArray{QStringLiteral("llama3:latest")}},
                          {QStringLiteral("run"),
                           QJsonObject{{QStringLiteral("chunks"), QJsonArray{QStringLiteral("Short answer: "),
                                                                             QStringLiteral("yes.")}}}}});
        TalvoUnderTest talvo(QStringLiteral("textinput-e2e"));
        talvo.defaults().set(DefaultsKeys::fnKeySetupComplete, true);
        talvo.useModelServer(server, QStringLiteral("llama3"));

        QProcess field;
        field.setProcessEnvironment(talvo.environment());
        field.start(TestServices::buildDir() + QStringLiteral("/tests/hud/hud-text-field"),
                    {QStringLiteral("TalvoQuickAskField")});
        QVERIFY(field.waitForStarted());
        auto endField = qScopeGuard([&] {
            field.terminate();
            field.waitForFinished(5000);
        });
        QString fieldWindow;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(fieldWindow = XdoTool::findWindow(QStringLiteral("TalvoQuickAskField"))).isEmpty(), 10000);

        QVERIFY(talvo.start());
        // The application is up once its main window shows; then the user goes back to the other program.
        QVERIFY(XdoTool::activate(fieldWindow));
        QString panel = openPanel();
        QVERIFY2(!panel.isEmpty(), "the Fn key did not open the text-input panel");
        QTRY_COMPARE_WITH_TIMEOUT(XdoTool::activeWindow(), panel, 5000);

        // A prompt and Return: a new chat is stored with it, and the panel goes.
        XdoTool::type(QStringLiteral("quick question"));
        XdoTool::key(QStringLiteral("Return"));
        const QDir chats(talvo.chatsDir());
        const auto chatFile = [&] {
            const QStringList files = chats.entryList({QStringLiteral("*.json")}, QDir::Files);
            QFile file(files.isEmpty() ? QString() : chats.filePath(files.first()));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(chatFile().contains("quick question"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(XdoTool::findWindow(QStringLiteral("Ask Talvo")).isEmpty(), 5000);

        // The first press of the dictation keys after the send starts dictation: the hotkeys know the panel
        // went (signed out, the recording itself is refused, after the hotkeys acted).
        XdoTool::key(QStringLiteral("ctrl+alt"));
        QVERIFY(talvo.waitForLog(QStringLiteral("🎙️ Action: Transcribe"), 5000));

        // The model server's answer is stored and shows in the pop-out chat.
        QTRY_VERIFY_WITH_TIMEOUT(chatFile().contains("Short answer: yes."), 30000);
        AtSpiDriver ui(talvo.pid());
        const AtSpiElement popOut = ui.waitFor([](const AtSpiElement& e) {
            return e.name() == QLatin1String("Chat") && e.parent().role() == QLatin1String("application");
        });
        TALVO_VERIFY2(popOut, qPrintable(ui.dump()));
        QTRY_VERIFY_WITH_TIMEOUT(popOut.find([](const AtSpiElement& e) {
            return e.text() == QLatin1String("Short answer: yes.");
        }),
                                 10000);
        QVERIFY(
            popOut.find([](const AtSpiElement& e) { return e.text() == QLatin1String("quick question"); }));

        // Opened again over the field and closed with Escape: the field has the keyboard back.
        QVERIFY(XdoTool::activate(fieldWindow));
        panel = openPanel();
        QVERIFY(!panel.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(XdoTool::activeWindow(), panel, 5000);
        XdoTool::key(QStringLiteral("Escape"));
        QTRY_VERIFY_WITH_TIMEOUT(XdoTool::findWindow(QStringLiteral("Ask Talvo")).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(XdoTool::activeWindow(), fieldWindow, 5000);
        QVERIFY(talvo.quit());
    }
};

QTEST_GUILESS_MAIN(TextInputRoadTest)
#include "tst_textinput_e2e.moc"
