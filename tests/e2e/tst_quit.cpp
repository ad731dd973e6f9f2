#include "../llm/FakeModelServer.h"
#include "HttpFake.h"
#include "TestServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <csignal>

// SIGTERM to the real binary while its model back ends are busy: it ends within 5 s, and no program it
// started is left running. The fake model server's busy command holds for a minute and ignores SIGTERM, so
// only ending it for certain (a short grace, then SIGKILL) passes.
class QuitTest : public QObject
{
    Q_OBJECT

    static QList<qint64> childrenOf(qint64 pid)
    {
        QList<qint64> children;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file(tasks.filePath(task) + QStringLiteral("/children"));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& child : file.readAll().split(' ')) {
                if (!child.trimmed().isEmpty())
                    children.append(child.trimmed().toLongLong());
            }
        }
        return children;
    }

    static QList<qint64> descendantsOf(qint64 pid)
    {
        QList<qint64> all;
        for (const qint64 child : childrenOf(pid))
            all << child << descendantsOf(child);
        return all;
    }

    static bool isAlive(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        return !stat.readAll().contains(") Z ");
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void quitsWhileBusy_data()
    {
        QTest::addColumn<QJsonObject>("script");
        QTest::addColumn<QString>("defaultModel");
        QTest::addColumn<QString>("busyCommand");
        const QJsonObject holding{{QStringLiteral("holdMs"), 60000}, {QStringLiteral("ignoreTerm"), true}};
        // The list is read every time the server has started.
        QTest::newRow("model list being read")
            << QJsonObject{{QStringLiteral("list"), holding}} << QString() << "list";
        // The default model is warmed up once the server runs.
        QJsonObject answering = holding;
        answering.insert(QStringLiteral("chunks"), QJsonArray{QStringLiteral("Hello")});
        QTest::newRow("inference running")
            << QJsonObject{{QStringLiteral("models"), QJsonArray{QStringLiteral("m:latest")}},
                           {QStringLiteral("run"), answering}}
            << "m"
            << "run";
        // A default model that is not there yet is fetched first.
        QTest::newRow("download running") << QJsonObject{{QStringLiteral("pull"), holding}} << "absent"
                                          << "pull";
    }
    void quitsWhileBusy()
    {
        QFETCH(QJsonObject, script);
        QFETCH(QString, defaultModel);
        QFETCH(QString, busyCommand);
        const QString home = TestServices::scratchDir(QStringLiteral("quit-") + QTest::currentDataTag());
        FakeModelServer server(QStringLiteral("quit-server"));
        server.setScript(script);
        HttpFake network;
        QVERIFY(network.start());
        network.route("GET", QStringLiteral("/zen"), HttpFake::Response::text("ok"));
        {
            QSettings defaults(home + QStringLiteral("/config/talvo/com.talvo.app.conf"),
                               QSettings::IniFormat);
            defaults.setValue(QStringLiteral("localLLMEnabled"), true);
            defaults.setValue(QStringLiteral("modelServerPath"), server.program());
            defaults.setValue(QStringLiteral("isFirstTimeUser"), false);
            if (!defaultModel.isEmpty())
                defaults.setValue(QStringLiteral("defaultLocalLLMModel"), defaultModel);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TALVO_CONNECTIVITY_URL"), network.url(QStringLiteral("/zen")).toString());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));

        QProcess talvo;
        talvo.setProcessEnvironment(env);
        talvo.setProcessChannelMode(QProcess::ForwardedChannels);
        talvo.start(TestServices::buildDir() + QStringLiteral("/src/talvo"), {});
        QVERIFY(talvo.waitForStarted());
        // Busy: the command has written its output and holds.
        QTRY_VERIFY_WITH_TIMEOUT(
            !server.runs(busyCommand).isEmpty() && server.count(QStringLiteral("held")) > 0, 60000);
        const QList<qint64> children = descendantsOf(talvo.processId());
        QVERIFY(children.size() >= 2); // the server and the busy command

        QElapsedTimer quitting;
        quitting.start();
        ::kill(pid_t(talvo.processId()), SIGTERM);
        QVERIFY2(talvo.waitForFinished(5000), "Talvo did not end within 5 s of SIGTERM");
        QVERIFY(quitting.elapsed() <= 5000);
        QCOMPARE(talvo.exitStatus(), QProcess::NormalExit);
        for (const qint64 child : children)
            QVERIFY2(!isAlive(child), qPrintable(QStringLiteral("child %1 is still running").arg(child)));
    }
};

QTEST_GUILESS_MAIN(QuitTest)
#include "tst_quit.moc"
