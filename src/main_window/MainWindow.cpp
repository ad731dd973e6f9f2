#include "main_window/MainWindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(tr("Talvo"));
    // The name its frame is kept under when an update is installed.
    setObjectName(QStringLiteral("mainWindow"));
    setMinimumSize(kMinimumSize);
    resize(kIdealSize);
}

QRect MainWindow::contentArea(const QRect& available, const QMargins& frame)
{
    return available.marginsRemoved(frame);
}

QRect MainWindow::centredFrame(const QRect& available, const QSize& size)
{
    const QSize fitted = size.boundedTo(available.size()).expandedTo(QSize(1, 1));
    const QPoint origin = available.topLeft() + QPoint((available.width() - fitted.width()) / 2,
                                                       (available.height() - fitted.height()) / 2);
    return QRect(origin, fitted);
}

QSize MainWindow::fittedMinimum(const QRect& area)
{
    return kMinimumSize.boundedTo(area.size()).expandedTo(QSize(1, 1));
}

void MainWindow::placeOn(const QScreen* screen)
{
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = contentArea(screen->availableGeometry(), frame);
    setMinimumSize(fittedMinimum(area));
    setGeometry(centredFrame(area, kIdealSize));
}

void MainWindow::keepOnScreen()
{
    const QScreen* screen = this->screen();
    if (!screen || m_fitting || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // The window manager's frame is known only once the window is on screen, and the screen may change.
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect area = contentArea(screen->availableGeometry(), frame);
    m_fitting = true;
    if (minimumSize() != fittedMinimum(area))
        setMinimumSize(fittedMinimum(area));
    if (width() > area.width() || height() > area.height())
        setGeometry(centredFrame(area, size()));
    m_fitting = false;
}

bool MainWindow::event(QEvent* event)
{
    const bool handled = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ScreenChangeInternal:
        if (isVisible())
            keepOnScreen();
        break;
    case QEvent::Paint:
        // The window manager's frame comes after the window is mapped, without a move or a resize when it
        // keeps the content where it was: the first paint with a known frame fits the window once more.
        if (!m_frameKnown && windowHandle() && !windowHandle()->frameMargins().isNull()) {
            m_frameKnown = true;
            keepOnScreen();
        }
        break;
    default:
        break;
    }
    return handled;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && !m_pagePainted && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this) {
        // The whole frame is painted and flushed in the handling of this one event; the signal comes after.
        m_pagePainted = true;
        m_watchingPaint = false;
        qApp->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &MainWindow::pagePainted, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::watchForPaint()
{
    m_pagePainted = false;
    if (m_watchingPaint)
        return;
    m_watchingPaint = true;
    // Any widget of the window may be the first one painted: a page fully covered by its children gets no
    // paint event of its own.
    qApp->installEventFilter(this);
}

void MainWindow::setPage(QWidget* page)
{
    if (centralWidget() == page)
        return;
    delete takeCentralWidget();
    setCentralWidget(page);
    watchForPaint();
    // A widget put into a window already shown shows itself only on the next turn of the event loop: a
    // frame painted before that holds no page at all. Laid out and shown now, the next frame holds it whole.
    if (isVisible() && page) {
        layout()->activate();
        page->show();
    }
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

void MainWindow::setVisible(bool visible)
{
    const bool appearing = visible && !isVisible();
    QMainWindow::setVisible(visible);
    // Not from the show event, which comes before the window is mapped: a page built there would hold the
    // map back for as long as it takes to build.
    if (appearing && isVisible())
        Q_EMIT appeared();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    keepOnScreen();
}
