#pragma once

// Switches that turn whole features on or off, kept in the user-defaults store. Both are off unless set.
class FeatureFlags
{
public:
    FeatureFlags() = delete;

    static bool isChatEnabled();
    static bool isNotesEnabled();
    // Writes false for each switch that has no stored value at all.
    static void registerDefaults();
    // Always writes; posts "FeatureFlagsChanged" only when the value really changes.
    static void setChatEnabled(bool enabled);
    static void setNotesEnabled(bool enabled);
};
