/*
 * Checks when a requested heap trim is carried out: at once, or only when the last hold is
 * released. A counter replaces the real trimmer for each data row, and a string of steps drives
 * the calls while the count is compared after every step.
 */
#include "process/HeapTrim.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {

// Atomic because the count can rise on a step's own thread as well as on the test's.
std::atomic<int> trims{0};

void countTrim()
{
    ++trims;
}

} // namespace

class HeapTrimTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        trims = 0;
        m_previous = HeapTrim::setTrimmer(&countTrim);
    }

    void cleanup() { HeapTrim::setTrimmer(m_previous); }

    void trimsWaitForTheHold_data()
    {
        // Steps: h holds and r releases, on the test's thread; t asks for a trim from a thread of its own, as
        // a listing of notes does. After each step, the trims done so far.
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QList<int>>("trimsAfter");
        QTest::newRow("no hold: at once") << QStringLiteral("tt") << QList<int>{1, 2};
        QTest::newRow("asked during the hold: one trim at its end")
            << QStringLiteral("htttr") << QList<int>{0, 0, 0, 0, 1};
        QTest::newRow("a release trims though none was asked") << QStringLiteral("hr") << QList<int>{0, 1};
        // The first release leaves one hold, so the count stays 0; the second makes it 1, and the
        // last request, no longer held, makes it 2.
        QTest::newRow("nested holds: the last release trims")
            << QStringLiteral("hhtrrt") << QList<int>{0, 0, 0, 0, 1, 2};
        // The surplus release must not count as a debt: the request after it still trims at once.
        QTest::newRow("a release more than held does nothing")
            << QStringLiteral("hrrt") << QList<int>{0, 1, 1, 2};
        QTest::newRow("held again later") << QStringLiteral("thtrt") << QList<int>{1, 1, 1, 2, 3};
    }

    void trimsWaitForTheHold()
    {
        QFETCH(QString, steps);
        QFETCH(QList<int>, trimsAfter);
        QCOMPARE(steps.size(), trimsAfter.size());
        for (qsizetype i = 0; i < steps.size(); ++i) {
            switch (steps[i].toLatin1()) {
            case 'h':
                HeapTrim::hold();
                break;
            case 'r':
                HeapTrim::release();
                break;
            case 't':
                // Joined before the comparison, so that a trim done at once is already counted.
                std::thread([] { HeapTrim::trim(); }).join();
                break;
            }
            QCOMPARE(trims.load(), trimsAfter[i]);
        }
    }

private:
    HeapTrim::Trimmer m_previous = nullptr;
};

QTEST_GUILESS_MAIN(HeapTrimTest)
#include "tst_heaptrim.moc"
