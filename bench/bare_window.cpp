// The floor of any Qt Widgets program's start: one label in a window, nothing else. bench/startup.sh starts
// it beside Talvo.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("A bare Qt window"));
    label.resize(400, 300);
    label.show();
    return QApplication::exec();
}
