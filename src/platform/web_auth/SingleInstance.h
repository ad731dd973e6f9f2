#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QLocalServer;
class QLocalSocket;

// One Talvo per user. The first process takes a lock in the user's private runtime folder (an flock, which
// the kernel drops when the process ends however it ends, so a lock file left behind never blocks a start)
// and listens on a local socket beside it; a later process hands the addresses it was started with (a sign-in
// callback, a "talvo:" link) to the first one and exits once it has answered that it took them. A Talvo that
// is quitting takes nothing: the later process waits for it to end and then runs in its place. Only the same
// user can reach the socket: the folder is private and every connection's peer is checked.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // `folder` holds the lock and the socket; by default the private runtime folder of AppPaths.
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is now the running instance and listens for forwarded addresses. False when
    // another instance runs (call forward()) or the folder cannot be used.
    bool claim();
    bool isRunningInstance() const { return m_server != nullptr; }

    // From a process that did not get the claim: hands `urls` to the running instance. No addresses only asks
    // it to come to the front. Waits up to `timeoutMs` for an instance that is still starting. True once the
    // running instance has answered that it took them; false when it did not (it is quitting, or does not
    // answer).
    bool forward(const QList<QUrl>& urls, int timeoutMs = 5000) const;
    // The claim, as soon as the instance holding it has ended (at most `timeoutMs`).
    bool claimOnceFree(int timeoutMs);
    // This instance is ending: from now on it takes no addresses, and a later start waits for its end.
    void beginQuit();

    // The addresses among a process's arguments (the first argument, the program, is skipped).
    static QList<QUrl> urlsFromArguments(const QStringList& arguments);
    // The addresses of a message forwarded by another process: one per line; lines that are not an absolute
    // address are left out.
    static QList<QUrl> urlsFromMessage(const QByteArray& message);

    QString socketPath() const;

Q_SIGNALS:
    // Addresses forwarded by another process, in the order given; empty when it only asked for the front.
    void urlsReceived(const QList<QUrl>& urls);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_folder;
    int m_lockDescriptor = -1;
    QLocalServer* m_server = nullptr;
    bool m_quitting = false;
};
