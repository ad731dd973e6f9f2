// A stand-in for the model server program, with the same arguments and environment:
//
//   serve                 listens on OLLAMA_HOST and answers GET /api/version; keeps its models in
//                         OLLAMA_MODELS (the file fake-models.json)
//   --version, list, rm, pull, create -f FILE, run MODEL (prompt on standard input; the answer scripted as
//                         "chunks", or as "tokens" times "tokenText" at "paceUs" or "tokensPerSecond")
//
// Any command's section may hold "holdMs" (wait that long after writing its output), "holdUntilFile" (wait
// after its output until that file exists) and "ignoreTerm" (ignore
// SIGTERM, so only SIGKILL ends it). Counters are appended, one name a line, to "<record>.counters": "ended"
// when a command ends (also on SIGTERM), "held" when it starts holding, "asked" when the server has received
// a request and "probed" when it has answered one.
//
// Like the real client, the commands reach the models through the running server (at OLLAMA_HOST); without
// one they fail with "connection refused". Their behaviour is scripted by "<own path>.json" (the path it was
// started by), and every run is appended to the file named by its "record" member.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QJsonObject g_script;
QStringList g_args;
QByteArray g_stdin;

QJsonObject section(const char* name)
{
    return g_script.value(QLatin1String(name)).toObject();
}

void out(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray readAllStdin()
{
    QByteArray data;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0)
        data.append(buffer, n);
    return data;
}

void record(const QJsonObject& extra = {})
{
    const QString path = g_script.value(QLatin1String("record")).toString();
    if (path.isEmpty())
        return;
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        environment.insert(key, system.value(key));
    QJsonObject entry{{QStringLiteral("args"), QJsonArray::fromStringList(g_args)},
                      {QStringLiteral("env"), environment},
                      {QStringLiteral("stdin"), QString::fromUtf8(g_stdin)}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry.insert(it.key(), it.value());
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

int g_endedFd = -1; // open before any signal can come, so the handler only writes

void endOnTerm(int)
{
    if (g_endedFd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(g_endedFd, "ended\n", 6);
    ::_exit(143);
}

void count(const char* name)
{
    const QString path = g_script.value(QLatin1String("record")).toString();
    if (path.isEmpty())
        return;
    QFile file(path + QStringLiteral(".counters"));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(name) + '\n');
}

// Holds a finished command for "holdMs", or until the file named by "holdUntilFile" exists (a test that must
// see the held state however busy the machine is releases it by making the file; two minutes at most),
// counting "held" first so a test can wait for it. `redraw`, when given, is written again every 200 ms while
// held until the file exists, as the real client redraws its progress line.
void hold(const QJsonObject& config, const QByteArray& redraw = {})
{
    const QString release = config.value(QLatin1String("holdUntilFile")).toString();
    if (!release.isEmpty()) {
        count("held");
        // Bounded, so that a test that failed before releasing it leaves no command behind for long.
        QElapsedTimer held;
        held.start();
        qint64 drawn = 0;
        while (!QFile::exists(release) && held.elapsed() < 120000) {
            QThread::msleep(10);
            if (!redraw.isEmpty() && held.elapsed() - drawn >= 200) {
                drawn = held.elapsed();
                out(redraw);
            }
        }
        return;
    }
    const int holdMs = config.value(QLatin1String("holdMs")).toInt();
    if (holdMs <= 0)
        return;
    count("held");
    QThread::msleep(ulong(holdMs));
}

QString canonical(const QString& name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return name.indexOf(u':', slash + 1) >= 0 ? name : name + QStringLiteral(":latest");
}

quint16 port()
{
    return quint16(qEnvironmentVariable("OLLAMA_HOST").section(u':', -1).toUInt());
}

// ---- the server -------------------------------------------------------------------------------------------

QString storeFile(const QString& dir)
{
    return dir + QStringLiteral("/fake-models.json");
}

int serve()
{
    const QJsonObject config = section("serve");
    record();
    if (config.contains(QLatin1String("exitCode"))) {
        err("Error: the fake server was told to fail\n");
        return config.value(QLatin1String("exitCode")).toInt();
    }
    const QString models = qEnvironmentVariable("OLLAMA_MODELS");
    QDir().mkpath(models);
    if (!QFile::exists(storeFile(models))) {
        QFile file(storeFile(models));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(g_script.value(QLatin1String("models")).toArray()).toJson());
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port())) {
        err("Error: listen tcp " + qgetenv("OLLAMA_HOST") + ": bind: address already in use\n");
        return 1;
    }
    // Like the real server, its configuration first, proxy addresses as the environment holds them; written
    // in two pieces cut inside the first address, as a pipe may deliver it.
    QByteArray settings = "time=now level=INFO source=routes.go msg=\"server config\" env=\"map[";
    for (const char* name :
         {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "https_proxy", "http_proxy", "no_proxy"})
        settings += QByteArray(name) + ':' + qgetenv(name) + ' ';
    settings += "OLLAMA_HOST:" + qgetenv("OLLAMA_HOST") + "]\"\n";
    const qsizetype cut = settings.indexOf('@') > 0 ? settings.indexOf('@') - 2 : settings.size() / 2;
    err(settings.left(cut));
    err(settings.mid(cut));
    err("time=now level=INFO msg=\"Listening on " + qgetenv("OLLAMA_HOST") + " (version 0.0.0-fake)\"\n");
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            auto request = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, models, config] {
                if (request->isEmpty())
                    count("asked");
                *request += socket->readAll();
                if (!request->contains("\r\n\r\n"))
                    return;
                const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
                const QByteArray path = line.value(1);
                int status = 404;
                QByteArray body = "404 page not found";
                if (path == "/api/version") {
                    status = config.value(QLatin1String("versionStatus")).toInt(200);
                    body = config.contains(QLatin1String("versionBody"))
                               ? config.value(QLatin1String("versionBody")).toString().toUtf8()
                               : QByteArray(R"({"version":"0.0.0-fake"})");
                } else if (path == "/api/fake-store") {
                    status = 200;
                    body = models.toUtf8();
                }
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " X\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                socket->flush();
                count("probed");
                socket->disconnectFromHost();
            });
        }
    });
    return QCoreApplication::exec();
}

// ---- the client -------------------------------------------------------------------------------------------

// The server's model folder, asked of the running server, as the real client reaches its models.
std::optional<QString> serverStore()
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port());
    if (!socket.waitForConnected(2000))
        return std::nullopt;
    socket.write("GET /api/fake-store HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray reply;
    while (socket.waitForReadyRead(2000))
        reply += socket.readAll();
    reply += socket.readAll();
    const qsizetype at = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.1 200") || at < 0)
        return std::nullopt;
    return QString::fromUtf8(reply.mid(at + 4));
}

QStringList readStore(const QString& dir)
{
    QFile file(storeFile(dir));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList names;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
        names << value.toString();
    return names;
}

void writeStore(const QString& dir, const QStringList& names)
{
    QFile file(storeFile(dir));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(QJsonArray::fromStringList(names)).toJson());
}

int refused(const char* endpoint)
{
    const QByteArray host = qgetenv("OLLAMA_HOST");
    err("Error: Post \"http://" + host + endpoint + "\": dial tcp " + host +
        ": connect: connection refused\n");
    return 1;
}

// The words after the command that are not options, "--" ending the options.
QStringList positional(qsizetype from)
{
    QStringList words;
    bool optionsEnded = false;
    for (qsizetype i = from; i < g_args.size(); ++i) {
        const QString& arg = g_args[i];
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && arg == QLatin1String("-f")) {
            ++i;
        } else if (!optionsEnded && arg.startsWith(u'-')) {
            err("Error: unknown shorthand flag: '" + arg.mid(1, 1).toUtf8() + "' in " + arg.toUtf8() + "\n");
            std::exit(1);
        } else {
            words << arg;
        }
    }
    return words;
}

void pace(const QJsonObject& config)
{
    const int us = config.value(QLatin1String("paceUs")).toInt();
    if (us > 0)
        ::usleep(useconds_t(us));
}

int finish(const QJsonObject& config)
{
    const QString errors = config.value(QLatin1String("stderr")).toString();
    if (!errors.isEmpty())
        err(errors.toUtf8());
    return config.value(QLatin1String("exitCode")).toInt();
}

int list()
{
    const QJsonObject config = section("list");
    record();
    const std::optional<QString> store = serverStore();
    if (!store)
        return refused("/api/tags");
    if (config.contains(QLatin1String("stdout"))) {
        out(config.value(QLatin1String("stdout")).toString().toUtf8());
        return finish(config);
    }
    out("NAME                    ID              SIZE      MODIFIED       \n");
    for (const QString& name : readStore(*store))
        // As the real program's columns: a long name still has spaces after it.
        out(name.leftJustified(21).toUtf8() + "   a80c4f17acd5    4.7 GB    2 days ago     \n");
    hold(config);
    return finish(config);
}

int remove()
{
    const QJsonObject config = section("rm");
    record();
    const std::optional<QString> store = serverStore();
    if (!store)
        return refused("/api/delete");
    const QString name = positional(1).value(0);
    QStringList names = readStore(*store);
    if (!names.removeOne(name) && !names.removeOne(canonical(name))) {
        err("Error: model '" + name.toUtf8() + "' not found\n");
        return 1;
    }
    writeStore(*store, names);
    out("deleted '" + name.toUtf8() + "'\n");
    return finish(config);
}

int pull()
{
    const QJsonObject config = section("pull");
    record();
    const std::optional<QString> store = serverStore();
    if (!store)
        return refused("/api/pull");
    const QString name = positional(1).value(0);
    if (config.value(QLatin1String("exitCode")).toInt() != 0) {
        out("pulling manifest\n");
        return finish(config);
    }
    out("pulling manifest\n");
    QByteArray line;
    for (const QJsonValue& percent : config.value(QLatin1String("progress")).toArray(QJsonArray{100})) {
        pace(config);
        line = "pulling 8eeb52dfb3bb... " + QByteArray::number(percent.toInt()) + "% ▕████████▏ 4.7 GB\n";
        out(line);
    }
    hold(config, line);
    out("verifying sha256 digest\nwriting manifest\nsuccess\n");
    QStringList names = readStore(*store);
    if (!names.contains(canonical(name)) && !config.value(QLatin1String("forget")).toBool())
        names << canonical(name);
    writeStore(*store, names);
    return finish(config);
}

int create()
{
    const QJsonObject config = section("create");
    const qsizetype flag = g_args.indexOf(QStringLiteral("-f"));
    QFile modelfile(flag >= 0 ? g_args.value(flag + 1) : QString());
    const QByteArray contents = modelfile.open(QIODevice::ReadOnly) ? modelfile.readAll() : QByteArray();
    record({{QStringLiteral("modelfile"), QString::fromUtf8(contents)}});
    const std::optional<QString> store = serverStore();
    if (!store)
        return refused("/api/create");
    if (!modelfile.isOpen()) {
        err("Error: open: no such file or directory\n");
        return 1;
    }
    if (config.value(QLatin1String("exitCode")).toInt() != 0)
        return finish(config);
    const QString name = positional(1).value(0);
    out("transferring model data\nusing existing layer sha256:8eeb52dfb3bb\nwriting manifest\nsuccess\n");
    QStringList names = readStore(*store);
    if (!names.contains(canonical(name)))
        names << canonical(name);
    writeStore(*store, names);
    return finish(config);
}

int run()
{
    const QJsonObject config = section("run");
    g_stdin = readAllStdin();
    record();
    const std::optional<QString> store = serverStore();
    if (!store)
        return refused("/api/generate");
    const QString model = positional(1).value(0);
    const QStringList names = readStore(*store);
    if (!names.contains(model) && !names.contains(canonical(model))) {
        err("Error: model \"" + model.toUtf8() + "\" not found, try pulling it first\n");
        return 1;
    }
    QList<QByteArray> chunks;
    if (config.contains(QLatin1String("chunks"))) {
        for (const QJsonValue& chunk : config.value(QLatin1String("chunks")).toArray())
            chunks << chunk.toString().toUtf8();
    } else if (config.contains(QLatin1String("tokens"))) {
        const QByteArray token =
            config.value(QLatin1String("tokenText")).toString(QStringLiteral("tok ")).toUtf8();
        for (int i = 0; i < config.value(QLatin1String("tokens")).toInt(); ++i)
            chunks << token;
    } else {
        chunks << "Hello! I read " + QByteArray::number(QString::fromUtf8(g_stdin).size()) + " characters.";
    }
    // "tokensPerSecond": token i is written at i / rate seconds after the first, however long writing takes.
    const double rate = config.value(QLatin1String("tokensPerSecond")).toDouble();
    if (rate > 0) {
        QElapsedTimer clock;
        clock.start();
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const qint64 dueNs = qint64(double(i) * 1e9 / rate);
            const qint64 waitNs = dueNs - clock.nsecsElapsed();
            if (waitNs > 0)
                ::usleep(useconds_t(waitNs / 1000));
            out(chunks[i]);
        }
        return finish(config);
    }
    // Pieces of a few bytes split characters between writes, as a pipe may.
    const int pieceBytes = config.value(QLatin1String("pieceBytes")).toInt();
    for (const QByteArray& chunk : std::as_const(chunks)) {
        if (pieceBytes > 0) {
            for (qsizetype at = 0; at < chunk.size(); at += pieceBytes) {
                out(chunk.mid(at, pieceBytes));
                pace(config);
            }
        } else {
            out(chunk);
            pace(config);
        }
    }
    hold(config);
    return finish(config);
}

int dispatch(const QString& command)
{
    if (command == QLatin1String("--version")) {
        record();
        out("ollama version is 0.0.0-fake\n");
        hold(section("version"));
        return finish(section("version"));
    }
    if (command == QLatin1String("list"))
        return list();
    if (command == QLatin1String("rm"))
        return remove();
    if (command == QLatin1String("pull"))
        return pull();
    if (command == QLatin1String("create"))
        return create();
    if (command == QLatin1String("run"))
        return run();
    record();
    err("Error: unknown command \"" + command.toUtf8() + "\" for \"ollama\"\n");
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    g_args = QCoreApplication::arguments().mid(1);
    {
        QFile file(QFile::decodeName(argv[0]) + QStringLiteral(".json"));
        if (file.open(QIODevice::ReadOnly))
            g_script = QJsonDocument::fromJson(file.readAll()).object();
    }
    const QString command = g_args.value(0);
    const QString name = command == QLatin1String("--version") ? QStringLiteral("version") : command;
    if (command == QLatin1String("serve"))
        return serve();
    const QString record = g_script.value(QLatin1String("record")).toString();
    if (!record.isEmpty())
        g_endedFd = ::open(QFile::encodeName(record + QStringLiteral(".counters")).constData(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (g_script.value(name).toObject().value(QLatin1String("ignoreTerm")).toBool())
        std::signal(SIGTERM, SIG_IGN);
    else
        std::signal(SIGTERM, endOnTerm);
    const int status = dispatch(command);
    count("ended");
    return status;
}
