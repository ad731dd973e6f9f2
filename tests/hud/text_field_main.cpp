// A separate application with one focused text field, for checks that the panels never take its focus.
// It prints the field's whole text on every change.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("TalvoTestField"));
    field.resize(500, 80);
    field.move(600, 400);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) {
        QTextStream out(stdout);
        out << "TEXT:" << text << Qt::endl;
    });
    field.show();
    field.activateWindow();
    field.setFocus();
    return app.exec();
}
