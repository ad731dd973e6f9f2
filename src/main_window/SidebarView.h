#pragma once

#include "main_window/SidebarItem.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ContentController;
class NotificationCenter;
class QDialog;
class QListView;
class QStandardItemModel;
class QToolButton;
class UserDefaults;

// The first column of the main window: the section rows that follow the feature switches, and a Settings
// button below them. It writes the section chosen into the content controller and presents the settings
// sheet while the controller asks for it.
class SidebarView : public QWidget
{
    Q_OBJECT

public:
    // Builds the settings page shown in the sheet for the tab to open.
    using SettingsSheetFactory = std::function<QWidget*(const std::optional<QString>& tab)>;

    static constexpr int minimumWidth = 200;

    SidebarView(ContentController& controller, UserDefaults& defaults, NotificationCenter& center,
                SettingsSheetFactory settingsSheet, QWidget* parent = nullptr);

    bool isChatEnabled() const { return m_isChatEnabled; }
    bool isNotesEnabled() const { return m_isNotesEnabled; }
    // The sections whose rows are shown, in order.
    QList<SidebarItem> visibleItems() const;
    QDialog* settingsSheet() const { return m_sheet; }
    QListView* list() const { return m_list; }
    QToolButton* settingsButton() const { return m_settingsButton; }

Q_SIGNALS:
    // A section was chosen with the mouse (a row or the Settings button), as opposed to the arrow keys.
    void sectionClicked();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshFeatureFlags();
    void updateRows();
    void updateSheet();
    void chooseRow(const QModelIndex& index);

    ContentController& m_controller;
    UserDefaults& m_defaults;
    SettingsSheetFactory m_settingsSheetFactory;
    bool m_isChatEnabled = false;
    bool m_isNotesEnabled = false;
    QStandardItemModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QDialog* m_sheet = nullptr;
    bool m_updating = false;
};
