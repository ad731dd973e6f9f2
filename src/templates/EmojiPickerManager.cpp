/*
 * Posts a picked emoji to the notification centre under the shared name and key.
 */
#include "templates/EmojiPickerManager.h"

#include "notifications/NotificationCenter.h"

void EmojiPickerManager::postSelection(NotificationCenter& center, const QString& emoji)
{
    center.post(emojiSelectedNotification, {{emojiKey, emoji}});
}
