#include "TargetProcess.h"
#include "XServerKeys.h"

#include "accessibility/Accessibility.h"
#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// Dictation reaches every kind of field it types into, phrase by phrase, through the whole insertion road,
// with the desktop's accessibility switch as the run finds it. CTest runs this test twice: in the test
// session, whose switch is on, and in a D-Bus session of its own, whose switch is off
// (TALVO_ACCESSIBILITY_SWITCH=off); then no program exposes its fields and every one gets the paste.
class DictationFieldsX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool terminalHasFocus()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->isTerminal();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        const bool switchedOn = qEnvironmentVariable("TALVO_ACCESSIBILITY_SWITCH") != QLatin1String("off");
        if (switchedOn)
            TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "AT-SPI bus");
        // The run is the one it says it is.
        QCOMPARE(Accessibility::shared().isEnabled(), switchedOn);
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("dictationfields")) + QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void phrasesReachEveryKindOfField_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("GTK entry") << "gtk";
        QTest::newRow("Qt line edit") << "qt-line";
        QTest::newRow("Qt text area") << "qt-plain";
        QTest::newRow("xterm") << "xterm";
        QTest::newRow("rxvt-unicode") << "urxvt";
    }
    void phrasesReachEveryKindOfField()
    {
        QFETCH(QString, kind);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");

        TargetProcess field;
        QProcess terminal;
        const QString typed =
            TestServices::scratchDir(QStringLiteral("dictationfields-") + kind) + QStringLiteral("/typed");
        const bool isTerminal = kind == QLatin1String("xterm") || kind == QLatin1String("urxvt");
        if (isTerminal) {
            TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(kind).isEmpty(), "xterm and rxvt-unicode");
            terminal.start(kind,
                           {QStringLiteral("-e"), QStringLiteral("/usr/bin/python3"),
                            TestServices::sourceDir() + QStringLiteral("/tests/input/fixtures/raw_reader.py"),
                            typed});
            QVERIFY(terminal.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed + QStringLiteral(".ready")) && terminalHasFocus(),
                                     15000);
        } else {
            QVERIFY(field.start(kind == QLatin1String("gtk")       ? TargetProcess::GtkEntry
                                : kind == QLatin1String("qt-line") ? TargetProcess::QtLineEdit
                                                                   : TargetProcess::QtPlainTextEdit));
        }
        const auto shown = [&] {
            return isTerminal ? QString::fromUtf8(read(typed)) : field.text();
        };

        TextInsertionService service(keys.injector);
        service.processTranscription(QStringLiteral("hello world"), true);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("Hello world "), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        service.processTranscription(QStringLiteral("this is a test"), true);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), QStringLiteral("Hello world this is a test "), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // Reading the clipboard from another program lets a paste still on its way arrive first.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(shown(), QStringLiteral("Hello world this is a test "));

        if (isTerminal) {
            terminal.terminate();
            if (!terminal.waitForFinished(3000))
                terminal.kill();
        }
    }
};

QTEST_MAIN(DictationFieldsX11Test)
#include "tst_dictationfields_x11.moc"
