#pragma once

#include "chat_ui/ChatUiContext.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class ElidedLabel;
class ModelPicker;
class MultilineTextField;
class NoteMentionPicker;
class QHBoxLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The bar under a chat in which the user writes the next message: chips of the notes attached as context,
// the attached images, the growing text field, and a toolbar with attach image, attach notes, the model
// indicator and send. It owns no chat data: its creator feeds it the mode, model and images, and answers its
// signals (send, send with context, pick an image, clear images, a model picked).
class ChatInputView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kInitialHeight = 24;
    static constexpr int kMaxHeight = 120;

    ChatInputView(const ChatUiContext& context, bool isHybridChat, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    bool isUsingLocalLLM() const { return m_usingLocal; }
    void setUsingLocalLLM(bool local);
    std::optional<QString> selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const std::optional<QString>& model);
    void setAttachedImages(const QList<QImage>& images);
    void setProcessingImage(bool processing);
    // The owner empties the box when the message is taken (a chat's view model, once the chat holds it);
    // otherwise a send empties it at once.
    void setOwnerEmptiesBox(bool owner) { m_ownerEmptiesBox = owner; }
    // A message is on its way: it is not sent again meanwhile.
    void setSending(bool sending);
    bool isSending() const { return m_sending; }
    // What the message on its way waits for; a wait of more than a moment is said beside the send button.
    enum class Wait
    {
        None,
        Photo,
        Model,
    };
    void setWait(Wait wait);
    Wait wait() const { return m_wait; }
    // The first `length` characters of the box are the message on its way: shown greyed and kept as they
    // are; typing goes after them.
    void setWaitingWords(int length);
    // The chat's model is known not to be installed: its name is drawn in the warning colour and the send
    // button greyed (Return still tries, and the refusal is said).
    void setModelMissing(bool missing);
    bool isModelMissing() const { return m_modelMissing; }

    const QList<NoteContextItem>& selectedNotes() const { return m_selectedNotes; }
    void toggleNote(const NoteContextItem& note);
    void removeNote(const QString& noteId);

    QString placeholderText() const;
    bool messageIsEmpty() const;
    int containerHeight() const { return m_containerHeight; }
    // The send of Return and of the send button: with notes attached, sends with their context.
    void sendCurrentMessage();
    // The model indicator's action: opens the model picker, or explains that local models are off.
    void toggleModelSelector();
    // The mention button's action: loads the notes and opens the picker.
    void toggleMentionSelector();
    void selectLocalModel(const QString& name);
    // Whether a pick leaves loading the model to the creator (a chat's view model loads it as it switches);
    // otherwise the composer starts the load itself.
    void setModelLoadLeftToCreator(bool left) { m_loadLeftToCreator = left; }

    MultilineTextField* field() const { return m_field; }
    ModelPicker* modelPicker() const;
    NoteMentionPicker* mentionPicker() const;
    QToolButton* sendButton() const { return m_send; }
    QToolButton* modelButton() const { return m_model; }

Q_SIGNALS:
    void textEdited(const QString& text);
    void sendRequested();
    void sendWithContextRequested(const QString& text, const QList<QVariantMap>& notes);
    void uploadRequested();
    void clearImagesRequested();
    void localModelSelected(const std::optional<QString>& model);
    void containerHeightChanged(int height);
    // Buttons of attached notes or images came or went.
    void tabStopsChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where the toolbar has no room for the whole wait line beside the model's button, the button steps
    // aside while the line shows: the wait is about that model, and the button is back when it ends.
    void fitWaitLine();
    void refreshPlaceholder();
    void refreshChips();
    void refreshSendButton();
    void updateContainerHeight(int fieldHeight);
    QString shortModelName() const;
    // Where a popup of this size opens over the anchor (the model indicator, or the whole composer), inside
    // the screen.
    QPoint popupPlace(const QWidget* anchor, const QSize& size) const;

    ChatUiContext m_context;
    bool m_hybrid = true;
    bool m_usingLocal = true;
    bool m_loadLeftToCreator = false;
    bool m_ownerEmptiesBox = false;
    bool m_sending = false;
    bool m_modelMissing = false;
    Wait m_wait = Wait::None;
    quint64 m_waitShownTimer = 0;
    std::optional<QString> m_selectedModel;
    QList<QImage> m_images;
    QList<NoteContextItem> m_selectedNotes;
    int m_containerHeight = kInitialHeight + 18;

    QWidget* m_chips = nullptr;
    QHBoxLayout* m_chipsLayout = nullptr;
    QWidget* m_imageRows = nullptr;
    QVBoxLayout* m_imageLayout = nullptr;
    QWidget* m_processing = nullptr;
    QWidget* m_checking = nullptr;
    ElidedLabel* m_checkingText = nullptr;
    QHBoxLayout* m_toolbar = nullptr;
    bool m_modelSteppedAside = false;
    QWidget* m_container = nullptr;
    MultilineTextField* m_field = nullptr;
    QToolButton* m_attach = nullptr;
    QToolButton* m_mention = nullptr;
    QToolButton* m_model = nullptr;
    QToolButton* m_send = nullptr;
    QPointer<ModelPicker> m_modelPicker;
    QPointer<NoteMentionPicker> m_mentionPicker;
};
