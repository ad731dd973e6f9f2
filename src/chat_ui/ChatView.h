#pragma once

#include "chat/Chat.h"
#include "chat_ui/ChatUiContext.h"

#include <QWidget>

#include <optional>

class ChatInputView;
class ChatTranscriptView;
class ChatViewModel;
class QBoxLayout;
class QLabel;
class QProgressBar;

// The screen of one chat: a model-loading strip while a local model loads, the transcript, and the composer.
// It owns the chat's view model and wires the composer to it; while shown in the main window it re-reads a
// still empty chat once a second; it mirrors model selections made elsewhere, applies "messageUpdated"
// notifications for its chat and, wherever it is shown, turns "openLLMSettings" into "openSettingsTab" for
// the language-model settings.
class ChatView : public QWidget
{
    Q_OBJECT

public:
    // Where the view is shown: the main window, or a pop-out (the floating window, the panel beside a note),
    // which follows the folder manager's synchronisations.
    enum class Placement
    {
        MainWindow,
        PopOut,
    };

    ChatView(const ChatPtr& chat, const ChatUiContext& context, QWidget* parent = nullptr)
        : ChatView(chat, context, Placement::MainWindow, std::nullopt, parent)
    {}
    ChatView(const ChatPtr& chat, const ChatUiContext& context, Placement placement,
             const std::optional<NoteContextItem>& initialNote, QWidget* parent = nullptr);
    ~ChatView() override;

    ChatPtr chat() const { return m_chat; }
    ChatViewModel* viewModel() const { return m_viewModel; }
    ChatTranscriptView* transcript() const { return m_transcript; }
    ChatInputView* composer() const { return m_composer; }
    QWidget* modelLoadingBar() const { return m_loadingBar; }
    // The line that says the chat's model is not installed; hidden otherwise.
    QLabel* modelNotice() const { return m_modelNotice; }
    // Why the last send was not taken, when it was not for the model.
    QLabel* sendNotice() const { return m_sendNotice; }
    // The empty strip above the messages of a pop-out view; none in the main window.
    QWidget* topStrip() const { return m_topStrip; }

    // Replaces one message's content when the index and id still match; returns whether it did.
    bool applyMessageUpdate(int index, const QUuid& messageId, const QString& content);
    void handleLocalModelSelected(const std::optional<QString>& model);

public Q_SLOTS:
    // Gives the keyboard to the message box, where the person types.
    void takeKeyboard();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onAppear();
    void onDisappear();
    void checkForMessages();
    void handleModelSelectionChanged(const QVariantMap& info);
    void handleMessageUpdated(const QVariantMap& info);
    void syncFromViewModel();
    void refreshLoadingBar();
    // `refusedSend`: a send was just refused for it, which the line says, marked, and tells screen readers.
    void showModelNotInstalled(const QString& model, bool refusedSend = false);
    void hideModelNotice();
    // Shows or hides the not-installed line as the listed models say.
    void checkModelNotice();
    // Tab goes through the messages from the top down, then the composer, however late a row was built
    // (on the next turn of the event loop).
    void orderTabStops();

    QString logName() const;

    ChatPtr m_chat;
    ChatUiContext m_context;
    Placement m_placement = Placement::MainWindow;
    // Around the message box: kept in the messages' column in a wide window.
    QBoxLayout* m_composerLayout = nullptr;
    int m_composerSide = 0;
    ChatViewModel* m_viewModel = nullptr;
    QWidget* m_topStrip = nullptr;
    QWidget* m_loadingBar = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_loadingLabel = nullptr;
    ChatTranscriptView* m_transcript = nullptr;
    QLabel* m_modelNotice = nullptr;
    QLabel* m_sendNotice = nullptr;
    ChatInputView* m_composer = nullptr;
    bool m_visible = false;
    bool m_messagesLoaded = false;
    bool m_tabOrderQueued = false;
    quint64 m_checkTimer = 0;
    quint64 m_refusalMarkTimer = 0;
};

// The chat view of the floating window and of the panel beside a note.
class PopOutChatView : public ChatView
{
    Q_OBJECT

public:
    PopOutChatView(const ChatPtr& chat, const ChatUiContext& context,
                   const std::optional<NoteContextItem>& initialNote = std::nullopt,
                   QWidget* parent = nullptr)
        : ChatView(chat, context, Placement::PopOut, initialNote, parent)
    {}
};
