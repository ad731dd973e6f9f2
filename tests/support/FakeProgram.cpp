/*
 * Installs a link to one shared executable and exchanges two files with it, both named after the
 * link: a JSON script written here and a log of runs, one JSON object per line, read back here.
 * The constructor removes an old log and writes a default rule, so the program can run before
 * setRules() is first called. Nothing is cached: runs() parses the log again at each call.
 */
#include "FakeProgram.h"

#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

FakeProgram::FakeProgram(const QString& dir, const QString& name, const QStringList& recordedEnvironment)
    : m_path(dir + u'/' + name)
    , m_scriptPath(m_path + QStringLiteral(".fake.json"))
    , m_recordPath(m_path + QStringLiteral(".runs.jsonl"))
    , m_recordedEnvironment(recordedEnvironment)
{
    QDir().mkpath(dir);
    // QFile::link() does not replace an existing name, so a link from an earlier installation must
    // go first.
    QFile::remove(m_path);
    QFile::link(executable(), m_path);
    QFile::remove(m_recordPath);
    // A default Rule has no conditions: any run matches it, prints nothing and exits with 0.
    setRules({Rule{}});
}

QString FakeProgram::executable()
{
    return TestServices::buildDir() + QStringLiteral("/tests/fakes/fake-cli");
}

void FakeProgram::setRules(const QList<Rule>& rules)
{
    QJsonArray jsonRules;
    for (const Rule& rule : rules) {
        QJsonObject files;
        for (const auto& [path, contents] : rule.files)
            files.insert(path, contents);
        jsonRules.append(QJsonObject{
            {QStringLiteral("whenArgs"), QJsonArray::fromStringList(rule.whenArgs)},
            {QStringLiteral("whenSaid"), rule.whenSaid},
            {QStringLiteral("stdout"), rule.stdoutText},
            {QStringLiteral("stderr"), rule.stderrText},
            {QStringLiteral("exitCode"), rule.exitCode},
            {QStringLiteral("delayMs"), rule.delayMs},
            {QStringLiteral("readStdin"), rule.readStdin},
            {QStringLiteral("files"), files},
            {QStringLiteral("slowerThanSpeech"), rule.slowerThanSpeech},
        });
    }
    const QJsonObject script{
        {QStringLiteral("record"), m_recordPath},
        {QStringLiteral("recordEnvironment"), QJsonArray::fromStringList(m_recordedEnvironment)},
        {QStringLiteral("rules"), jsonRules},
    };
    // commit() renames a finished temporary file over the script, so a reader never meets half of
    // one.
    QSaveFile file(m_scriptPath);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(script).toJson());
        file.commit();
    }
}

QList<FakeProgram::Run> FakeProgram::runs() const
{
    QList<Run> result;
    QFile file(m_recordPath);
    // No log exists before the first run or after clearRuns(), which counts as no runs.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The line break that ends the log leaves an empty last piece after the split.
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        Run run;
        for (const QJsonValue& arg : object.value(QStringLiteral("args")).toArray())
            run.arguments.append(arg.toString());
        run.standardInput = object.value(QStringLiteral("stdin")).toString();
        run.environment = object.value(QStringLiteral("env")).toObject();
        result.append(run);
    }
    return result;
}

void FakeProgram::clearRuns()
{
    QFile::remove(m_recordPath);
}
