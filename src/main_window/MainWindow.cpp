#include "main_window/MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Talvo"));
    setMinimumSize(kMinimumSize);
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
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(centredFrame(screen->availableGeometry(), kIdealSize));
}

void MainWindow::setPage(QWidget* page)
{
    if (centralWidget() == page)
        return;
    delete takeCentralWidget();
    setCentralWidget(page);
    // A page put into a window that is already active gets no focus by itself (moving it into the window
    // drops what its widgets asked for): give it to the page's first control, as opening a window does.
    for (QWidget* candidate = page->nextInFocusChain(); candidate && candidate != page;
         candidate = candidate->nextInFocusChain()) {
        if (page->isAncestorOf(candidate) && candidate->isEnabled() && candidate->isVisibleTo(page) &&
            (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(Qt::TabFocusReason);
            break;
        }
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Q_EMIT appeared();
}
