#pragma once

#include <QMainWindow>

class QScreen;

// The application's one main window. Its content is a stack of pages that the shell switches between.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Logical pixels; on a smaller screen (or at a large scale factor) each is cut to what the screen offers.
    static constexpr QSize kIdealSize{1300, 800};
    static constexpr QSize kMinimumSize{860, 560};

    explicit MainWindow(QWidget* parent = nullptr);

    // The area a window's content may take on a screen whose available geometry is `available` (origin
    // included), once the window manager's frame around it is counted.
    static QRect contentArea(const QRect& available, const QMargins& frame);
    // The frame of a window of `size`, cut to `available` and centred on it.
    static QRect centredFrame(const QRect& available, const QSize& size);
    // The minimum size on a screen with that content area: never more than the area.
    static QSize fittedMinimum(const QRect& area);
    // Centres the window at its ideal size on the screen (the primary one when none is given), both sizes
    // fitted to it.
    void placeOn(const QScreen* screen);

    // Replaces the window's content; the previous page is deleted.
    void setPage(QWidget* page);
    QWidget* page() const { return centralWidget(); }

    // Whether the page has been painted on screen since it was put in.
    bool isPagePainted() const { return m_pagePainted; }

    void setVisible(bool visible) override;

Q_SIGNALS:
    // Each time the window is shown, once it has been asked onto the screen: what is built for it meanwhile
    // is built while the window manager maps the window, and is in its first frame.
    void appeared();
    // Once for each page put in, after its first frame has been painted and handed to the screen.
    void pagePainted();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Fits the minimum size, and the size when it is larger, to the screen the window is on, frame included.
    void keepOnScreen();

    // Looks for the first paint of the page (of any of the window's widgets) until it comes.
    void watchForPaint();

    bool m_fitting = false;
    bool m_pagePainted = false;
    bool m_watchingPaint = false;
    bool m_frameKnown = false;
};
