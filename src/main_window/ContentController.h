#pragma once

#include "main_window/SidebarItem.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

class FolderManager;
class NotificationCenter;
class Scheduler;
class SectionSelection;
class UserDefaults;

// The selection rules of the main window, without widgets: which section is chosen, whether the signed-in
// content shows, when the settings sheet opens, and how the chat, note and meeting-note selections follow a
// change of section. The content view draws what this object says.
class ContentController : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        UserDefaults& defaults;
        NotificationCenter& center;
        Scheduler& scheduler;
        FolderManager& folders;
        // Absent until the notes or meeting notes are there; their steps are then skipped.
        SectionSelection* notes = nullptr;
        SectionSelection* meetingNotes = nullptr;
    };

    static constexpr double clearChatDelay = 0.1;
    static constexpr double seedSelectionDelay = 0.1;
    static constexpr double showColumnsDelay = 0.2;
    static constexpr double refreshChatDelay = 0.2;

    ContentController(Dependencies dependencies, bool isAuthenticated, QObject* parent = nullptr);

    SidebarItem selectedItem() const { return m_selectedItem; }
    // A change runs the section rules while the signed-in content is shown.
    void setSelectedItem(SidebarItem item);

    bool isLoggedIn() const { return m_isLoggedIn; }
    bool isChatEnabled() const { return m_isChatEnabled; }
    bool isNotesEnabled() const { return m_isNotesEnabled; }

    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool show);
    std::optional<QString> settingsTabToOpen() const { return m_settingsTabToOpen; }

    // The settings entry that the detail column shows; empty means the overview.
    QVariant selectedSettingsItem() const { return m_selectedSettingsItem; }
    void setSelectedSettingsItem(const QVariant& item);

    // Each time the window content comes on screen: copies the sign-in state and moves a selection whose
    // feature is switched off (reading the stored switches, not the copies).
    void appear(bool isAuthenticated);
    void handleLoginStateChange(bool isAuthenticated);

Q_SIGNALS:
    void selectedItemChanged(SidebarItem item);
    void isLoggedInChanged(bool isLoggedIn);
    void featureSwitchesChanged();
    void showSettingsChanged(bool show);
    void selectedSettingsItemChanged();
    // The three columns are to be shown.
    void showAllColumnsRequested();

private:
    void handleUserDidLogout();
    void handleOpenSettingsTab(const QVariant& tab);
    void handleFeatureFlagsChanged();
    void handleSidebarSelectionChange(SidebarItem item);
    void handleSelectedChatChange();
    void clearChat();
    void seed(SectionSelection* selection);
    void runMeetingNotesSteps();
    void scheduleShowColumns();
    void setLoggedIn(bool loggedIn);
    void assignSelection(SidebarItem item);

    Dependencies m_deps;
    SidebarItem m_selectedItem;
    bool m_isLoggedIn = false;
    bool m_isChatEnabled = false;
    bool m_isNotesEnabled = false;
    bool m_showSettings = false;
    std::optional<QString> m_settingsTabToOpen;
    QVariant m_selectedSettingsItem;
};
