/*
 * Builds the payloads of chat notifications, posts them on the default notification centre and
 * reads typed values back out of such payloads. Nothing is kept between calls: each post makes a
 * fresh map and hands it over with its name. The strict readers test the stored type before they
 * read, so a value of another type is not converted silently.
 */
#include "chat/ChatNotifications.h"

#include "notifications/NotificationCenter.h"

const QString ChatNotifications::chatChanged = QStringLiteral("chatChanged");
const QString ChatNotifications::messageUpdated = QStringLiteral("messageUpdated");
const QString ChatNotifications::noteChatRefreshNeeded = QStringLiteral("noteChatRefreshNeeded");
const QString ChatNotifications::modelSelectionChanged = QStringLiteral("modelSelectionChanged");
const QString ChatNotifications::userDidLogout = QStringLiteral("userDidLogout");
const QString ChatNotifications::authenticationCompleted = QStringLiteral("authenticationCompleted");

void ChatNotifications::postChatChanged(const QString& chatId, const QString& chatName, const QString& action,
                                        const QString& source)
{
    QVariantMap info{{QStringLiteral("chatId"), chatId},
                     {QStringLiteral("chatName"), chatName},
                     {QStringLiteral("action"), action}};
    // An empty source leaves the key out, so its absence means that none was given.
    if (!source.isEmpty())
        info.insert(QStringLiteral("source"), source);
    NotificationCenter::defaultCenter().post(chatChanged, info);
}

void ChatNotifications::postMessageAdded(const QString& chatId, const QString& messageId, int messageIndex)
{
    NotificationCenter::defaultCenter().post(messageUpdated,
                                             {{QStringLiteral("chatId"), chatId},
                                              {QStringLiteral("messageId"), messageId},
                                              {QStringLiteral("action"), QStringLiteral("messageAdded")},
                                              {QStringLiteral("messageIndex"), messageIndex}});
}

bool ChatNotifications::strictBool(const QVariantMap& userInfo, const QString& key)
{
    // A missing key gives an invalid QVariant, which is not a Bool and reads as false. Without the
    // type test, toBool() would also accept the number 1.
    const QVariant value = userInfo.value(key);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QString ChatNotifications::strictString(const QVariantMap& userInfo, const QString& key, bool* present)
{
    const QVariant value = userInfo.value(key);
    const bool isString = value.typeId() == QMetaType::QString;
    // Tells a stored empty string from a missing value, since both return an empty QString.
    if (present)
        *present = isString;
    return isString ? value.toString() : QString();
}
