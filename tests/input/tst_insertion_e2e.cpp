/*
 * Types phrases into real programs over a real X clipboard, then checks the field's text and what
 * the clipboard holds afterwards. Each paste test seeds the clipboard through xclip or fills the
 * field, starts a target, hands a phrase to the service, polls the target until the text arrives,
 * and moves the scheduler on so that the clipboard can be given back. Two clocks are at work: the
 * X traffic runs in real time under the QTRY macros, while the service's delays pass only when a
 * test calls advance on the shared scheduler. Beside a clipboard manager the waits differ, so
 * several steps ask readsGoToAManager first.
 */
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "defaults/UserDefaults.h"
#include "input/TextInsertionService.h"
#include "scheduler/ManualScheduler.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <memory>

// Dictated phrases reach focused text controls of other applications through the real X clipboard and XTest,
// and the user's clipboard comes back.
class InsertionEndToEndTest : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;

    // The clipboard as another program reads it. Beside a manager that took the phrase back, the person's
    // content goes back once Talvo has heard what the manager holds.
    static QByteArray clipboardRead(const QStringList& arguments, const QByteArray& expected)
    {
        // The result of the wait is dropped on purpose: the read below returns whatever is there,
        // so a failed comparison shows the actual bytes and not just a timeout.
        if (readsGoToAManager())
            (void)QTest::qWaitFor([&] { return runXclip(arguments) == expected; }, 5000);
        return runXclip(arguments);
    }
    static QByteArray userClipboardText(const QByteArray& expected)
    {
        return clipboardRead(
            {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}, expected);
    }

    // Compares the whole text of the field, so `expected` must include what earlier phrases left
    // there. Beside a manager it also moves time on by the read bound, so that a paste still
    // waiting for its read runs out.
    void routeAndWait(TextInsertionService& service, TargetProcess& target, const QString& phrase,
                      const QString& expected)
    {
        service.processTranscription(phrase, true);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), expected, 5000);
        if (readsGoToAManager())
            scheduler.advance(ClipboardTextInsertion::kReadBoundSeconds);
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("insertion-e2e")) +
                                                  QStringLiteral("/d.conf"));
        // Both shared pointers are borrowed: this object owns the defaults and the scheduler, and
        // cleanupTestCase clears the pointers while both still exist.
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
    }
    void cleanupTestCase()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    void phrasesReachFieldAndClipboardComesBack_data()
    {
        // The kind travels as an int, which QFETCH can handle without registering the enum as a
        // metatype, and is cast back before the target starts.
        QTest::addColumn<int>("kind");
        QTest::newRow("Qt line edit") << int(TargetProcess::QtLineEdit);
        QTest::newRow("GTK entry") << int(TargetProcess::GtkEntry);
    }
    void phrasesReachFieldAndClipboardComesBack()
    {
        QFETCH(int, kind);
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "the user's own text");
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::Kind(kind)));
        TextInsertionService service(keys.injector);
        routeAndWait(service, target, QStringLiteral("hello world"), QStringLiteral("Hello world "));
        // 0.25 s passes the 0.2 s hold after a read, so the first phrase is finished with before
        // the second is handed in.
        scheduler.advance(0.25);
        routeAndWait(service, target, QStringLiteral("this is a test"),
                     QStringLiteral("Hello world this is a test "));
        scheduler.advance(0.25);
        QCOMPARE(userClipboardText("the user's own text"), QByteArray("the user's own text"));
    }

    void imageOnClipboardComesBack()
    {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::magenta);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                  QStringLiteral("image/png"), QStringLiteral("-i")},
                 png);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        TextInsertionService service(keys.injector);
        routeAndWait(service, target, QStringLiteral("hello world"), QStringLiteral("Hello world "));
        scheduler.advance(0.25);
        // Compares the encoded PNG bytes, not the pixels, so the image has to come back under its
        // own format exactly as it was copied.
        QCOMPARE(clipboardRead({QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                QStringLiteral("-t"), QStringLiteral("image/png"), QStringLiteral("-o")},
                               png),
                 png);
    }

    // Takes the hold after a read apart in scheduler time. With the first read at 0, the second
    // phrase comes at 0.1 and still waits, and goes out at 0.2. Counted from its own read, the
    // clipboard still has "two " at 0.15 and the user's text again at 0.25. That text must be
    // "keep me", not the first phrase.
    void quickPhrasesStillRestoreTheClipboard()
    {
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 "keep me");
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        TextInsertionService service(keys.injector);
        routeAndWait(service, target, QStringLiteral("one"), QStringLiteral("One "));
        // The text can show in the field before the paste has noted the read. Moving time on
        // earlier would start the hold late and shift every step after it.
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(0.1);
        service.processTranscription(QStringLiteral("two"), true);
        // The field may still read the first phrase again: the second waits until 0.2 s after its read.
        if (!readsGoToAManager())
            QTRY_COMPARE_WITH_TIMEOUT(service.clipboardTextInsertion.waitingCount(), 1, 5000);
        scheduler.advance(0.1);
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("One two "), 5000);
        if (readsGoToAManager())
            scheduler.advance(ClipboardTextInsertion::kReadBoundSeconds);
        QTRY_VERIFY_WITH_TIMEOUT(!service.clipboardTextInsertion.isPasting(), 5000);
        scheduler.advance(0.15);
        if (!readsGoToAManager())
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("two "));
        scheduler.advance(0.1);
        QCOMPARE(userClipboardText("keep me"), QByteArray("keep me"));
    }

    void multiLineFieldKeepsEarlierLines()
    {
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtPlainTextEdit, QStringLiteral("line one\nline two\n")));
        TextInsertionService service(keys.injector);
        routeAndWait(service, target, QStringLiteral("third line"),
                     QStringLiteral("line one\nline two\nThird line "));
        // Lets the delayed work of the paste run while the service and the target still exist.
        scheduler.advance(0.25);
    }
};

QTEST_MAIN(InsertionEndToEndTest)
#include "tst_insertion_e2e.moc"
