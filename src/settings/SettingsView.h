#pragma once

#include <QWidget>

class AudioManager;
class AuthenticationManager;
class FolderManager;

// The settings page. This version has its App Settings section (permissions, the chat feature, Launch at
// Login); the other sections (hotkeys, language models, speech model, account, overview) are not part of it
// yet. The tab name is accepted and not used.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    SettingsView(const QString& tab, AuthenticationManager& authManager, FolderManager* folderManager,
                 AudioManager* audioManager, QWidget* parent = nullptr);

    QString requestedTab() const { return m_tab; }

private:
    QString m_tab;
};
