#pragma once

#include "notifications/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

class KeyAnimationTimeline;
class QLabel;
class QLineEdit;
class QPushButton;
class RecordingCoordinator;
class Scheduler;
class StepHeader;
class TextInsertionService;
class UserDefaults;

// The wizard's quick test: one tap of the key that plays fn, then a spoken phrase. The tap is reported by the
// hotkey manager (the "fnKeySetupComplete" notification, or the stored flag of that name turning true); the
// page then starts a dictation whose text goes into its own field, and once words arrive it stops the
// recording and offers "Get Started", which emits continueRequested(). Arriving with the tap already seen
// goes straight to the phrase. While shown it holds one observer; leaving the page removes it and ends a
// recording it started. Without a recorder (no global keys in this session) the page says so and lets the
// person finish.
class QuickTestStep : public QWidget
{
    Q_OBJECT

public:
    enum class Stage
    {
        waitingForKey,
        listening,
        ready
    };
    Q_ENUM(Stage)

    QuickTestStep(UserDefaults& defaults, NotificationCenter& notifications, Scheduler& scheduler,
                  RecordingCoordinator* recorder, TextInsertionService* insertion, QWidget* parent = nullptr);
    ~QuickTestStep() override;

    void setStepNumber(int step, int totalSteps);

    Stage stage() const { return m_stage; }
    QString phrase() const;
    bool isObservingKey() const { return m_observer != 0; }
    // The ready check mark's size (0.1 to 1, overshooting as it springs) and turn in degrees.
    double checkScale() const { return m_checkScale; }
    double checkTurn() const { return m_checkTurn; }

    StepHeader* header() const { return m_header; }
    QLineEdit* phraseField() const { return m_phrase; }
    QPushButton* listenButton() const { return m_listen; }
    QPushButton* getStartedButton() const { return m_getStarted; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

Q_SIGNALS:
    // "Get Started": the person may finish the wizard.
    void continueRequested();
    void stageChanged(QuickTestStep::Stage stage);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startKeyTest();
    void stopKeyTest();
    void onKeyDetected();
    void startListening();
    void stopListening();
    void phraseEdited();
    void setStage(Stage stage);
    void refresh();
    QString keyName() const;
    bool isRecording() const;

    UserDefaults& m_defaults;
    NotificationCenter& m_notifications;
    Scheduler& m_scheduler;
    RecordingCoordinator* m_recorder = nullptr;
    TextInsertionService* m_insertion = nullptr;

    KeyAnimationTimeline* m_animation = nullptr;
    Stage m_stage = Stage::waitingForKey;
    double m_checkScale = 1.0;
    double m_checkTurn = 0;
    NotificationCenter::ObserverId m_observer = 0;
    bool m_startedRecording = false;

    StepHeader* m_header = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLineEdit* m_phrase = nullptr;
    QPushButton* m_listen = nullptr;
    QPushButton* m_getStarted = nullptr;
};
