#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <QVariant>

// One section of the settings: a stable identity, a title, the type that picks its page and icon, and a
// payload (a short key for the fixed sections, a number or a list for the statistic entries).
struct SettingsItem
{
    enum class SettingsItemType
    {
        overview,
        settings,
        wordCount,
        activeChats,
        chats,
        recentActivity,
        sayvane,
        hotKeys,
        support,
        llmSettings,
    };

    QUuid id = QUuid::createUuid();
    QString title;
    SettingsItemType type = SettingsItemType::overview;
    QVariant data;

    SettingsItem() = default;
    SettingsItem(QString title, SettingsItemType type, QVariant data = {})
        : title(std::move(title))
        , type(type)
        , data(std::move(data))
    {}

    // Identity is the id alone: a copy with another title is still the same section.
    friend bool operator==(const SettingsItem& a, const SettingsItem& b) { return a.id == b.id; }

    // The fixed sections, each made once per process.
    static const SettingsItem& overview();
    static const SettingsItem& appSettings();
    static const SettingsItem& sayvane();
    static const SettingsItem& hotkeys();
    static const SettingsItem& support();
    static const SettingsItem& llmSettings();
    // The sections of the settings list, in its order.
    static const QList<SettingsItem>& allItems();
};

// Hashes what equality compares, so equal items always land in the same bucket.
inline size_t qHash(const SettingsItem& item, size_t seed = 0)
{
    return qHash(item.id, seed);
}

// Carried in a QVariant by the main window's selection of the settings section.
Q_DECLARE_METATYPE(SettingsItem)
