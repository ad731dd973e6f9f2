#pragma once

#include <QString>

class NotificationCenter;

// How a picked emoji reaches the template page: the notification "EmojiPickerManager.emojiSelected" with the
// entry "emoji". Only an explicit pick in the picker posts it; typing never does.
namespace EmojiPickerManager {

inline const QString emojiSelectedNotification = QStringLiteral("EmojiPickerManager.emojiSelected");
inline const QString emojiKey = QStringLiteral("emoji");

void postSelection(NotificationCenter& center, const QString& emoji);

} // namespace EmojiPickerManager
