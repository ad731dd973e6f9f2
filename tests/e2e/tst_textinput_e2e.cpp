// The quick-ask road in the real application: with a text field of another program focused, a tap of the Fn
// stand-in key opens the text-input panel with the keyboard in it; a prompt and Return store a new chat;
// Escape closes the panel and the other program's field has the keyboard again.
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

namespace {

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList& arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

QString activeWindow()
{
    return xdotool({QStringLiteral("getactivewindow")});
}

} // namespace

class TextInputRoadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void theFnKeyOpensThePanelAndEscapeGivesTheKeyboardBack()
    {
        const QString home = TestServices::scratchDir(QStringLiteral("textinput-e2e-home"));
        {
            QSettings defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            defaults.setValue(QStringLiteral("fnKeySetupComplete"), true);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess field;
        field.setProcessEnvironment(env);
        field.start(TestServices::buildDir() + QStringLiteral("/tests/hud/hud-text-field"),
                    {QStringLiteral("TalvoQuickAskField")});
        QVERIFY(field.waitForStarted());
        QString fieldWindow;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(fieldWindow =
                  xdotool({"search", "--onlyvisible", "--name", "TalvoQuickAskField"}).section('\n', 0, 0))
                 .isEmpty(),
            10000);

        QProcess talvo;
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        const QString pid = QString::number(talvo.processId());
        auto cleanup = qScopeGuard([&] {
            talvo.terminate();
            talvo.waitForFinished(10000);
            field.terminate();
            field.waitForFinished(5000);
        });
        // The application is up once its main window shows; then the user goes back to the other program.
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({"search", "--onlyvisible", "--pid", pid}).isEmpty(), 20000);
        xdotool({"windowactivate", "--sync", fieldWindow});
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), fieldWindow, 5000);

        // The hotkeys start listening a few seconds after start-up: tap until the panel answers.
        auto openPanel = [&] {
            QString panel;
            for (int attempt = 0; attempt < 20 && panel.isEmpty(); ++attempt) {
                xdotool({"key", "105"}); // Right Control plays Fn; by key code, as xdotool adds Left Control
                for (int poll = 0; poll < 15 && panel.isEmpty(); ++poll) {
                    QTest::qWait(100);
                    panel = xdotool({"search", "--onlyvisible", "--name", "Ask Talvo"}).section('\n', 0, 0);
                }
            }
            return panel;
        };
        QString panel = openPanel();
        QVERIFY2(!panel.isEmpty(), "the Fn key did not open the text-input panel");
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), panel, 5000);

        // A prompt and Return: a new chat is stored with it, and the panel goes.
        xdotool({"type", "--delay", "20", "quick question"});
        xdotool({"key", "Return"});
        const QDir chats(home + QStringLiteral("/data/Talvo/LocalChats"));
        QTRY_VERIFY_WITH_TIMEOUT(!chats.entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty(), 10000);
        QFile chat(chats.filePath(chats.entryList({QStringLiteral("*.json")}, QDir::Files).first()));
        QVERIFY(chat.open(QIODevice::ReadOnly));
        QVERIFY(chat.readAll().contains("quick question"));
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--onlyvisible", "--name", "Ask Talvo"}).isEmpty(), 5000);

        // Opened again over the field and closed with Escape: the field has the keyboard back.
        xdotool({"windowactivate", "--sync", fieldWindow});
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), fieldWindow, 5000);
        panel = openPanel();
        QVERIFY(!panel.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), panel, 5000);
        xdotool({"key", "Escape"});
        QTRY_VERIFY_WITH_TIMEOUT(xdotool({"search", "--onlyvisible", "--name", "Ask Talvo"}).isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), fieldWindow, 5000);
    }
};

QTEST_GUILESS_MAIN(TextInputRoadTest)
#include "tst_textinput_e2e.moc"
