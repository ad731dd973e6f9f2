// A program with a text field whose text is partly selected, as a user's editor would be. The selection is
// offered as the PRIMARY selection, as X11 applications do when text is selected with the mouse.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("Talvo selection target"));
    field.setText(QStringLiteral("alpha beta"));
    field.resize(300, 40);
    field.show();
    QTimer::singleShot(0, &field, [&field] {
        field.setSelection(6, 4);
        QGuiApplication::clipboard()->setText(field.selectedText(), QClipboard::Selection);
        std::puts("ready");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
