#pragma once

#include "hud/TimedAnimation.h"

#include <QObject>
#include <QPointer>
#include <QRect>

class NonActivatingPanel;
class SelectedTextView;
class QWidget;

// A card floating 10 px above the text-input panel that shows the text selected in another application.
// One controller serves one selected text.
class SelectedTextOverlayController : public QObject
{
    Q_OBJECT

public:
    static constexpr int overlayWidth = 428;
    static constexpr int overlayHeight = 180;
    static constexpr int overlayTopSpacing = 10;
    static constexpr double kFadeInSeconds = 0.25;
    static constexpr double kFadeOutSeconds = 0.3;

    explicit SelectedTextOverlayController(const QString& selectedText, QObject* parent = nullptr);
    // Detaches the overlay from the panel it follows.
    ~SelectedTextOverlayController() override;

    QString selectedText() const { return m_selectedText; }
    bool isAnimating() const { return m_isAnimating; }
    QWidget* hudWindow() const { return m_hudWindow; }
    NonActivatingPanel* window() const;
    SelectedTextView* view() const { return m_view; }

    // Places the overlay above `panelFrame` (global coordinates), brings it on screen and fades it in.
    void show(const QRect& panelFrame);
    // Makes the overlay follow `window` and stay above it.
    void attachToHUDWindow(QWidget* window);
    void detachFromHUDWindow();
    // Detaches and fades the overlay out, then takes it off screen.
    void hide();

    static QRect frameAbove(const QRect& panelFrame);

private:
    QString m_selectedText;
    QPointer<NonActivatingPanel> m_window;
    SelectedTextView* m_view = nullptr;
    QPointer<QWidget> m_hudWindow;
    bool m_isAnimating = false;
    TimedAnimation* m_fade;
};
