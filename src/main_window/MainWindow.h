#pragma once

#include <QMainWindow>

class QScreen;

// The application's one main window. Its content is a stack of pages that the shell switches between.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr QSize kIdealSize{1300, 800};
    static constexpr QSize kMinimumSize{1150, 600};

    explicit MainWindow(QWidget* parent = nullptr);

    // The frame of a window of `size` centred on `available` (a screen's available geometry, origin included).
    static QRect centredFrame(const QRect& available, const QSize& size);
    void placeOn(const QScreen* screen);

    // Replaces the window's content; the previous page is deleted.
    void setPage(QWidget* page);
    QWidget* page() const { return centralWidget(); }

Q_SIGNALS:
    // Each time the window comes on screen.
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
};
