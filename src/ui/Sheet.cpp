#include "ui/Sheet.h"

#include <QKeyEvent>
#include <QPushButton>

Sheet::Sheet(QWidget* parent)
    : QDialog(parent)
{
    setWindowModality(Qt::WindowModal);
    // A screen reader names the sheet as its title does, a renamed chat's too.
    connect(this, &QWidget::windowTitleChanged, this, &QWidget::setAccessibleName);
}

void Sheet::setVisible(bool visible)
{
    // A dialog makes its first push button the default as it is shown, and draws it so; none is one here.
    // A button that has the keyboard still takes Return itself.
    if (visible) {
        for (QPushButton* button : findChildren<QPushButton*>()) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }
    QDialog::setVisible(visible);
}

void Sheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
