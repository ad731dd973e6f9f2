#include "BrowserTarget.h"
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "XdoTool.h"
#include "accessibility/Accessibility.h"
#include "app/wiring/InsertionServiceSession.h"
#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "scheduler/ManualScheduler.h"
#include "workspace/Workspace.h"

#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <unistd.h>

// Dictation reaches every kind of field it types into, phrase by phrase, through the whole insertion road,
// with the desktop's accessibility switch as the run finds it. CTest runs this test twice: in the test
// session, whose switch is on, and in a D-Bus session of its own, whose switch is off
// (TALVO_ACCESSIBILITY_SWITCH=off); then no program exposes its fields and every one gets the paste. With
// the switch on, a page's password input gets nothing.
class DictationFieldsX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;
    bool switchedOn = false;
    // Started by the first page and kept for the others: a browser's start is slow.
    std::unique_ptr<BrowserTarget> browser;
    // LibreOffice Writer with an empty document, started by the first test that uses it and kept for the
    // others, in a process group of its own so that every process it starts ends with it.
    std::unique_ptr<QProcess> writer;

    void startWriter()
    {
        if (writer)
            return;
        const QString scratch = TestServices::scratchDir(QStringLiteral("dictationfields-writer"));
        QFile document(scratch + QStringLiteral("/empty.fodt"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2"
 office:mimetype="application/vnd.oasis.opendocument.text">
 <office:body><office:text><text:p/></office:text></office:body>
</office:document>
)");
        document.close();
        writer = std::make_unique<QProcess>();
        writer->setChildProcessModifier([] { ::setpgid(0, 0); });
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->setStandardOutputFile(QProcess::nullDevice());
        writer->start(QStringLiteral("soffice"),
                      {QStringLiteral("--norestore"), QStringLiteral("--nologo"),
                       QStringLiteral("-env:UserInstallation=") +
                           QUrl::fromLocalFile(scratch + QStringLiteral("/user")).toString(),
                       QStringLiteral("--writer"), document.fileName()});
        QVERIFY(writer->waitForStarted(10000));
        // The document takes keys once a key typed there shows in it (a window shown is not yet a document
        // that takes keys); the key is taken back.
        QElapsedTimer clock;
        clock.start();
        bool ready = false;
        while (!ready && clock.elapsed() < 90000) {
            QTest::qWait(1000);
            const auto app = Workspace::shared().frontmostApplication();
            if (!app || !app->identifier().contains(QLatin1String("libreoffice"), Qt::CaseInsensitive))
                continue;
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("x")});
            ready = documentText() == QLatin1String("x");
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("BackSpace")});
        }
        QVERIFY(ready);
        // A person speaks a moment after the document took the focus; by then its focus event has reached
        // Talvo.
        if (switchedOn)
            QTRY_VERIFY_WITH_TIMEOUT(Accessibility::shared().lastFocusedElement().has_value(), 15000);
    }

    void stopWriter()
    {
        if (!writer)
            return;
        ::kill(-pid_t(writer->processId()), SIGTERM);
        if (!writer->waitForFinished(10000))
            ::kill(-pid_t(writer->processId()), SIGKILL);
        writer->waitForFinished(3000);
        writer.reset();
    }

    // The whole text of the document in front, selected as a person selects it (the selection is left).
    static QString documentText()
    {
        // An empty document selects nothing: the primary selection is emptied first.
        runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")}, "");
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
        QTest::qWait(300);
        return QString::fromUtf8(
            runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}));
    }

    // Phrases said one after another, `apartMs` apart on the test's clock from the moment it is made.
    struct Dictation
    {
        TextInsertionService& service;
        ManualScheduler& scheduler;
        QStringList said;
        qint64 apartMs = 0;
        QDateTime start = scheduler.now();
        qsizetype next = 0;

        void sayWhatIsDue()
        {
            while (next < said.size() && start.msecsTo(scheduler.now()) >= next * apartMs)
                service.processTranscription(said.at(next++), true);
        }
        bool allSaid() const { return next == said.size(); }
        // Every phrase said and pasted, and the person's clipboard back.
        bool settled() const
        {
            return allSaid() && !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0 &&
                   service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.hasStoredClipboard() &&
                   !service.clipboardTextInsertion.isPuttingBack();
        }
    };

    // Every phrase the person is told of instead of having it typed goes into `told`.
    static void tellInto(TextInsertionService& service, QStringList& told)
    {
        const auto tell = [&told](const QString& text) {
            told << text;
        };
        service.clipboardTextInsertion.setTaken(tell);
        service.clipboardTextInsertion.setNotTyped(tell);
        service.clipboardTextInsertion.setNotRead(tell);
        service.accessibilityTextInsertion.setUnansweredFieldKept(tell);
    }

    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The paste ends without its read limit: its field's read was seen.
    static bool readSeen(TextInsertionService& service)
    {
        return QTest::qWaitFor([&service] { return !service.clipboardTextInsertion.isPasting(); }, 2000);
    }

    static bool terminalHasFocus()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->isTerminal();
    }

    static quint64 activeWindow()
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app ? app->window : 0;
    }

    static bool activeWindowIsNew(qint64 pid, quint64 previous)
    {
        const auto app = Workspace::shared().frontmostApplication();
        return app && app->pid == pid && app->window != previous;
    }

    // The last focus event Talvo heard names a field other than `before`, of the kind expected.
    static bool heardTheFocusMove(const std::optional<AccessibleElement>& before, bool hidesItsText)
    {
        Accessibility& ax = Accessibility::shared();
        const auto now = ax.lastFocusedElement();
        return now && now != before &&
               ax.role(*now).value_or(QString()) ==
                   (hidesItsText ? QLatin1String("AXSecureTextField") : QLatin1String("AXTextField"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        switchedOn = qEnvironmentVariable("TALVO_ACCESSIBILITY_SWITCH") != QLatin1String("off");
        if (switchedOn)
            TALVO_REQUIRE_SERVICE(TestServices::hasAccessibilityBus(), "AT-SPI bus");
        // The run is the one it says it is.
        QCOMPARE(Accessibility::shared().isEnabled(), switchedOn);
        // Listening to the programs' focus from the start, as Talvo does.
        (void)Accessibility::shared().lastFocusedElement();
        defaults = std::make_unique<UserDefaults>(
            TestServices::scratchDir(QStringLiteral("dictationfields")) + QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        stopWriter();
        browser.reset();
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    // A dictation begins in one program's field; its phrase is ready once the person has gone to another
    // program's window: it is not typed there, it is kept on the clipboard and told. Back in the window it
    // was said in, the phrase is typed.
    void aPhraseIsTypedOnlyIntoTheWindowItWasSaidIn_data()
    {
        QTest::addColumn<bool>("backInTheWindow");
        QTest::newRow("another program's window has the keyboard") << false;
        QTest::newRow("the window it was said in has the keyboard again") << true;
    }
    void aPhraseIsTypedOnlyIntoTheWindowItWasSaidIn()
    {
        QFETCH(bool, backInTheWindow);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        TargetProcess said;
        QVERIFY(said.start(TargetProcess::QtLineEdit));
        const QString saidWindow = XdoTool::activeWindow();
        TextInsertionService service(keys.injector);
        InsertionServiceSession session(service);
        session.resetAllState();
        session.recordingBegins(RecordingOrigin{7, false}, false);
        TargetProcess other;
        QVERIFY(other.start(TargetProcess::QtLineEdit));
        QVERIFY(XdoTool::activeWindow() != saidWindow);
        if (backInTheWindow)
            QVERIFY(XdoTool::activate(saidWindow));
        QStringList kept;
        service.accessibilityTextInsertion.setFocusMovedKept([&](const QString& text) { kept << text; });

        service.setPhraseRecording(7);
        service.processTranscription(QStringLiteral("hello world"), true);
        const auto settled = [&] {
            return service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0;
        };
        QElapsedTimer clock;
        clock.start();
        while (!settled() && clock.elapsed() < 20000) {
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        if (backInTheWindow) {
            QTRY_COMPARE_WITH_TIMEOUT(said.text(), QStringLiteral("Hello world "), 5000);
            QCOMPARE(kept, QStringList());
        } else {
            QCOMPARE(kept, QStringList{QStringLiteral("Hello world ")});
            QCOMPARE(
                runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                QByteArray("Hello world "));
            QCOMPARE(said.text(), QString());
        }
        QCOMPARE(other.text(), QString());
    }

    // Four phrases said close together into a browser page on a busy machine. The browser reads each paste
    // more than once and goes on asking for the clipboard until its paste is done; it drops the paste when
    // the clipboard changes before that. The clock runs faster than the browser here, as a loaded machine
    // makes the browser slower than the clock: each phrase is typed once all the same.
    void closePhrasesReachABrowserPageOnABusyMachine()
    {
        TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                              "Chromium");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        if (!browser)
            browser = std::make_unique<BrowserTarget>(
                TestServices::scratchDir(QStringLiteral("dictationfields-chromium")), switchedOn);
        const quint64 previous = activeWindow();
        const auto heard = Accessibility::shared().lastFocusedElement();
        const QString page = QStringLiteral("busy");
        QVERIFY(browser->open(page));
        QTRY_VERIFY_WITH_TIMEOUT(activeWindowIsNew(browser->pid(), previous), 15000);
        if (switchedOn)
            QTRY_VERIFY_WITH_TIMEOUT(heardTheFocusMove(heard, false), 15000);

        TextInsertionService service(keys.injector);
        for (const char* phrase : {"alpha one", "bravo two", "charlie three", "delta four"})
            service.processTranscription(QString::fromLatin1(phrase), true);
        const QString all = QStringLiteral("Alpha one bravo two charlie three delta four ");
        const auto settled = [&] {
            return !service.clipboardTextInsertion.isPasting() &&
                   !service.clipboardTextInsertion.isRestorePending() &&
                   service.clipboardTextInsertion.waitingCount() == 0 &&
                   service.accessibilityTextInsertion.waitingCount() == 0 &&
                   !service.clipboardTextInsertion.hasStoredClipboard() &&
                   !service.clipboardTextInsertion.isPuttingBack();
        };
        QElapsedTimer clock;
        clock.start();
        // About twice as fast as the wall clock.
        while (!settled() && clock.elapsed() < 30000) {
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        QTRY_COMPARE_WITH_TIMEOUT(browser->text(page), all, 5000);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(browser->text(page), all);
    }

    // Four phrases said close together into a word processor's document on a busy machine, at once or a
    // little apart: each typed once, in the order said, nothing told, and the person's copy back on the
    // clipboard.
    void closePhrasesReachAWordProcessorOnABusyMachine_data()
    {
        QTest::addColumn<double>("apart");
        QTest::newRow("said at once") << 0.0;
        QTest::newRow("a tenth of a second apart") << 0.1;
        QTest::newRow("a quarter of a second apart") << 0.25;
        QTest::newRow("half a second apart") << 0.5;
    }
    void closePhrasesReachAWordProcessorOnABusyMachine()
    {
        QFETCH(double, apart);
        if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty() ||
            !QFile::exists(QStringLiteral("/usr/lib/libreoffice/program/libswlo.so")))
            QSKIP("LibreOffice Writer is not installed (scripts/install-deps)");
        startWriter();
        // The document emptied, the caret in it.
        QElapsedTimer clock;
        clock.start();
        QString before = documentText();
        while (!before.isEmpty() && clock.elapsed() < 30000) {
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Delete")});
            before = documentText();
        }
        QCOMPARE(before, QString());
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");

        TextInsertionService service(keys.injector);
        QStringList told;
        tellInto(service, told);
        Dictation dictation{service,
                            scheduler,
                            {QStringLiteral("alpha one"), QStringLiteral("bravo two"),
                             QStringLiteral("charlie three"), QStringLiteral("delta four")},
                            qint64(apart * 1000)};
        const auto say = [&] {
            dictation.sayWhatIsDue();
        };
        const auto settled = [&] {
            return dictation.settled();
        };
        clock.restart();
        // About twice as fast as the wall clock, as a loaded machine makes the program slower than the clock.
        while (!settled() && clock.elapsed() < 60000) {
            say();
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        QCOMPARE(told, QStringList());
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        // Each look selects the whole document; a word processor beside busy loops takes seconds to.
        QTRY_COMPARE_WITH_TIMEOUT(documentText().trimmed(),
                                  QStringLiteral("Alpha one bravo two charlie three delta four"), 30000);
    }

    // Ten phrases into a field while another program takes the clipboard every 50 ms with a text of its
    // own: each phrase is typed once, or the person is told that program took the clipboard first; the
    // field gets that program's text only in place of a phrase so told.
    void phrasesBesideAProgramTakingTheClipboardAreTypedOrTold()
    {
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        TargetProcess field;
        QVERIFY(field.start(TargetProcess::GtkEntry));
        QProcess taker;
        taker.setProcessChannelMode(QProcess::ForwardedChannels);
        taker.start(QStringLiteral("/usr/bin/python3"),
                    {TestServices::sourceDir() + QStringLiteral("/tests/input/fixtures/clipboard_taker.py")});
        QVERIFY(taker.waitForStarted(5000));
        const auto stop = qScopeGuard([&taker] {
            taker.kill();
            taker.waitForFinished(3000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(
            runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")})
                .startsWith("zulu"),
            10000);

        TextInsertionService service(keys.injector);
        QStringList told;
        tellInto(service, told);
        const QStringList said{QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie"),
                               QStringLiteral("delta"), QStringLiteral("echo"),  QStringLiteral("foxtrot"),
                               QStringLiteral("golf"),  QStringLiteral("hotel"), QStringLiteral("india"),
                               QStringLiteral("juliet")};
        // One phrase each 0.3 s, as a person speaks, the clock going as fast as the wall clock.
        Dictation dictation{service, scheduler, said, 300};
        const auto say = [&] {
            dictation.sayWhatIsDue();
        };
        const auto settled = [&] {
            return dictation.settled();
        };
        QElapsedTimer clock;
        clock.start();
        while (!settled() && clock.elapsed() < 60000) {
            say();
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        QVERIFY(settled());
        // A paste still on its way reaches the field before the clipboard is read from another program.
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
        QTest::qWait(500);
        const QString text = field.text().toLower();
        for (const QString& phrase : said) {
            const bool wasTold = told.join(QLatin1Char(' ')).toLower().contains(phrase);
            QVERIFY2(text.count(phrase) == (wasTold ? 0 : 1),
                     qPrintable(phrase + QStringLiteral(" in: ") + text));
        }
        QVERIFY2(text.count(QLatin1String("zulu")) <= told.size(),
                 qPrintable(text + QStringLiteral(", told: ") + told.join(QLatin1Char('|'))));
    }

    // A field whose program is busy for three seconds as its phrase's keys come (stopped here), beside the
    // clipboard keeper of the session's variant that looks at every new clipboard, or the manager that takes
    // it back as its own: the keeper's look types nothing, so the phrase is told as not read and stays on the
    // clipboard (the manager's copy of it), and the field, busy no more, pastes that phrase and never the
    // person's clipboard in its place. Its late read brings the person's clipboard back.
    void aPhraseABusyFieldDidNotReadIsToldAndStaysOnTheClipboard()
    {
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        TargetProcess field;
        QVERIFY(field.start(TargetProcess::GtkEntry));
        TextInsertionService service(keys.injector);
        QStringList told;
        tellInto(service, told);
        QVERIFY(QProcess::execute(QStringLiteral("kill"),
                                  {QStringLiteral("-STOP"), QString::number(field.pid())}) == 0);
        auto resume = qScopeGuard([&field] {
            QProcess::execute(QStringLiteral("kill"),
                              {QStringLiteral("-CONT"), QString::number(field.pid())});
        });
        // Asked about while it still answered: the paste's keys go to it.
        QVERIFY(service.clipboardTextInsertion.insertText(QStringLiteral("Alpha "), true));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            scheduler.advance(0.01);
            QTest::qWait(10);
        }
        // Looked at while the field still sleeps: once it wakes, its late read may bring the person's
        // clipboard back before another program could look.
        QCOMPARE(told, QStringList{QStringLiteral("Alpha ")});
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("Alpha "));
        QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-CONT"), QString::number(field.pid())});
        resume.dismiss();
        // The keys the field held: it pastes the phrase, and nothing else.
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("Alpha "), 5000);
        // Its read is seen, from Talvo or from the manager's copy as the X server records it: the person's
        // clipboard comes back.
        QVERIFY(QTest::qWaitFor(
            [&] {
                scheduler.advance(0.05);
                return runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-o")}) == QByteArray("the user's own text");
            },
            10000));
        QTest::qWait(300);
        QCOMPARE(field.text(), QStringLiteral("Alpha "));
        QCOMPARE(told, QStringList{QStringLiteral("Alpha ")});
    }

    // Phrases said over a selection in a word processor that takes the clipboard whenever another program
    // reads its primary selection (AbiWord): the first phrase replaces the selection, each is typed once, and
    // the person's clipboard is theirs at the end, also when they select in the document as the last phrase
    // is typed.
    void phrasesOverASelectionInAWordProcessorThatTakesTheClipboard_data()
    {
        QTest::addColumn<bool>("selectsAfter");
        QTest::newRow("the selection typed over") << false;
        QTest::newRow("a selection made as the last phrase is typed") << true;
    }
    void phrasesOverASelectionInAWordProcessorThatTakesTheClipboard()
    {
        QFETCH(bool, selectsAfter);
        if (QStandardPaths::findExecutable(QStringLiteral("abiword")).isEmpty())
            QSKIP("AbiWord is not installed (scripts/install-deps)");
        const QString scratch = TestServices::scratchDir(QStringLiteral("dictationfields-abiword"));
        QFile document(scratch + QStringLiteral("/selected.txt"));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("Alpha paragraph one.\n");
        document.close();
        QProcess program;
        program.setChildProcessModifier([] { ::setpgid(0, 0); });
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.setStandardOutputFile(QProcess::nullDevice());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LIBGL_ALWAYS_SOFTWARE"), QStringLiteral("1"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral("abiword"), {document.fileName()});
        QVERIFY(program.waitForStarted(10000));
        const auto stop = qScopeGuard([&program] {
            ::kill(-pid_t(program.processId()), SIGKILL);
            program.waitForFinished(3000);
        });
        const auto selectAll = [] {
            runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-i")}, "");
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            QTest::qWait(300);
            return QString::fromUtf8(runXclip({QStringLiteral("-selection"), QStringLiteral("primary"),
                                               QStringLiteral("-o")}))
                .remove(QChar(0))
                .trimmed();
        };
        QElapsedTimer clock;
        clock.start();
        QString selected;
        while (selected != QLatin1String("Alpha paragraph one.") && clock.elapsed() < 90000) {
            QTest::qWait(500);
            selected = selectAll();
        }
        QCOMPARE(selected, QStringLiteral("Alpha paragraph one."));
        // Copied after the read above, which the program answers by taking the clipboard.
        QTest::qWait(500);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        if (switchedOn)
            QTest::qWait(1000);

        TextInsertionService service(keys.injector);
        QStringList told;
        tellInto(service, told);
        Dictation dictation{
            service,
            scheduler,
            {QStringLiteral("alpha one"), QStringLiteral("bravo two"), QStringLiteral("charlie three")},
            300};
        const auto say = [&] {
            dictation.sayWhatIsDue();
        };
        // The watch on the primary selection over too.
        const auto settled = [&] {
            return dictation.settled() && service.clipboardTextInsertion.isIdle();
        };
        clock.restart();
        const auto typed = [&] {
            return dictation.allSaid() && service.accessibilityTextInsertion.waitingCount() == 0 &&
                   service.clipboardTextInsertion.waitingCount() == 0 &&
                   service.clipboardTextInsertion.isDoneButForTheWatch();
        };
        while (!(selectsAfter ? typed() : settled()) && clock.elapsed() < 60000) {
            say();
            scheduler.advance(0.02);
            QTest::qWait(10);
        }
        if (selectsAfter) {
            // Selected without reading the selection, which the program answers by taking the clipboard.
            QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            QTest::qWait(500);
            while (!settled() && clock.elapsed() < 60000) {
                scheduler.advance(0.02);
                QTest::qWait(10);
            }
        }
        QVERIFY(settled());
        QCOMPARE(told, QStringList());
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QTRY_COMPARE_WITH_TIMEOUT(selectAll(), QStringLiteral("Alpha one bravo two charlie three"), 10000);
    }

    void phrasesReachEveryKindOfField_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("hidesItsText");
        QTest::newRow("GTK entry") << "gtk" << false;
        QTest::newRow("Qt line edit") << "qt-line" << false;
        QTest::newRow("Qt text area") << "qt-plain" << false;
        QTest::newRow("xterm") << "xterm" << false;
        QTest::newRow("rxvt-unicode") << "urxvt" << false;
        QTest::newRow("lxterminal (VTE)") << "lxterminal" << false;
        // Reads the clipboard over an X connection of its own, apart from its window's.
        QTest::newRow("Alacritty") << "alacritty" << false;
        QTest::newRow("Chromium input") << "input" << false;
        QTest::newRow("Chromium text area") << "textarea" << false;
        QTest::newRow("Chromium password input") << "password" << true;
    }
    void phrasesReachEveryKindOfField()
    {
        QFETCH(QString, kind);
        QFETCH(bool, hidesItsText);
        if (hidesItsText && !switchedOn)
            QSKIP("with the accessibility switch off no program can tell a password field");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");

        TargetProcess field;
        QProcess terminal;
        const QString typed =
            TestServices::scratchDir(QStringLiteral("dictationfields-") + kind) + QStringLiteral("/typed");
        const bool isTerminal = kind == QLatin1String("xterm") || kind == QLatin1String("urxvt") ||
                                kind == QLatin1String("lxterminal") || kind == QLatin1String("alacritty");
        const bool isPage = kind == QLatin1String("input") || kind == QLatin1String("textarea") ||
                            kind == QLatin1String("password");
        if (isTerminal) {
            TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(kind).isEmpty(),
                                  "xterm, rxvt-unicode, lxterminal and Alacritty");
            // Without --no-remote a running lxterminal would open the window and this one would quit.
            const QStringList own = kind == QLatin1String("lxterminal")
                                        ? QStringList{QStringLiteral("--no-remote")}
                                        : QStringList();
            terminal.start(kind, QStringList(own)
                                     << QStringLiteral("-e") << QStringLiteral("/usr/bin/python3")
                                     << TestServices::sourceDir() +
                                            QStringLiteral("/tests/input/fixtures/raw_reader.py")
                                     << typed);
            QVERIFY(terminal.waitForStarted(5000));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(typed + QStringLiteral(".ready")) && terminalHasFocus(),
                                     15000);
        } else if (isPage) {
            TALVO_REQUIRE_SERVICE(!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty(),
                                  "Chromium");
            if (!browser)
                browser = std::make_unique<BrowserTarget>(
                    TestServices::scratchDir(QStringLiteral("dictationfields-chromium")), switchedOn);
            // Every page is a window of the same program: the window manager names the new one active.
            const quint64 previous = activeWindow();
            const auto heard = Accessibility::shared().lastFocusedElement();
            QVERIFY(browser->open(kind));
            QTRY_VERIFY_WITH_TIMEOUT(activeWindowIsNew(browser->pid(), previous), 15000);
            // A person speaks a moment after the field took the focus; by then the program's focus event
            // has reached Talvo.
            if (switchedOn)
                QTRY_VERIFY_WITH_TIMEOUT(heardTheFocusMove(heard, hidesItsText), 15000);
        } else {
            QVERIFY(field.start(kind == QLatin1String("gtk")       ? TargetProcess::GtkEntry
                                : kind == QLatin1String("qt-line") ? TargetProcess::QtLineEdit
                                                                   : TargetProcess::QtPlainTextEdit));
        }
        const auto shown = [&] {
            return isTerminal ? QString::fromUtf8(read(typed)) : isPage ? browser->text(kind) : field.text();
        };
        const QString first = hidesItsText ? QString() : QStringLiteral("Hello world ");
        const QString both = hidesItsText ? QString() : QStringLiteral("Hello world this is a test ");

        TextInsertionService service(keys.injector);
        int refused = 0;
        int kept = 0;
        service.accessibilityTextInsertion.setHiddenFieldRefused([&] { ++refused; });
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString&) { ++kept; });
        // A phrase the field pasted is not told as not typed, whichever of its connections read it.
        QStringList told;
        const auto tell = [&told](const QString& text) {
            told << text;
        };
        service.clipboardTextInsertion.setTaken(tell);
        service.clipboardTextInsertion.setNotTyped(tell);
        service.clipboardTextInsertion.setNotRead(tell);
        // A terminal that does not ask for the new clipboard's formats when it changes (VTE does not) gets
        // the paste keys once that wait ends.
        const auto waitForFormats = [&](const QString& expected) {
            if (!QTest::qWaitFor([&] { return shown() == expected; }, 1000))
                scheduler.advance(ClipboardTextInsertion::kFormatsLimitSeconds);
        };
        service.processTranscription(QStringLiteral("hello world"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 5000);
        waitForFormats(first);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), first, 5000);
        // Beside a manager that holds the phrase, the field's read of its copy comes as the X server records
        // it, a moment after the read itself; the read limit ends the paste where it is not seen.
        if (readsGoToAManager() && !readSeen(service))
            scheduler.advance(ClipboardTextInsertion::kReadBoundSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        service.processTranscription(QStringLiteral("this is a test"), true);
        QTRY_VERIFY_WITH_TIMEOUT(service.accessibilityTextInsertion.waitingCount() == 0, 5000);
        // The second phrase goes a moment after the field read the first.
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        waitForFormats(both);
        QTRY_COMPARE_WITH_TIMEOUT(shown(), both, 5000);
        if (readsGoToAManager() && !readSeen(service))
            scheduler.advance(ClipboardTextInsertion::kReadBoundSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        // Beside a manager that took the phrase back, the user's content goes back once Talvo has read
        // what the manager holds.
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isRestorePending() &&
                                     !service.clipboardTextInsertion.isPuttingBack(),
                                 5000);
        // Reading the clipboard from another program lets a paste still on its way arrive first.
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 QByteArray("the user's own text"));
        QCOMPARE(shown(), both);
        QCOMPARE(refused, hidesItsText ? 2 : 0);
        QCOMPARE(kept, 0);
        QCOMPARE(told, QStringList());

        if (isTerminal) {
            terminal.terminate();
            if (!terminal.waitForFinished(3000))
                terminal.kill();
        }
    }
};

QTEST_MAIN(DictationFieldsX11Test)
#include "tst_dictationfields_x11.moc"
