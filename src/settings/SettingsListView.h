#pragma once

#include <QWidget>

class ContentController;
class PermissionManager;
class QListWidget;

// The settings column of the main window: one row per settings section. The selection is the content
// controller's selected settings entry: a click writes it, and the list comes up with the overview chosen
// when nothing is. Each time the list appears it asks for the microphone, speech-recognition and
// accessibility permissions; while one of them is missing, the "App Settings" row carries a red warning
// triangle.
class SettingsListView : public QWidget
{
    Q_OBJECT

public:
    // Without a permission manager no permission is checked and no warning is shown.
    explicit SettingsListView(ContentController& controller, PermissionManager* permissions = nullptr,
                              QWidget* parent = nullptr);

    QListWidget* list() const { return m_list; }
    bool showsPermissionWarning() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateSelection();
    void checkPermissions();
    void updatePermissionWarning();

    ContentController& m_controller;
    PermissionManager* m_permissions = nullptr;
    QListWidget* m_list = nullptr;
    // Taken as granted until a check says otherwise, so the triangle does not flash on every appearance.
    bool m_microphone = true;
    bool m_speechRecognition = true;
    bool m_accessibility = true;
};
