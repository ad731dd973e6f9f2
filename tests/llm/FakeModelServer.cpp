#include "FakeModelServer.h"

#include "TestServices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// m_program is built from m_root, so m_root must stay declared before it in the class.
FakeModelServer::FakeModelServer(const QString& name)
    : m_root(TestServices::scratchDir(name))
    , m_program(m_root + QStringLiteral("/share/Ollama/ollama-package"))
    , m_port(freePort())
{
    QDir().mkpath(m_root + QStringLiteral("/share/Ollama"));
    // QFile::link() does not replace an existing file, so a link left in a reused folder has to go
    // first.
    QFile::remove(m_program);
    QFile::link(TestServices::buildDir() + QStringLiteral("/tests/fakes/model-server/fake-model-server"),
                m_program);
    // Even a test that sets no script needs the record file named, since runs() and count() read
    // it.
    setScript({});
}

FakeModelServer::~FakeModelServer()
{
    stopServe();
}

quint16 FakeModelServer::freePort()
{
    // Port 0 lets the system pick an unused port. The probe closes when it goes out of scope,
    // which leaves the number free for the server to bind.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

ModelServerCommand FakeModelServer::command() const
{
    ModelServerCommand command;
    command.setResourceDir(m_root + QStringLiteral("/share"));
    command.setPort(m_port);
    return command;
}

void FakeModelServer::setScript(QJsonObject script)
{
    // Replaces any "record" the caller gave, so the records land where allRuns() looks for them.
    script.insert(QStringLiteral("record"), QString(m_root + QStringLiteral("/runs.jsonl")));
    m_script = script;
    QFile file(m_program + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(script).toJson());
}

QList<QJsonObject> FakeModelServer::runs(const QString& command) const
{
    QList<QJsonObject> result;
    const QList<QJsonObject> all = allRuns();
    // m_clearedRuns is a position in the list of all runs: with 3 cleared and 5 recorded, the
    // entries at 3 and 4 remain. This holds as long as the record file only grows.
    for (qsizetype i = m_clearedRuns; i < all.size(); ++i) {
        if (command.isEmpty() || all[i].value(QLatin1String("args")).toArray().at(0).toString() == command)
            result << all[i];
    }
    return result;
}

int FakeModelServer::count(const QString& name) const
{
    QFile file(m_root + QStringLiteral("/runs.jsonl.counters"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray wanted = name.toUtf8();
    int found = 0;
    // Whole lines are compared, so a name that is part of a longer one is not counted, nor is the
    // empty piece after the last line break. The totals include what happened before clearRuns().
    for (const QByteArray& line : file.readAll().split('\n'))
        found += line == wanted ? 1 : 0;
    return found;
}

qsizetype FakeModelServer::unendedCommands() const
{
    // A server run is no command that ends, so it is taken out first: 5 runs with 1 `serve` and 3
    // counted ends leave 1 command under way.
    return allRuns().size() - allRuns(QStringLiteral("serve")).size() - count(QStringLiteral("ended"));
}

int FakeModelServer::unansweredRequests() const
{
    return count(QStringLiteral("asked")) - count(QStringLiteral("probed"));
}

bool FakeModelServer::isBusy() const
{
    // The records are asked first; the costlier walk through /proc, which may also wait for a
    // connection, happens only when they show nothing.
    return unendedCommands() > m_abandonedCommands || unansweredRequests() > m_abandonedRequests ||
           hasCommandProcess();
}

bool FakeModelServer::hasCommandProcess() const
{
    // The records cover a command only from when it has read its script until it counts its end; loading the
    // program before that and exiting after it take real time too, longer on a busy or well-stocked machine.
    // So a command of this fake that this process started is under way for as long as its process exists,
    // and from the fork on: until it has loaded the program, a child is a copy of this process.
    const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QDir tasks(QStringLiteral("/proc/self/task"));
    // Linux lists children per thread, so each thread's list is read to find a process whichever
    // thread started it.
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task) + QStringLiteral("/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& child : children.readAll().split(' ')) {
            if (child.trimmed().isEmpty())
                continue;
            const QString process = QStringLiteral("/proc/") + QString::fromLatin1(child.trimmed());
            if (QFile::symLinkTarget(process + QStringLiteral("/exe")) == self)
                return true;
            QFile cmdline(process + QStringLiteral("/cmdline"));
            // The child may have exited since it was listed; it then no longer counts.
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            // The arguments are separated by zero bytes. An exited child not yet reaped has an
            // empty command line, so it matches no program and is passed over.
            const QList<QByteArray> args = cmdline.readAll().split('\0');
            if (QFile::decodeName(args.value(0)) != m_program)
                continue;
            // The server counts too until it listens: the readiness checks would run out meanwhile.
            if (args.value(1) != "serve" || !listensAsStarted(process))
                return true;
        }
    }
    return false;
}

QList<QJsonObject> FakeModelServer::allRuns(const QString& command) const
{
    QList<QJsonObject> result;
    QFile file(m_root + QStringLiteral("/runs.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // An empty or half-written line does not parse and gives an empty object, which is
        // skipped.
        const QJsonObject run = QJsonDocument::fromJson(line).object();
        if (run.isEmpty())
            continue;
        if (command.isEmpty() || run.value(QLatin1String("args")).toArray().at(0).toString() == command)
            result << run;
    }
    return result;
}

void FakeModelServer::clearRuns()
{
    m_clearedRuns = allRuns().size();
    // A command or request whose process was stopped (with the test that started it) never counts its end;
    // it must not keep the work that follows busy for good.
    if (!hasCommandProcess())
        m_abandonedCommands = unendedCommands();
    // While the server listens it may still answer the requests it holds, so the baseline stays;
    // moving it would hide them from isBusy().
    if (!isListening())
        m_abandonedRequests = unansweredRequests();
}

void FakeModelServer::setStoredModels(const QStringList& models, const QString& modelsDir)
{
    const QString dir = modelsDir.isEmpty() ? serverModels() : modelsDir;
    QDir().mkpath(dir);
    QFile store(dir + QStringLiteral("/fake-models.json"));
    if (store.open(QIODevice::WriteOnly | QIODevice::Truncate))
        store.write(QJsonDocument(QJsonArray::fromStringList(models)).toJson());
}

QStringList FakeModelServer::storedModels(const QString& modelsDir) const
{
    QFile file((modelsDir.isEmpty() ? serverModels() : modelsDir) + QStringLiteral("/fake-models.json"));
    QStringList names;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
            names << value.toString();
    }
    return names;
}

bool FakeModelServer::listensAsStarted(const QString& process)
{
    // The port it was given, which need not be this fake's own: an application under test picks its own.
    QFile environment(process + QStringLiteral("/environ"));
    // True here, and wherever the port cannot be told, keeps hasCommandProcess() from reporting
    // such a server as starting for as long as it lives.
    if (!environment.open(QIODevice::ReadOnly))
        return true;
    for (const QByteArray& entry : environment.readAll().split('\0')) {
        if (!entry.startsWith("OLLAMA_HOST="))
            continue;
        bool ok = false;
        const quint16 port = entry.mid(entry.lastIndexOf(':') + 1).toUShort(&ok);
        if (!ok)
            return true;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(200);
    }
    return true;
}

bool FakeModelServer::isListening() const
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    return socket.waitForConnected(200);
}

bool FakeModelServer::startServe(const QStringList& models)
{
    // Written before the start, so the server finds its models from the beginning; an empty list
    // clears those of an earlier start.
    setStoredModels(models);
    m_serve = std::make_unique<QProcess>();
    m_serve->setProgram(m_program);
    m_serve->setArguments({QStringLiteral("serve")});
    m_serve->setProcessEnvironment(command().baseEnvironment(serverModels(), m_program));
    m_serve->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_serve->start();
    if (!m_serve->waitForStarted())
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!isListening()) {
        // Gives up early when the process has exited. After false, m_serve is still set until
        // stopServe() or the destructor clears it.
        if (waited.elapsed() > 10000 || m_serve->state() == QProcess::NotRunning)
            return false;
        // Waiting through the event loop also lets QProcess notice an exit, which the state check
        // above depends on.
        QTest::qWait(20);
    }
    return true;
}

void FakeModelServer::stopServe()
{
    if (!m_serve)
        return;
    m_serve->terminate();
    // Also false when the server had already exited; kill() then does nothing.
    if (!m_serve->waitForFinished(5000))
        m_serve->kill();
    m_serve.reset();
}
