#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class NotificationCenter;
class ElidedLabel;
class ModernLoader;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class UserDefaults;
class WhisperManager;

// The speech-model card: how dictation is used, the state of the speech model with Download or Remove, and
// the recognition language.
class WhisperModelSelectionView : public QWidget
{
    Q_OBJECT

public:
    struct Language
    {
        QString name;
        QString code;
    };
    static const QList<Language>& supportedLanguages();
    // The entry a stored value stands for: by code, or by name as the recogniser also accepts ("english");
    // -1 when it names no entry.
    static int languageIndex(const QString& stored);

    enum class ModelState
    {
        noModel,
        ready,
        downloading,
        notDownloaded,
    };

    struct Options
    {
        bool showTitle = true;
        bool showDescription = true;
        bool compact = false;
    };

    WhisperModelSelectionView(WhisperManager& whisperManager, UserDefaults& defaults,
                              NotificationCenter& notifications, Options options, QWidget* parent = nullptr);

    ModelState modelState() const;
    QComboBox* languagePicker() const { return m_languagePicker; }
    QPushButton* downloadButton() const { return m_downloadButton; }
    QPushButton* removeButton() const { return m_removeButton; }
    QLabel* percentLabel() const { return m_percent; }
    // The manager's error, on two lines at most.
    ElidedLabel* errorLabel() const { return m_error; }
    // Turns beside "Downloading Model..." while the model downloads.
    ModernLoader* downloadSpinner() const { return m_spinner; }
    QProgressBar* progressBar() const { return m_progress; }
    // "Model Ready" only when dictation can use the model; otherwise what is missing.
    QString readinessText() const;
    // "Model Ready" in green, or "Not Ready" in orange.
    QLabel* readyLabel() const { return m_readyText; }

protected:
    // A recogniser may have been installed since the card was last shown.
    void showEvent(QShowEvent* event) override;

private:
    void refreshModel();
    void onLanguageChange(const QString& code);

    WhisperManager& m_whisper;
    UserDefaults& m_defaults;
    NotificationCenter& m_notifications;
    QWidget* m_modelRow = nullptr;
    QWidget* m_ready = nullptr;
    QWidget* m_downloading = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_removeButton = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_percent = nullptr;
    ElidedLabel* m_error = nullptr;
    ModernLoader* m_spinner = nullptr;
    QLabel* m_readyMark = nullptr;
    QLabel* m_readyText = nullptr;
    QLabel* m_readiness = nullptr;
    QComboBox* m_languagePicker = nullptr;
};
