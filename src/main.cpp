#include "app/MainWindow.h"
#include "app/QuitOnSignal.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.com"));
    QApplication::setDesktopFileName(QStringLiteral("talvo"));
    QApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));

    QuitOnSignal quitOnSignal;
    MainWindow window;
    window.placeOn(QGuiApplication::primaryScreen());
    window.show();
    return QApplication::exec();
}
