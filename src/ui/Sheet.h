#pragma once

#include <QDialog>

// A window-modal sheet over the main window that holds a page made for a window of its own (the settings,
// a popped-out chat). A page's fields, lists and scroll areas pass a Return they do not use on to their
// window, and a plain dialog answers it by pressing whichever push button it made its default, on the
// settings sheet "Sign Out". Here Return presses only the button that has the keyboard; Escape still closes.
class Sheet : public QDialog
{
    Q_OBJECT

public:
    explicit Sheet(QWidget* parent);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
