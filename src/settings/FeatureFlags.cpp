/*
 * Reads and writes two booleans in the user-defaults store and announces when one flips. Nothing
 * is cached here. Both switches post the same notification without saying which one changed, so
 * receivers have to read the flags again.
 */
#include "settings/FeatureFlags.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "notifications/NotificationCenter.h"

bool FeatureFlags::isChatEnabled()
{
    return UserDefaults::shared().get(DefaultsKeys::isChatEnabled);
}

bool FeatureFlags::isNotesEnabled()
{
    return UserDefaults::shared().get(DefaultsKeys::isNotesEnabled);
}

void FeatureFlags::registerDefaults()
{
    UserDefaults& defaults = UserDefaults::shared();
    // A stored true or false is left alone, so repeated calls do not undo a person's choice.
    for (const Setting<bool>* flag : {&DefaultsKeys::isChatEnabled, &DefaultsKeys::isNotesEnabled}) {
        if (!defaults.has(*flag))
            defaults.set(*flag, false);
    }
}

void FeatureFlags::setChatEnabled(bool enabled)
{
    // Must be read before the write, or no change could be seen.
    const bool previous = isChatEnabled();
    UserDefaults::shared().set(DefaultsKeys::isChatEnabled, enabled);
    if (previous != enabled)
        NotificationCenter::defaultCenter().post(QStringLiteral("FeatureFlagsChanged"));
}

void FeatureFlags::setNotesEnabled(bool enabled)
{
    const bool previous = isNotesEnabled();
    UserDefaults::shared().set(DefaultsKeys::isNotesEnabled, enabled);
    if (previous != enabled)
        NotificationCenter::defaultCenter().post(QStringLiteral("FeatureFlagsChanged"));
}
