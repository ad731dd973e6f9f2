#include "HttpCheck.h"

#include "scheduler/Scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>

HttpCheck::HttpCheck(bool direct, QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
    , m_direct(direct)
{
    if (m_direct)
        m_network->setProxy(QNetworkProxy::NoProxy);
}

QFuture<HttpCheck::Reply> HttpCheck::get(const QUrl& url, double limitSeconds)
{
    auto promise = std::make_shared<QPromise<Reply>>();
    QFuture<Reply> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        this,
        [this, promise, url, limitSeconds] {
            QNetworkRequest request(url);
            request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                 QNetworkRequest::NoLessSafeRedirectPolicy);
            QNetworkReply* reply = m_network->get(request);
            auto done = std::make_shared<bool>(false);
            const Scheduler::TimerId timer =
                Scheduler::shared().after(limitSeconds, reply, [reply, promise, done] {
                    if (*done)
                        return;
                    *done = true;
                    Reply answer;
                    answer.timedOut = true;
                    answer.errorString = QStringLiteral("The request timed out.");
                    promise->addResult(answer);
                    promise->finish();
                    reply->abort();
                });
            connect(reply, &QNetworkReply::finished, this, [reply, promise, done, timer] {
                reply->deleteLater();
                Scheduler::shared().cancel(timer);
                if (*done)
                    return;
                *done = true;
                Reply answer;
                const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                if (status.isValid()) {
                    answer.answered = true;
                    answer.status = status.toInt();
                    answer.body = reply->readAll();
                } else {
                    answer.errorString = reply->errorString();
                }
                promise->addResult(answer);
                promise->finish();
            });
        },
        Qt::AutoConnection);
    return future;
}
