#pragma once

#include <QString>
#include <QVariantMap>

// The notifications that tell views and other subsystems what changed in the chats. All are posted on the
// default notification centre with no sender.
class ChatNotifications
{
public:
    static const QString chatChanged;           // "chatChanged"
    static const QString messageUpdated;        // "messageUpdated"
    static const QString noteChatRefreshNeeded; // "noteChatRefreshNeeded"
    static const QString modelSelectionChanged; // "modelSelectionChanged"
    static const QString userDidLogout;         // "userDidLogout"
    static const QString authenticationCompleted;

    // "chatChanged" with "chatId", "chatName", "action" and, when not empty, "source".
    static void postChatChanged(const QString& chatId, const QString& chatName, const QString& action,
                                const QString& source = {});
    // "messageUpdated" with "chatId", "messageId" (upper-case UUID), "action" "messageAdded" and the integer
    // "messageIndex".
    static void postMessageAdded(const QString& chatId, const QString& messageId, int messageIndex);

    // Reads a Boolean that must really be a Boolean: the string "true" is not true.
    static bool strictBool(const QVariantMap& userInfo, const QString& key);
    // Reads a value that must really be a string; none otherwise.
    static QString strictString(const QVariantMap& userInfo, const QString& key, bool* present = nullptr);
};
