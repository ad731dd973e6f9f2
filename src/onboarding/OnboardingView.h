#pragma once

#include "chat_ui/ChatUiContext.h"
#include "onboarding/OnboardingServices.h"

#include <QPointer>
#include <QWidget>

class DownloadProgressView;
class OnboardingFlow;
class QHBoxLayout;
class QMessageBox;
class QToolButton;
class QVBoxLayout;
class StepIllustrationPane;

// The first-run guide, the whole content of the main window on a first run: the sign-in page while signed
// out, then one page per step with a back button, the speech-model download bar above every page and an
// illustration pane beside the pages. Finishing clears the first-run flag, and the window shows its content.
class OnboardingView : public QWidget
{
    Q_OBJECT

public:
    explicit OnboardingView(const OnboardingServices& services, QWidget* parent = nullptr);
    ~OnboardingView() override;

    OnboardingFlow& flow() const { return *m_flow; }
    // The page on screen and the step it belongs to (1 for the sign-in page).
    QWidget* page() const { return m_page; }
    int pageStep() const { return m_pageStep; }
    StepIllustrationPane* illustrationPane() const { return m_pane; }
    DownloadProgressView* downloadStrip() const { return m_strip; }
    QToolButton* backButton() const { return m_back; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateContent();
    QWidget* buildPage(int step);
    QString standInKeyName() const;
    void focusForwardButton();
    void showAlert();

    OnboardingServices m_services;
    // What the practice field of the illustration pane works with.
    ChatUiContext m_chat;
    OnboardingFlow* m_flow = nullptr;
    QWidget* m_column = nullptr;
    QWidget* m_backRow = nullptr;
    QToolButton* m_back = nullptr;
    DownloadProgressView* m_strip = nullptr;
    QVBoxLayout* m_pageSlot = nullptr;
    QWidget* m_page = nullptr;
    int m_pageStep = -1;
    StepIllustrationPane* m_pane = nullptr;
    QPointer<QMessageBox> m_alert;
    bool m_appeared = false;
};
