#pragma once

#include <QString>
#include <QThread>

// A desktop's tray host, as KDE's panel or GNOME's indicator extension is one: programs register their tray
// items with it on the session bus, and it shows their menus, whose items it chooses through the same bus.
// It answers on a thread of its own, so a program asking it is answered while the test waits. Register it
// before the program starts: Qt looks for a tray host once, as the first tray item is made.
class TrayHost
{
public:
    TrayHost();
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    // Takes the tray host's name on the session bus; false when another holds it.
    bool start();
    void stop();
    // The bus name of the last program that registered a tray item; empty before one did.
    QString lastOwner() const;
    void forget();
    // Chooses the menu item labelled `label` in the last registered item's menu, as a click on it does;
    // false when the menu has no such item.
    bool choose(const QString& label) const;

private:
    class Watcher;
    Watcher* m_watcher;
    QThread m_thread;
};
