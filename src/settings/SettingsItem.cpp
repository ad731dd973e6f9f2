/*
 * Creates the fixed settings sections on first use, as function-local statics, and gathers them
 * into the ordered list. A section gets a random id when it is constructed, so ids hold for one
 * process and differ in the next; the short key in data is the part that stays the same between
 * runs.
 */
#include "settings/SettingsItem.h"

using Type = SettingsItem::SettingsItemType;

const SettingsItem& SettingsItem::overview()
{
    static const SettingsItem item(QStringLiteral("Overview"), Type::overview, QStringLiteral("overview"));
    return item;
}

const SettingsItem& SettingsItem::appSettings()
{
    static const SettingsItem item(QStringLiteral("App Settings"), Type::settings,
                                   QStringLiteral("settings"));
    return item;
}

const SettingsItem& SettingsItem::sayvane()
{
    static const SettingsItem item(QStringLiteral("Dictation"), Type::sayvane, QStringLiteral("voice"));
    return item;
}

const SettingsItem& SettingsItem::hotkeys()
{
    static const SettingsItem item(QStringLiteral("Hotkeys"), Type::hotKeys, QStringLiteral("hotkeys"));
    return item;
}

const SettingsItem& SettingsItem::support()
{
    static const SettingsItem item(QStringLiteral("Support"), Type::support, QStringLiteral("support"));
    return item;
}

const SettingsItem& SettingsItem::llmSettings()
{
    static const SettingsItem item(QStringLiteral("LLM Settings"), Type::llmSettings, QStringLiteral("llm"));
    return item;
}

const QList<SettingsItem>& SettingsItem::allItems()
{
    // The list holds copies, and a copy keeps its id, so the first entry still equals overview().
    // Calling the accessors here also constructs any section not used before, whatever the order
    // of first use.
    static const QList<SettingsItem> items{overview(),    sayvane(),     hotkeys(),
                                           llmSettings(), appSettings(), support()};
    return items;
}
