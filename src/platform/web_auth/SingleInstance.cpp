#include "web_auth/SingleInstance.h"

#include "log/Log.h"
#include "paths/AppPaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

TALVO_LOGGING_CATEGORY(lcSingleInstance, "SingleInstance")

namespace {

bool peerIsThisUser(QLocalSocket* socket)
{
    struct ucred credentials
    {
    };
    socklen_t length = sizeof credentials;
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A message is its addresses, one per line, and an empty line; the running instance answers `taken` when it
// has taken them, `quitting` when it takes nothing.
const QByteArray taken = QByteArrayLiteral("taken\n");
const QByteArray quittingAnswer = QByteArrayLiteral("quitting\n");

bool isWhole(const QByteArray& message)
{
    return message == "\n" || message.endsWith("\n\n");
}

QUrl parseAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.isRelative())
        return {};
    return url;
}

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
{}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        QLocalServer::removeServer(socketPath());
    }
    if (m_lockDescriptor >= 0)
        ::close(m_lockDescriptor);
}

QString SingleInstance::socketPath() const
{
    const QString folder = m_folder.isEmpty() ? AppPaths::runtimeDir() : m_folder;
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/talvo.socket");
}

bool SingleInstance::claim()
{
    if (m_server)
        return true;
    const QString folder = m_folder.isEmpty() ? AppPaths::runtimeDir() : m_folder;
    if (folder.isEmpty() || !AppPaths::ensureDir(folder)) {
        Log::warning(lcSingleInstance(),
                     QStringLiteral("No private runtime folder; cannot guard a single instance"));
        return false;
    }
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/talvo.lock"));
    const int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        Log::warning(lcSingleInstance(), QStringLiteral("Cannot open the instance lock: ") +
                                             QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Whatever the file holds (a pid, nothing, a leftover of a crash), only a living holder keeps the lock.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(descriptor, 0) != 0 || ::write(descriptor, pid.constData(), size_t(pid.size())) < 0)
        Log::warning(lcSingleInstance(), QStringLiteral("Could not note this process in the instance lock"));
    m_lockDescriptor = descriptor;
    const QString path = socketPath();
    QLocalServer::removeServer(path); // a socket file left by a crashed instance
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path)) {
        Log::warning(lcSingleInstance(),
                     QStringLiteral("Cannot listen for other instances: ") + server->errorString());
        delete server;
        ::close(m_lockDescriptor);
        m_lockDescriptor = -1;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

void SingleInstance::accept()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(socket)) {
            Log::warning(lcSingleInstance(), QStringLiteral("Refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        struct Incoming
        {
            QByteArray bytes;
            bool dropped = false;
        };
        auto incoming = std::make_shared<Incoming>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, incoming] {
            if (incoming->dropped)
                return;
            incoming->bytes += socket->readAll();
            if (incoming->bytes.size() > maxMessageBytes) {
                Log::warning(lcSingleInstance(),
                             QStringLiteral("Dropped an oversized message from another instance"));
                incoming->dropped = true;
                incoming->bytes.clear();
                socket->abort();
                return;
            }
            if (!isWhole(incoming->bytes))
                return;
            incoming->dropped = true; // answered: nothing more is read from it
            if (m_quitting) {
                Log::console(
                    lcSingleInstance(),
                    QStringLiteral("Another Talvo starts while this one quits: it runs once this ends"));
                socket->write(quittingAnswer);
                socket->disconnectFromServer();
                return;
            }
            const QList<QUrl> urls = urlsFromMessage(incoming->bytes);
            Log::console(
                lcSingleInstance(),
                QStringLiteral("Received %1 address(es) from another Talvo instance").arg(urls.size()));
            Q_EMIT urlsReceived(urls);
            socket->write(taken);
            socket->disconnectFromServer();
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            Q_EMIT socket->readyRead();
        if (socket->state() != QLocalSocket::ConnectedState)
            socket->deleteLater();
    }
}

bool SingleInstance::forward(const QList<QUrl>& urls, int timeoutMs) const
{
    const QString path = socketPath();
    if (path.isEmpty())
        return false;
    QByteArray message;
    for (const QUrl& url : urls)
        message += url.toEncoded(QUrl::FullyEncoded) + '\n';
    message += '\n';
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&] {
        return int(qMax<qint64>(1, deadline.remainingTime()));
    };
    // The running instance may still be starting up: its socket appears a moment after its lock.
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(int(qMax<qint64>(1, qMin<qint64>(500, deadline.remainingTime()))))) {
            socket.write(message);
            QByteArray answer;
            while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState &&
                   !deadline.hasExpired()) {
                socket.waitForReadyRead(remaining());
                answer += socket.readAll();
            }
            answer += socket.readAll();
            socket.abort();
            if (answer.startsWith(taken)) {
                Log::console(
                    lcSingleInstance(),
                    QStringLiteral("Forwarded %1 address(es) to the running Talvo").arg(urls.size()));
                return true;
            }
            Log::console(lcSingleInstance(),
                         answer.startsWith(quittingAnswer)
                             ? QStringLiteral("The running Talvo is quitting")
                             : QStringLiteral("The running Talvo did not take the start"));
            return false;
        }
        if (deadline.hasExpired())
            break;
        QThread::msleep(50);
    }
    Log::warning(lcSingleInstance(), QStringLiteral("The running Talvo did not answer"));
    return false;
}

bool SingleInstance::claimOnceFree(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!claim()) {
        if (deadline.hasExpired()) {
            Log::warning(lcSingleInstance(), QStringLiteral("The running Talvo did not end"));
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

void SingleInstance::beginQuit()
{
    m_quitting = true;
}

QList<QUrl> SingleInstance::urlsFromArguments(const QStringList& arguments)
{
    QList<QUrl> urls;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (const QUrl url = parseAddress(arguments[i]); !url.isEmpty())
            urls.append(url);
    }
    return urls;
}

QList<QUrl> SingleInstance::urlsFromMessage(const QByteArray& message)
{
    QList<QUrl> urls;
    for (const QByteArray& line : message.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        if (const QUrl url = parseAddress(QString::fromUtf8(line)); !url.isEmpty())
            urls.append(url);
    }
    return urls;
}
