#include "TargetProcess.h"
#include "XServerKeys.h"

#include "accessibility/Accessibility.h"
#include "accessibility/AtSpiAccessibility.h"
#include "defaults/UserDefaults.h"
#include "input/AccessibilityTextInsertion.h"
#include "input/ClipboardTextInsertion.h"
#include "input/DirectTextInsertion.h"
#include "input/TextInsertionService.h"
#include "input/TextSelectionService.h"
#include "scheduler/ManualScheduler.h"

#include "InsertionFakes.h"
#include "SelectedTextCapture.h"

#include <LogCapture.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QtTest>

#include <limits>
#include <memory>
#include <optional>

#include <signal.h>

// Gives a process the processor in short turns, as a machine busy with other work does: it is stopped for
// `stoppedMs` out of every `periodMs`, and runs freely again once this is gone.
class ProcessorShare
{
public:
    explicit ProcessorShare(qint64 pid, int stoppedMs = 50, int periodMs = 200)
        : m_pid(pid_t(pid))
    {
        m_turn.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_turn, &QTimer::timeout, [this, stoppedMs, periodMs] {
            m_stopped = !m_stopped;
            ::kill(m_pid, m_stopped ? SIGSTOP : SIGCONT);
            m_turn.start(m_stopped ? stoppedMs : periodMs - stoppedMs);
        });
        m_turn.setSingleShot(true);
        m_turn.start(periodMs - stoppedMs);
    }
    ~ProcessorShare() { ::kill(m_pid, SIGCONT); }
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;

private:
    pid_t m_pid;
    bool m_stopped = false;
    QTimer m_turn;
};

// Selection capture and replacement of earlier text against Qt and GTK fields of other processes, over the
// real AT-SPI bus and X clipboard.
class AccessibilityX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "AT-SPI bus");
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("accessibility-x11")) + QStringLiteral("/d.conf"));
        defaults->setValue(QStringLiteral("verboseLogging"), true);
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void focusedFieldIsFound()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit, QStringLiteral("alpha beta")));
        Accessibility& ax = Accessibility::shared();
        QVERIFY(ax.isEnabled());
        Result<AccessibleElement> field = std::unexpected(Error{});
        QTRY_VERIFY_WITH_TIMEOUT((field = [&]() -> Result<AccessibleElement> {
                                     auto app = ax.focusedApplication();
                                     return app ? ax.focusedElement(*app) : std::unexpected(app.error());
                                 }())
                                     .has_value(),
                                 5000);
        QCOMPARE(ax.role(*field).value_or(QString()), QStringLiteral("AXTextField"));
        QCOMPARE(ax.value(*field).value_or(QString()), QStringLiteral("alpha beta"));
        QCOMPARE(ax.hasText(*field).value_or(false), true);
        QCOMPARE(ax.isEditable(*field).value_or(false), true);
    }

    void selectionThroughAccessibilityLeavesClipboardAlone()
    {
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "keep");
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit, QStringLiteral("alpha beta"), QStringLiteral("6,4")));
        TextSelectionService service(keys.injector);
        LogCapture log;
        QCOMPARE(captureSelectedText(service, scheduler, 10000),
                 std::optional<QString>(QStringLiteral("beta")));
        QVERIFY2(
            log.contains(QStringLiteral("📝 TextSelectionService: Successfully got text via accessibility")),
            qPrintable(log.lines().join(QLatin1Char('\n'))));
        scheduler.advance(0.3);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("keep"));
    }

    // A focused element that tells nothing of its text (a terminal's screen, a pane) says nothing of what is
    // selected: the program's primary selection does, and reading it sends no key.
    void selectionOfAnElementWithoutTextComesFromThePrimarySelection()
    {
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "keep");
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtCanvas, QStringLiteral("alpha beta"), QStringLiteral("6,4")));
        TextSelectionService service(keys.injector);
        LogCapture log;
        QCOMPARE(captureSelectedText(service, scheduler, 10000),
                 std::optional<QString>(QStringLiteral("beta")));
        QVERIFY2(log.contains(
                     QStringLiteral("📝 TextSelectionService: Found selected text in the primary selection")),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        scheduler.advance(0.3);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("keep"));
    }

    void copyKeystrokeWhenAccessibilityIsOff()
    {
        FakeAccessibility off;
        off.enabled = false;
        Accessibility::setShared(&off);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "keep");
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit, QStringLiteral("alpha beta"), QStringLiteral("6,4")));
        TextSelectionService service(keys.injector);
        LogCapture log;
        const auto text = captureSelectedText(service, scheduler, 10000);
        Accessibility::setShared(nullptr);
        QCOMPARE(text, std::optional<QString>(QStringLiteral("beta")));
        scheduler.advance(0.25);
        // The copy is checked without waiting on the program that owns it, so the old clipboard comes back
        // a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
            QByteArray("keep"), 3000);
    }

    void dictationTypesNothingIntoAPasswordField_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("labels");
        QTest::addColumn<QString>("typed");
        QTest::newRow("password entry") << int(TargetProcess::GtkPasswordEntry) << 0 << QString();
        QTest::newRow("ordinary entry")
            << int(TargetProcess::GtkEntry) << 0 << QStringLiteral("Open sesame ");
        // Far more elements before the field than a search of the program's tree may visit.
        QTest::newRow("password entry after 3,000 labels")
            << int(TargetProcess::GtkPasswordEntry) << 3000 << QString();
        QTest::newRow("ordinary entry after 3,000 labels")
            << int(TargetProcess::GtkEntry) << 3000 << QStringLiteral("Open sesame ");
    }
    void dictationTypesNothingIntoAPasswordField()
    {
        QFETCH(int, kind);
        QFETCH(int, labels);
        QFETCH(QString, typed);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")}, "keep");
        // Talvo runs before the program is opened, as on a desktop: it hears where the focus goes.
        (void)Accessibility::shared().lastFocusedElement();
        TextInsertionService service(keys.injector);
        int refused = 0;
        int kept = 0;
        service.accessibilityTextInsertion.setHiddenFieldRefused([&] { ++refused; });
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString&) { ++kept; });
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind), {}, {}, labels));

        service.processTranscription(QStringLiteral("open sesame"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // Reading the clipboard from another program lets a paste that was sent arrive first.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("keep"));
        QCOMPARE(target.text(), typed);
        QCOMPARE(refused, typed.isEmpty() ? 1 : 0);
        QCOMPARE(kept, 0);
        if (typed.isEmpty())
            QVERIFY(!QGuiApplication::clipboard()->ownsClipboard());
    }

    // A large program that had the focus before Talvo listened has sent no focus event: it is asked which of
    // its elements has the focus, and the phrase goes where it should, at once.
    void aProgramFocusedBeforeListeningIsAskedForItsField_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("typed");
        QTest::newRow("password entry after 3,000 labels")
            << int(TargetProcess::GtkPasswordEntry) << false << QString();
        QTest::newRow("ordinary entry after 3,000 labels")
            << int(TargetProcess::GtkEntry) << false << QStringLiteral("Open sesame ");
        // The program has the processor only part of the time: every answer comes, each one late.
        QTest::newRow("password entry after 3,000 labels, busy machine")
            << int(TargetProcess::GtkPasswordEntry) << true << QString();
        QTest::newRow("ordinary entry after 3,000 labels, busy machine")
            << int(TargetProcess::GtkEntry) << true << QStringLiteral("Open sesame ");
    }
    void aProgramFocusedBeforeListeningIsAskedForItsField()
    {
        QFETCH(int, kind);
        QFETCH(bool, busy);
        QFETCH(QString, typed);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind), {}, {}, 3000));
        std::optional<ProcessorShare> share;
        if (busy)
            share.emplace(target.pid());
        // Talvo starts listening only now.
        AtSpiAccessibility listeningLate;
        Accessibility::setShared(&listeningLate);
        auto shared = qScopeGuard([] { Accessibility::setShared(nullptr); });
        QVERIFY(!listeningLate.lastFocusedElement());
        TextInsertionService service(keys.injector);
        int refused = 0;
        QStringList kept;
        service.accessibilityTextInsertion.setHiddenFieldRefused([&] { ++refused; });
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString& text) { kept << text; });
        service.accessibilityTextInsertion.setNotFoundFieldKept([&](const QString& text) { kept << text; });

        service.processTranscription(QStringLiteral("open sesame"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), typed, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        QCOMPARE(kept, QStringList());
        QCOMPARE(refused, typed.isEmpty() ? 1 : 0);
        share.reset();
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(target.text(), typed);
    }

    // A program that exposes its fields but stops answering does not get the phrase typed blind: the phrase
    // waits on the clipboard, ready to paste, and nothing reaches the field.
    void aPhraseForAFieldThatDoesNotAnswerIsKept()
    {
        (void)Accessibility::shared().lastFocusedElement();
        TextInsertionService service(keys.injector);
        QStringList kept;
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString& text) { kept << text; });
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::GtkEntry));
        QTRY_VERIFY_WITH_TIMEOUT(Accessibility::shared().lastFocusedElement().has_value(), 5000);
        ::kill(pid_t(target.pid()), SIGSTOP);
        auto resume = qScopeGuard([&] { ::kill(pid_t(target.pid()), SIGCONT); });

        service.processTranscription(QStringLiteral("open sesame"), true);
        // Kept once the person's clipboard is kept aside, which a busy machine can take a moment over.
        QTRY_COMPARE_WITH_TIMEOUT(kept, QStringList{QStringLiteral("Open sesame ")}, 10000);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Open sesame "));
        QVERIFY(!service.clipboardTextInsertion.isPasting());
        resume.dismiss();
        ::kill(pid_t(target.pid()), SIGCONT);
        // A key typed now reaches the field after anything sent while the program was stopped: the field
        // holds that key alone.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("z")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!target.text().isEmpty(), 5000);
        QCOMPARE(target.text(), QStringLiteral("z"));
    }

    // A program may claim more children than it could ever make: a spreadsheet claims one per cell and makes
    // each one it is asked for. Looking for the focus and the selection beside such a sheet, or on it, ends
    // at once, makes the program make a handful of cells at most, and leaves it answering.
    void aSheetThatClaimsBillionsOfCellsIsNotWalked_data()
    {
        QTest::addColumn<bool>("sheetFocused");
        QTest::addColumn<QString>("select");
        QTest::addColumn<QString>("selected");
        QTest::newRow("the focus in a field after the sheet") << false << "6,4"
                                                              << "beta";
        QTest::newRow("the focus on the sheet") << true << QString() << QString();
    }
    void aSheetThatClaimsBillionsOfCellsIsNotWalked()
    {
        QFETCH(bool, sheetFocused);
        QFETCH(QString, select);
        QFETCH(QString, selected);
        TargetProcess target;
        target.addSheet(std::numeric_limits<int>::max(), sheetFocused);
        QVERIFY(target.start(TargetProcess::QtLineEdit, QStringLiteral("alpha beta"), select));
        TextSelectionService service(keys.injector);
        QObject waiting;
        std::optional<std::optional<QString>> answer;
        service.getSelectedText(&waiting, [&](const std::optional<QString>& text) { answer = text; });
        QElapsedTimer clock;
        clock.start();
        while (!answer && clock.elapsed() < 20000) {
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        QVERIFY2(answer, "no answer");
        QCOMPARE(answer->value_or(QString()), selected);
        if (!sheetFocused) {
            Accessibility& ax = Accessibility::shared();
            auto application = ax.focusedApplication();
            QVERIFY(application);
            auto field = ax.focusedElement(*application);
            QVERIFY2(field, field ? "" : qPrintable(field.error().message));
            QCOMPARE(ax.role(*field).value_or(QString()), QStringLiteral("AXTextField"));
        }
        QTest::qWait(100); // the count the program reports after the last question
        QVERIFY2(target.isRunning(), "the program died");
        QVERIFY2(target.cellsMade() >= 0 && target.cellsMade() <= TextSelectionService::kTextChildrenLookedAt,
                 qPrintable(QString::number(target.cellsMade())));
    }

    void replacementChangesOnlyTheOldText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("Qt line edit") << int(TargetProcess::QtLineEdit);
        QTest::newRow("GTK entry") << int(TargetProcess::GtkEntry);
    }
    void replacementChangesOnlyTheOldText()
    {
        QFETCH(int, kind);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind), QStringLiteral("Hi. abc and more")));
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(keys.injector);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QString finalized;
        QVERIFY(insertion.replaceTemporaryText(QStringLiteral("abc"), QStringLiteral("def"),
                                               QStringLiteral("Hi."),
                                               [&](const QString& text) { finalized = text; }));
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("Hi. Def and more"), 5000);
        QCOMPARE(finalized, QStringLiteral("Hi. Def"));
    }
};

QTEST_MAIN(AccessibilityX11Test)
#include "tst_accessibility_x11.moc"
