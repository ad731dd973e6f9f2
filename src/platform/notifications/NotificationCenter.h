#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

struct Notification
{
    QString name;
    QVariantMap userInfo;
    QObject* sender = nullptr;
};

// Named notifications with a dictionary payload. Delivery is synchronous, on the posting thread, in the
// order the observers registered. An observer lives as long as its context object.
class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = quint64;

    NotificationCenter() = default;

    static NotificationCenter& defaultCenter();
    // Tests may install a fresh centre; nullptr returns to the process centre.
    static void setDefaultCenter(NotificationCenter* center);

    void post(const QString& name, const QVariantMap& userInfo = {}, QObject* sender = nullptr);

    // With a sender filter, only posts from that object are delivered (none once it is destroyed).
    ObserverId observe(const QString& name, QObject* context, Handler handler,
                       QObject* senderFilter = nullptr);
    void removeObserver(ObserverId id);
    void removeObservers(QObject* context);
    int observerCount(const QString& name) const;

private:
    struct Observer
    {
        ObserverId id = 0;
        QString name;
        QPointer<QObject> context;
        bool hasContext = false;
        QPointer<QObject> senderFilter;
        bool hasSenderFilter = false;
        std::shared_ptr<Handler> handler;
    };

    bool isRegistered(ObserverId id) const;

    mutable QMutex m_mutex;
    QList<Observer> m_observers;
    ObserverId m_nextId = 1;
};
