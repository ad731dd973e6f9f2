#include "web_auth/SingleInstance.h"

#include "log/Log.h"
#include "paths/AppPaths.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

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
    return tryClaim() == Claim::claimed;
}

SingleInstance::Claim SingleInstance::tryClaim()
{
    if (m_lockDescriptor >= 0)
        return Claim::claimed;
    const QString folder = m_folder.isEmpty() ? AppPaths::runtimeDir() : m_folder;
    if (folder.isEmpty() || !AppPaths::ensureDir(folder)) {
        Log::warning(lcSingleInstance(),
                     QStringLiteral("No private runtime folder; cannot guard a single instance"));
        return Claim::unusable;
    }
    const QByteArray lockPath = QFile::encodeName(folder + QStringLiteral("/talvo.lock"));
    const int descriptor = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        Log::warning(lcSingleInstance(), QStringLiteral("Cannot open the instance lock: ") +
                                             QString::fromLocal8Bit(std::strerror(errno)));
        return Claim::unusable;
    }
    // Whatever the file holds (a pid, nothing, a leftover of a crash), only a living holder keeps the lock.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(descriptor);
        if (error == EWOULDBLOCK)
            return Claim::heldByAnother;
        Log::warning(lcSingleInstance(), QStringLiteral("Cannot take the instance lock: ") +
                                             QString::fromLocal8Bit(std::strerror(error)));
        return Claim::unusable;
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
        // The lock is kept all the same: a later start that finds no one to hand over to says so and ends,
        // where without the lock it would run beside this one.
        Log::warning(lcSingleInstance(),
                     QStringLiteral("Cannot listen for other instances: ") + server->errorString());
        delete server;
        return Claim::claimed;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return Claim::claimed;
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
                // A start keeps asking while it waits: it is said once.
                if (!std::exchange(m_saidQuitting, true))
                    Log::console(
                        lcSingleInstance(),
                        QStringLiteral("Another Talvo starts while this one quits: it runs once this ends"));
                socket->write(quittingAnswer);
                socket->flush();
                socket->disconnectFromServer();
                return;
            }
            const QList<QUrl> urls = urlsFromMessage(incoming->bytes);
            Log::console(
                lcSingleInstance(),
                QStringLiteral("Received %1 address(es) from another Talvo instance").arg(urls.size()));
            // Answered before the addresses are acted on: the answer is out even if acting on them ends
            // this process's event loop.
            socket->write(taken);
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT urlsReceived(urls);
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            Q_EMIT socket->readyRead();
        if (socket->state() != QLocalSocket::ConnectedState)
            socket->deleteLater();
    }
}

SingleInstance::Start SingleInstance::claimOrHandOver(const QList<QUrl>& urls, const Patience& patience)
{
    QByteArray message;
    for (const QUrl& url : urls)
        message += url.toEncoded(QUrl::FullyEncoded) + '\n';
    message += '\n';
    // The holder is given this long to answer or end; one that says it is quitting, as long as a quit takes
    // (and a start that takes the lock after it, the rest of that time to answer).
    QDeadlineTimer giveUp(patience.answerMs);
    bool holderQuits = false;
    bool saidWaiting = false;
    QElapsedTimer waiting;
    waiting.start();
    QDeadlineTimer nextOffer(0);
    // One offer stays open until it is answered or closed: a message written once and read late by a busy
    // Talvo is taken once, where a new offer after each pause could be taken twice.
    std::unique_ptr<QLocalSocket> offer;
    QByteArray answer;
    while (true) {
        if (!offer) {
            switch (tryClaim()) {
            case Claim::claimed:
                return Start::run;
            case Claim::unusable:
                // Nothing here can guard one Talvo; not running at all would be worse.
                return Start::run;
            case Claim::heldByAnother:
                break;
            }
            if (nextOffer.hasExpired()) {
                offer = std::make_unique<QLocalSocket>();
                offer->connectToServer(socketPath());
                if (offer->waitForConnected(200)) {
                    offer->write(message);
                    offer->waitForBytesWritten(200);
                    answer.clear();
                } else {
                    // The holder is between its lock and its socket, or ending.
                    offer.reset();
                    nextOffer = QDeadlineTimer(50);
                }
            }
        }
        if (offer) {
            offer->waitForReadyRead(100);
            answer += offer->readAll();
            if (answer.startsWith(taken)) {
                Log::console(
                    lcSingleInstance(),
                    QStringLiteral("Forwarded %1 address(es) to the running Talvo").arg(urls.size()));
                return Start::handedOver;
            }
            if (answer.startsWith(quittingAnswer)) {
                if (!std::exchange(holderQuits, true)) {
                    saidWaiting = false;
                    waiting.restart();
                    Log::console(
                        lcSingleInstance(),
                        QStringLiteral("The running Talvo is quitting: this start runs once it has ended"));
                    giveUp = QDeadlineTimer(qMax<qint64>(giveUp.remainingTime(), patience.quitMs));
                }
                offer.reset();
                // Asked again now and then: another start may take the lock once this one has ended.
                nextOffer = QDeadlineTimer(500);
            } else if (answer.contains('\n') || offer->state() != QLocalSocket::ConnectedState) {
                // Closed without an answer: the holder is ending, or is not a Talvo that knows this one.
                offer.reset();
                nextOffer = QDeadlineTimer(50);
            }
        } else {
            QThread::msleep(20);
        }
        if (giveUp.hasExpired()) {
            Log::warning(lcSingleInstance(), doesNotAnswerMessage());
            return Start::holderDoesNotAnswer;
        }
        if (!saidWaiting && waiting.hasExpired(patience.sayWaitingAfterMs)) {
            saidWaiting = true;
            const QString line =
                holderQuits ? QStringLiteral("Still waiting for the running Talvo to end its quit")
                            : QStringLiteral("The running Talvo does not answer yet; waiting for it");
            Log::console(
                lcSingleInstance(),
                line + QStringLiteral(" (at most %1 s more)").arg((giveUp.remainingTime() + 999) / 1000));
            if (holderQuits)
                Q_EMIT waitingLongForQuit();
        }
    }
}

QString SingleInstance::stillQuittingMessage()
{
    return QStringLiteral("Talvo is still quitting; it opens when it has finished.");
}

QString SingleInstance::doesNotAnswerMessage()
{
    return QStringLiteral("Talvo is already running but does not answer");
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
