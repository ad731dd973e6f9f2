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
// is quitting takes nothing: the later process waits for it to end and then runs in its place. A later
// process never runs while another holds the lock. Only the same user can reach the socket: the folder is
// private and every connection's peer is checked.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    // `folder` holds the lock and the socket; by default the private runtime folder of AppPaths.
    explicit SingleInstance(const QString& folder = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // How a start that found the lock held ends.
    enum class Start
    {
        run,                 // this process holds the lock now (or nothing can guard one Talvo here)
        handedOver,          // the running Talvo took the addresses: this process exits
        holderDoesNotAnswer, // the running Talvo neither answered nor ended in time: this process exits
    };
    struct Patience
    {
        // How long a Talvo that does not answer (still starting, or busy) is given to answer or end.
        int answerMs = 30'000;
        // How long a Talvo that said it is quitting is given to end.
        int quitMs = 60'000;
        // Past this, the log says that the start still waits.
        int sayWaitingAfterMs = 5'000;
    };

    // True when this process is now the running instance and listens for forwarded addresses. False when
    // another instance holds the lock or the folder cannot be used.
    bool claim();
    bool isRunningInstance() const { return m_lockDescriptor >= 0; }

    // The start of a process: the claim, or else `urls` handed to the Talvo that holds it (no addresses only
    // asks it to come to the front), offered until one of the two holds. A Talvo that has not answered yet
    // is starting or busy, not gone: the offer stays open for it. One that is quitting is waited for. Only
    // when the holder neither answers nor ends within `patience` does this give up, and this process does
    // not run then either.
    Start claimOrHandOver(const QList<QUrl>& urls, const Patience& patience);
    // This instance is ending: from now on it takes no addresses, and a later start waits for its end.
    void beginQuit();

    // The addresses among a process's arguments (the first argument, the program, is skipped).
    static QList<QUrl> urlsFromArguments(const QStringList& arguments);
    // The addresses of a message forwarded by another process: one per line; lines that are not an absolute
    // address are left out.
    static QList<QUrl> urlsFromMessage(const QByteArray& message);

    QString socketPath() const;

    // What the person who started Talvo is told (the launcher shows nothing else meanwhile): while this
    // start waits long for a Talvo that is quitting, and when it gives up on one that does not answer.
    static QString stillQuittingMessage();
    static QString doesNotAnswerMessage();

Q_SIGNALS:
    // This start has waited `sayWaitingAfterMs` for a Talvo that is quitting, and waits on.
    void waitingLongForQuit();
    // Addresses forwarded by another process, in the order given; empty when it only asked for the front.
    void urlsReceived(const QList<QUrl>& urls);

private:
    enum class Claim
    {
        claimed,
        heldByAnother,
        unusable
    };

    Claim tryClaim();
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_folder;
    int m_lockDescriptor = -1;
    QLocalServer* m_server = nullptr;
    bool m_quitting = false;
    bool m_saidQuitting = false;
};
