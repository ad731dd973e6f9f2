/*
 * Keeps the chat and notes flags in the shared UserDefaults, where a missing key reads as false. A
 * change of the chat flag is also announced as FeatureFlagsChanged.
 */
#include "app/FeatureFlags.h"

#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"

namespace {
const QString chatKey = QStringLiteral("isChatEnabled");
const QString notesKey = QStringLiteral("isNotesEnabled");
} // namespace

bool FeatureFlags::isChatEnabled()
{
    return UserDefaults::shared().boolValue(chatKey, false);
}

bool FeatureFlags::isNotesEnabled()
{
    return UserDefaults::shared().boolValue(notesKey, false);
}

void FeatureFlags::registerDefaults()
{
    UserDefaults& defaults = UserDefaults::shared();
    for (const QString& key : {chatKey, notesKey}) {
        // Only a missing key is written, so a stored true survives a later call.
        if (!defaults.contains(key))
            defaults.setValue(key, false);
    }
}

void FeatureFlags::setChatEnabled(bool enabled)
{
    // Read before the write: afterwards both values would be the same and no change would be seen.
    const bool previous = isChatEnabled();
    UserDefaults::shared().setValue(chatKey, enabled);
    if (previous != enabled)
        NotificationCenter::defaultCenter().post(QStringLiteral("FeatureFlagsChanged"));
}
