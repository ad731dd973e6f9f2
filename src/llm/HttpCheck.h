#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

// A single GET answered on this object's thread, given up after a limit measured on the shared Scheduler.
// get() may be called from any thread; the answer arrives through the future.
class HttpCheck : public QObject
{
    Q_OBJECT

public:
    struct Reply
    {
        bool answered = false; // an HTTP status came back
        bool timedOut = false;
        int status = 0;
        QByteArray body;
        QString errorString; // transport error, when not answered
    };

    // `direct`: no proxy (for loopback addresses).
    explicit HttpCheck(bool direct, QObject* parent = nullptr);

    QFuture<Reply> get(const QUrl& url, double limitSeconds);

private:
    QNetworkAccessManager* m_network = nullptr;
    bool m_direct = false;
};
