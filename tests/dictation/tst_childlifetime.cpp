#include "TestServices.h"

#include <QFile>
#include <QProcess>
#include <QtTest>

#include <signal.h>

namespace {

// Running means present and not a zombie waiting for whoever adopted it.
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}

} // namespace

// A recogniser run outlives neither a clean quit nor a kill -9 of the program that started it.
class ChildLifetimeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aRecognizerEndsWhenItsParentIsKilled()
    {
        QProcess parent;
        parent.start(TestServices::buildDir() + QStringLiteral("/tests/dictation/recognizer-parent"),
                     {QStringLiteral("/bin/sleep"), QStringLiteral("300")});
        QVERIFY(parent.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(parent.canReadLine(), 10000);
        const qint64 recognizer = parent.readLine().trimmed().toLongLong();
        QVERIFY(recognizer > 0);
        QVERIFY(isRunning(recognizer));

        ::kill(pid_t(parent.processId()), SIGKILL);
        QVERIFY(parent.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!isRunning(recognizer), 5000);
    }
};

QTEST_GUILESS_MAIN(ChildLifetimeTest)
#include "tst_childlifetime.moc"
