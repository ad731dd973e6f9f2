/*
 * Builds a window with a centred label as its content and places it on a screen. For that, placeOn
 * passes the screen's available area and kIdealSize to centredFrame and applies the rectangle it
 * returns.
 */
#include "app/MainWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Talvo"));
    setMinimumSize(kMinimumSize);
    auto* placeholder = new QLabel(tr("Talvo"), this);
    placeholder->setAlignment(Qt::AlignCenter);
    setCentralWidget(placeholder);
    resize(kIdealSize);
}

QRect MainWindow::centredFrame(const QRect& available, const QSize& size)
{
    const QSize fitted = size.boundedTo(available.size()).expandedTo(QSize(1, 1));
    const QPoint origin = available.topLeft() + QPoint((available.width() - fitted.width()) / 2,
                                                       (available.height() - fitted.height()) / 2);
    return QRect(origin, size);
}

void MainWindow::placeOn(const QScreen* screen)
{
    // A null screen falls back to the primary one; with no screen at all the geometry stays as it
    // was.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(centredFrame(screen->availableGeometry(), kIdealSize));
}
