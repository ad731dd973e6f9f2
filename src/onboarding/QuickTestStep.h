#pragma once

#include "notifications/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class KeyAnimationTimeline;
class QLabel;
class QLineEdit;
class QPushButton;
class RecordingCoordinator;
class Scheduler;
class StepHeader;
class TextInsertionService;
class UserDefaults;
class WhisperManager;

// The wizard's quick test: one tap of the key that plays fn, then a spoken phrase. Only a tap seen while the
// page is shown counts (a press earlier in the session does not open the microphone): the tap is reported by
// the hotkey manager (the "fnKeySetupComplete" notification, or the stored flag of that name turning true).
// The page then starts a dictation whose text goes into its own field; while the speech model is still
// downloading it shows the download and starts listening by itself once the model is there, and a failed
// download can be tried again from the page. Once words arrive it stops the recording and the test is done;
// the person, who alone knows whether the words are right, may try again.
// "Get Started" (continueRequested()) is always there, with a line on what is not set up yet. The last words
// of the phrase, transcribed after the page is gone, still go into a hidden field of the window, never into
// another application. While shown it holds one observer; leaving the page removes it and ends a recording
// it started. Without a recorder (no global keys in this session) the page says so.
class QuickTestStep : public QWidget
{
    Q_OBJECT

public:
    enum class Stage
    {
        waitingForKey,
        // The tap was seen, but speech cannot become text yet (see Blocker).
        waitingForSpeech,
        listening,
        ready
    };
    Q_ENUM(Stage)

    // Why a dictation cannot start now.
    enum class Blocker
    {
        modelDownloading,
        modelFailed,
        modelMissing,
        noRecognizer,
        // The recogniser is there but failed its check with the speech model.
        recognizerFailed
    };
    Q_ENUM(Blocker)

    using RecognizerFinder = std::function<QString()>;

    // How long the window keeps catching the test's last words after the page is gone, unless a new
    // recording starts first.
    static constexpr double tailSeconds = 60;

    // Without `whisper` the speech model counts as there; without `findRecognizer`, the recogniser.
    QuickTestStep(UserDefaults& defaults, NotificationCenter& notifications, Scheduler& scheduler,
                  RecordingCoordinator* recorder, TextInsertionService* insertion,
                  WhisperManager* whisper = nullptr, RecognizerFinder findRecognizer = {},
                  QWidget* parent = nullptr);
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
    QPushButton* retryButton() const { return m_retry; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    // The speech model's download, in words, while it runs.
    QLabel* downloadLabel() const { return m_download; }
    // What is not set up yet, under "Get Started".
    QLabel* noteLabel() const { return m_note; }
    std::optional<Blocker> blocker() const;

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
    void speechStateChanged();
    void startListening();
    void stopListening();
    // After a passed test: clears the words and listens for a new phrase.
    void tryAgain();
    // What the listen button does now: stop, try again or listen again. A tap of the key does the same.
    void listenPressed();
    // Every word of one of this page's recordings has come.
    void recordingTranscribed();
    void phraseEdited();
    void setStage(Stage stage);
    void refresh();
    QString keyName() const;
    bool isRecording() const;
    bool speechModelIsPresent() const;
    // Leaves a hidden field of the window as the target of the test's last words.
    void catchTail();

    UserDefaults& m_defaults;
    NotificationCenter& m_notifications;
    Scheduler& m_scheduler;
    RecordingCoordinator* m_recorder = nullptr;
    TextInsertionService* m_insertion = nullptr;
    QPointer<WhisperManager> m_whisper;
    RecognizerFinder m_findRecognizer;
    bool m_recognizerFound = true;

    KeyAnimationTimeline* m_animation = nullptr;
    Stage m_stage = Stage::waitingForKey;
    double m_checkScale = 1.0;
    double m_checkTurn = 0;
    NotificationCenter::ObserverId m_observer = 0;
    NotificationCenter::ObserverId m_tapObserver = 0;
    bool m_startedRecording = false;
    // A recording of this visit to the page may still have words on their way.
    bool m_wordsMayFollow = false;
    // Recordings this page started that began and whose words have not all come yet, and how many of them
    // came before the try now under way: their words are not this try's.
    int m_untranscribed = 0;
    int m_earlierTries = 0;

    StepHeader* m_header = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLineEdit* m_phrase = nullptr;
    // Hidden: takes the late words of an earlier try.
    QLineEdit* m_earlierWords = nullptr;
    QLabel* m_download = nullptr;
    QPushButton* m_listen = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_getStarted = nullptr;
    QLabel* m_note = nullptr;
};
