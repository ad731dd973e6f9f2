#pragma once

#include <QWidget>

// The main window's content for a signed-in user. The sections (chats, notes, meeting notes, templates,
// settings) are not part of this version; the page says so and keeps settings and signing out reachable
// without the tray.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    explicit ContentView(QWidget* parent = nullptr);

Q_SIGNALS:
    void settingsRequested();
    void signOutRequested();
};
