#include "FakeProgram.h"
#include "TestServices.h"

#include <QProcess>
#include <QtTest>

class FakeProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsRunsAndAnswersFromRules()
    {
        const QString dir = TestServices::scratchDir(QStringLiteral("fake-program"));
        FakeProgram program(dir, QStringLiteral("ollama"), {QStringLiteral("OLLAMA_HOST")});
        FakeProgram::Rule list;
        list.whenArgs = {QStringLiteral("list")};
        list.stdoutText = QStringLiteral("NAME ID SIZE MODIFIED\n");
        FakeProgram::Rule run;
        run.whenArgs = {QStringLiteral("run")};
        run.readStdin = true;
        run.stderrText = QStringLiteral("boom");
        run.exitCode = 3;
        // The placeholder takes the argument that follows "-of": the second run passes "-of out",
        // so the file becomes out.txt in the scratch directory.
        run.files = {{dir + QStringLiteral("/{arg:-of}.txt"), QStringLiteral("written")}};
        program.setRules({list, run});

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OLLAMA_HOST"), QStringLiteral("127.0.0.1:43210"));
        p.setProcessEnvironment(env);
        p.start(program.path(), {QStringLiteral("list")});
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.readAllStandardOutput(), QByteArray("NAME ID SIZE MODIFIED\n"));
        QCOMPARE(p.exitCode(), 0);

        // The same QProcess can start again because the first run has finished.
        p.start(program.path(),
                {QStringLiteral("run"), QStringLiteral("-of"), QStringLiteral("out"), QStringLiteral("--")});
        QVERIFY(p.waitForStarted());
        p.write("a prompt that must not be an argument");
        // Gives the program the end of its input; one that reads until then would otherwise not
        // exit.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 3);
        QCOMPARE(p.readAllStandardError(), QByteArray("boom"));

        // Runs are kept in the order they were started: "list" is at 0, "run" at 1.
        const auto runs = program.runs();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].arguments, QStringList{QStringLiteral("list")});
        QCOMPARE(runs[0].environment.value(QStringLiteral("OLLAMA_HOST")).toString(),
                 QStringLiteral("127.0.0.1:43210"));
        QCOMPARE(runs[1].standardInput, QStringLiteral("a prompt that must not be an argument"));
        QFile written(dir + QStringLiteral("/out.txt"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("written"));
    }
};

QTEST_GUILESS_MAIN(FakeProgramTest)
#include "tst_fakeprogram.moc"
