#include "app/QuitOnSignal.h"
#include "app/TalvoApp.h"
#include "web_auth/SingleInstance.h"

#include <QApplication>
#include <QSystemTrayIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.com"));
    QApplication::setDesktopFileName(QStringLiteral("talvo"));
    QApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));

    // One Talvo per user: a second start (the browser handing back a sign-in callback, a "talvo:" link, or
    // the launcher) passes its addresses to the running one and ends.
    const QList<QUrl> startUrls = SingleInstance::urlsFromArguments(QApplication::arguments());
    SingleInstance instance;
    if (!instance.claim() && instance.forward(startUrls))
        return 0;

    // With a tray item, closing the window leaves dictation running; without one, closing it quits.
    QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable());

    QuitOnSignal quitOnSignal;
    TalvoApp talvo({});
    talvo.listenTo(instance);
    talvo.showMainWindow();
    if (!startUrls.isEmpty())
        talvo.handleIncomingURLs(startUrls);
    return QApplication::exec();
}
