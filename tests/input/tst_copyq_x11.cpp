#include "CopyQServer.h"
#include "TargetProcess.h"
#include "XServerKeys.h"

#include "defaults/UserDefaults.h"
#include "input/ClipboardTextInsertion.h"
#include "scheduler/ManualScheduler.h"

#include <QtTest>

#include <memory>

// A phrase dictated into another program's field while CopyQ, the clipboard manager Debian ships, keeps its
// history of the clipboard.
class CopyQX11Test : public QObject
{
    Q_OBJECT

private:
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    XServerKeys keys;
    CopyQServer copyq;

    // Asks until `done` holds, for at most a minute of real time: each question to CopyQ takes a while, which
    // QTRY_* would not count.
    template <typename Done>
    static bool eventually(Done done)
    {
        const QDeadlineTimer deadline(60000);
        while (!done()) {
            if (deadline.hasExpired())
                return false;
            QTest::qWait(50);
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "X server");
        defaults = std::make_unique<UserDefaults>(TestServices::scratchDir(QStringLiteral("copyq")) +
                                                  QStringLiteral("/d.conf"));
        UserDefaults::setShared(defaults.get());
        Scheduler::setShared(&scheduler);
        QVERIFY2(copyq.start(), qPrintable(copyq.log()));
    }
    void cleanupTestCase()
    {
        copyq.stop();
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }

    // CopyQ keeps the person's text and leaves the phrase out of its history. The phrase stays on the
    // clipboard until CopyQ has dealt with it (the person's clipboard comes back on the manual scheduler):
    // a phrase gone before CopyQ looks is never seen, and would prove nothing. With CopyQ copying the
    // clipboard to the primary selection, that ends with the person's text too, not the phrase.
    void theHistoryKeepsThePersonsTextAndNoPhrase_data()
    {
        QTest::addColumn<bool>("clipboardToSelection");
        QTest::newRow("history only") << false;
        QTest::newRow("the clipboard copied to the primary selection") << true;
    }
    void theHistoryKeepsThePersonsTextAndNoPhrase()
    {
        QFETCH(bool, clipboardToSelection);
        // A text new to CopyQ in each row: it takes the one it last saw for no change.
        const QString persons =
            clipboardToSelection ? QStringLiteral("person's other text") : QStringLiteral("person's text");
        const QString option = clipboardToSelection ? QStringLiteral("true") : QStringLiteral("false");
        QVERIFY(copyq.run({QStringLiteral("config"), QStringLiteral("copy_clipboard"), option}));
        // What CopyQ logged tells a failure's story.
        auto tell = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning().noquote() << copyq.log();
        });
        TargetProcess entry;
        QVERIFY(entry.start(TargetProcess::GtkEntry));
        QStringList before;
        QStringList history;
        QStringList notes;
        // The person has copied their text in another program.
        runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")},
                 persons.toUtf8());
        QVERIFY2(
            eventually([&] { return (before = copyq.items(CopyQServer::historyTab())).value(0) == persons; }),
            qPrintable(before.join(u'|')));
        const auto primaryText = [] {
            return QString::fromUtf8(
                runXclip({QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")}));
        };
        QString primary;
        // CopyQ has copied it to the primary selection as well.
        if (clipboardToSelection)
            QVERIFY2(eventually([&] { return (primary = primaryText()) == persons; }), qPrintable(primary));
        // CopyQ's notes are newest first; the same text may be noted more than once.
        const auto newestNote = [&notes](const QString& text) {
            for (qsizetype i = 0; i < notes.size(); ++i) {
                if (notes[i].endsWith(QStringLiteral(": ") + text))
                    return i;
            }
            return qsizetype(-1);
        };

        ClipboardTextInsertion clipboard(keys.injector);
        QVERIFY(clipboard.insertText(QStringLiteral("Hello there"), true));
        QTRY_COMPARE_WITH_TIMEOUT(entry.text(), QStringLiteral("Hello there"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!clipboard.isPasting() && !clipboard.isSaving(), 10000);
        // CopyQ has dealt with the phrase.
        QVERIFY2(eventually([&] {
                     notes = copyq.items(CopyQServer::notesTab());
                     return newestNote(QStringLiteral("Hello there")) >= 0;
                 }),
                 qPrintable(notes.join(u'|')));
        history = copyq.items(CopyQServer::historyTab());
        QVERIFY2(history == before, qPrintable(history.join(u'|')));

        scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(runXclip({QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")}),
                 persons.toUtf8());
        // CopyQ has dealt with the clipboard put back too.
        QVERIFY2(eventually([&] {
                     notes = copyq.items(CopyQServer::notesTab());
                     const qsizetype personsNote = newestNote(persons);
                     return personsNote >= 0 && personsNote < newestNote(QStringLiteral("Hello there"));
                 }),
                 qPrintable(notes.join(u'|')));
        history = copyq.items(CopyQServer::historyTab());
        QVERIFY2(history == before, qPrintable(history.join(u'|')));
        QCOMPARE(entry.text(), QStringLiteral("Hello there"));
        if (clipboardToSelection)
            QVERIFY2(eventually([&] { return (primary = primaryText()) == persons; }), qPrintable(primary));
    }
};

QTEST_MAIN(CopyQX11Test)
#include "tst_copyq_x11.moc"
