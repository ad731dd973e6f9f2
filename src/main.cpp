#include "account/AuthenticationManager.h"
#include "app/MainWindow.h"
#include "app/QuitOnSignal.h"
#include "settings/SignInView.h"
#include "web_auth/SingleInstance.h"
#include "web_auth/UrlOpener.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.com"));
    QApplication::setDesktopFileName(QStringLiteral("talvo"));
    QApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));

    // One Talvo per user: a second start (the browser handing back a sign-in callback, a "talvo:" link)
    // passes its addresses to the running one and ends.
    const QList<QUrl> startUrls = SingleInstance::urlsFromArguments(QApplication::arguments());
    SingleInstance instance;
    if (!instance.claim() && instance.forward(startUrls))
        return 0;

    QuitOnSignal quitOnSignal;
    AuthenticationManager& auth = AuthenticationManager::shared();
    MainWindow window;
    window.setCentralWidget(new SignInView(auth, UrlOpener::shared()));
    window.placeOn(QGuiApplication::primaryScreen());

    const auto handleUrls = [&auth, &window](const QList<QUrl>& urls) {
        if (!urls.isEmpty() && urls.first().scheme() == AuthenticationManager::callbackScheme)
            auth.handleAuthRedirect(urls.first());
        window.show();
        window.raise();
        window.activateWindow();
    };
    QObject::connect(&instance, &SingleInstance::urlsReceived, &window, handleUrls);
    window.show();
    if (!startUrls.isEmpty())
        handleUrls(startUrls);
    return QApplication::exec();
}
