#pragma once

#include "chat_ui/ChatUiContext.h"
#include "hud/TextInputPanel.h"
#include "scheduler/Scheduler.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Alerts;
class ChatInputView;
class SelectedTextOverlayController;
class TextInputHUDView;
class TextInputHUDWindow;
class TimedAnimation;

// The text-input panel: a composer floating over every application into which the user types a prompt that
// becomes a new chat, together with the text that was selected when the panel was opened. The controller
// shows and hides the panel with fades, places it near the bottom of the screen under the pointer, keeps the
// local or cloud model choice and sends the prompt. Main thread only.
class TextInputHUDController : public QObject, public TextInputPanel
{
    Q_OBJECT

public:
    enum class DisplayState
    {
        hidden,
        animatingShow,
        visible,
        animatingHide
    };
    static QString stateName(DisplayState state);

    static constexpr double kFadeSeconds = 0.25;
    static constexpr double kHideRetrySeconds = 0.1;
    static constexpr double kFailsafeSeconds = 0.4;
    static constexpr double kFinalFailsafeSeconds = 0.8;
    static constexpr double kResizeSeconds = 0.2;
    static constexpr int kImageExtraHeight = 90;
    static constexpr int kLoadingExtraHeight = 40;
    static constexpr int kDistanceFromBottom = 150;
    static constexpr const char* kDefaultModel = "llama3";

    // Runs the panel's opacity from `from` to `to` and calls `finished` at the end (tests may never call it).
    using Fade = std::function<void(double from, double to, double seconds, std::function<void()> finished)>;

    struct ScreenInfo
    {
        QString name;
        QRect geometry;
    };
    struct StoredFrame
    {
        QRect frame;
        QString screen;
    };

    TextInputHUDController(const ChatUiContext& context, Alerts& alerts, QObject* parent = nullptr);
    ~TextInputHUDController() override;

    // TextInputPanel
    void setSelectedText(const QString& text) override;
    void showAnimated() override;
    void hideAnimated(std::function<void()> completion = {}) override;
    bool isWindowVisible() const override;

    DisplayState displayState() const { return m_state; }
    std::optional<QString> selectedText() const { return m_selectedText; }
    QString newMessage() const { return m_newMessage; }
    void setNewMessage(const QString& text);
    bool isUsingLocalLLM() const { return m_usingLocal; }
    std::optional<QString> selectedModel() const { return m_selectedModel; }
    bool isSending() const { return m_sending; }
    int currentHeight() const { return m_currentHeight; }
    void setCurrentHeight(int height);
    const QList<QImage>& attachedImages() const { return m_attachedImages; }
    bool isProcessingImage() const { return m_processingImage; }
    // True while a push-to-talk dictation runs ("transcriptionStarted" until "transcriptionStopped"); the
    // panel steps aside for it.
    bool isTranscriptionMode() const { return m_transcriptionMode; }
    SelectedTextOverlayController* overlay() const { return m_overlay.get(); }

    TextInputHUDWindow* window() const { return m_window; }
    TextInputHUDView* view() const { return m_view; }
    ChatInputView* composer() const { return m_composer; }
    void setFade(Fade fade) { m_fade = std::move(fade); }

    // Sends the prompt to a new chat; ignored while empty or while an earlier send has not been answered.
    void sendMessage();
    void sendMessageWithContext(const QString& message, const QVariantMap& context);
    // Lets the user pick one image file (a non-modal dialog); it replaces any image attached before.
    void attachImage();
    // Reads the image off the main thread; a file that is not an image attaches nothing.
    void attachImageFromFile(const QString& path);
    void handleTranscriptionStarted();
    void handleTranscriptionStopped();
    // The composer picked a local model (a name) or the cloud model (none).
    void selectModel(const std::optional<QString>& model);
    void handleModelSelectionChanged(const QVariantMap& userInfo);
    void handleModelListChanged();
    // The stored model choice changed (in Settings): the panel takes it up and gets the model ready.
    void handleModelPreferenceChanged();
    void focusTextInput();
    void resizeWindow();
    void handleWindowMoved();

    // Where the panel opens: centred on the screen under the pointer, its bottom 150 px above the screen's
    // bottom edge, as tall as its content; a stored position is used when it is on that screen.
    static QRect calculateFrame(int currentHeight, bool hasImage, bool processingImage, const QPoint& pointer,
                                const QList<ScreenInfo>& screens, const std::optional<StoredFrame>& stored);
    // Keeps at least 40 px of the panel on the screen at either side and its top on the screen.
    static QRect clampToScreen(const QRect& frame, const QRect& screen);
    int targetHeight() const;

    void saveWindowFrame(const QRect& frame);
    std::optional<StoredFrame> restoreWindowFrame() const;

Q_SIGNALS:
    void displayStateChanged(TextInputHUDController::DisplayState state);

private:
    void setState(DisplayState state);
    void fadeTo(double from, double to, std::function<void()> finished);
    void orderOut();
    void clearSelection();
    void attachSelectedTextOverlay();
    // Loads the model and warms it up. A model that cannot load leaves the stored choice as it is; at start
    // (`fallBack`) the panel turns to the cloud model until the model loads. `retry`: the panel tries again
    // the model it turned away from; a failure is not told again, and a success turns the panel back to it.
    void prepareModel(const QString& model, bool fallBack, bool retry = false);
    // As the panel opens: the stored model that could not load is tried again.
    void retryStoredModel();
    // `store`: the person's choice is no longer possible (the model was removed) and Settings should say so.
    void fallBackToCloud(bool store);
    void send(const QString& prompt, const QString& logLine, const QList<QVariantMap>& notes = {});
    void warmUp(const QString& model);
    // Tells the person a chosen model did not load; reason is empty when the server does not offer it.
    void reportFailedLoad(const QString& model, const QString& reason, bool fellBack);
    void cancelHideTimers();
    QRect frameForShow() const;
    void syncComposer();
    void readStoredChoice();
    void storeChoice();

    ChatUiContext m_context;
    Alerts& m_alerts;
    Fade m_fade;
    TimedAnimation* m_resize = nullptr;
    TextInputHUDWindow* m_window = nullptr;
    TextInputHUDView* m_view = nullptr;
    ChatInputView* m_composer = nullptr;
    std::unique_ptr<SelectedTextOverlayController> m_overlay;

    DisplayState m_state = DisplayState::hidden;
    QString m_newMessage;
    QList<QImage> m_attachedImages;
    bool m_processingImage = false;
    quint64 m_imageGeneration = 0;
    bool m_transcriptionMode = false;
    bool m_usingLocal = false;
    std::optional<QString> m_selectedModel;
    // The model last found ready, so a repeated choice of it is not loaded again.
    std::optional<QString> m_currentLoadedModel;
    // The stored model the panel turned away from because it could not load, to be tried again.
    std::optional<QString> m_modelToRetry;
    bool m_retrying = false;
    bool m_storingChoice = false;
    bool m_preferenceChangePending = false;
    std::optional<QString> m_selectedText;
    int m_currentHeight = 84;
    bool m_sending = false;
    // The window that had the keyboard before the panel took it; it gets it back when the panel hides.
    quint64 m_previousWindow = 0;
    // Bumped by every fade start, so the end of a fade that was superseded is ignored.
    quint64 m_fadeGeneration = 0;
    Scheduler::TimerId m_failsafe = 0;
    Scheduler::TimerId m_finalFailsafe = 0;
    Scheduler::TimerId m_hideRetry = 0;
};
