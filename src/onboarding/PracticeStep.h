#pragma once

#include <QWidget>

class KeyVisualView;
class QLabel;
class QPushButton;
class Scheduler;
class StepHeader;
class UserDefaults;

// A practice page of the wizard: tap to talk ("Continue") or hands-free ("Get Started"). It shows the step
// header, the animated key in a card, one line of description and its button, which emits
// continueRequested(). The key is labelled with the keys that start and stop dictation, Control+Alt.
class PracticeStep : public QWidget
{
    Q_OBJECT

public:
    enum class Mode
    {
        pushToTalk,
        handsFree
    };

    // Room above the header, between the key card's edge and the texts around it, above the description and
    // below the button.
    static constexpr int headerAbove = 40;
    static constexpr int cardAround = 20;
    static constexpr int descriptionAbove = 20;
    static constexpr int buttonBelow = 32;

    PracticeStep(UserDefaults& defaults, Scheduler& scheduler, Mode mode, QWidget* parent = nullptr);

    void setStepNumber(int step, int totalSteps);

    Mode mode() const { return m_mode; }
    StepHeader* header() const { return m_header; }
    KeyVisualView* illustration() const { return m_visual; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* button() const { return m_button; }

Q_SIGNALS:
    void continueRequested();

private:
    Mode m_mode;
    StepHeader* m_header = nullptr;
    KeyVisualView* m_visual = nullptr;
    QLabel* m_description = nullptr;
    QPushButton* m_button = nullptr;
};
