#pragma once

#include "chat/Chat.h"
#include "chat/ChatMessageSender.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <optional>

class ChatMessageSender;
class FolderManager;
class LocalModelLoader;
class QWidget;

// The state behind one open chat on screen: the text being typed, the images attached to the next message,
// the choice of local or cloud model and the model-loading indicators. Sends through the chat service.
class ChatViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString newMessage READ newMessage WRITE setNewMessage NOTIFY newMessageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString selectedLocalModel READ selectedLocalModel NOTIFY selectedLocalModelChanged)
    Q_PROPERTY(bool isUsingLocalLLM READ isUsingLocalLLM NOTIFY isUsingLocalLLMChanged)
    Q_PROPERTY(bool isProcessingImage READ isProcessingImage NOTIFY isProcessingImageChanged)
    Q_PROPERTY(bool isModelLoading READ isModelLoading WRITE setModelLoading NOTIFY isModelLoadingChanged)
    Q_PROPERTY(double modelLoadingProgress READ modelLoadingProgress WRITE setModelLoadingProgress NOTIFY
                   modelLoadingProgressChanged)
    Q_PROPERTY(QString modelLoadingStatus READ modelLoadingStatus NOTIFY modelLoadingStatusChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)

public:
    // `sender` answers what is sent (the chat service); without a loader, switching models loads nothing.
    ChatViewModel(const ChatPtr& chat, FolderManager* folderManager, ChatMessageSender& sender,
                  LocalModelLoader* modelLoader = nullptr, QObject* parent = nullptr);
    // Hands over the sends still waiting for their photo to be encoded.
    ~ChatViewModel() override;

    ChatPtr chat() const { return m_chat; }
    FolderManager* folderManager() const { return m_folderManager; }
    void setFolderManager(FolderManager* manager) { m_folderManager = manager; }

    QString newMessage() const { return m_newMessage; }
    void setNewMessage(const QString& text);
    bool isLoading() const { return m_isLoading; }
    QString selectedLocalModel() const { return m_selectedLocalModel.value_or(QString()); }
    bool hasSelectedLocalModel() const { return m_selectedLocalModel.has_value(); }
    bool isUsingLocalLLM() const { return m_isUsingLocalLLM; }
    const QList<QImage>& attachedImages() const { return m_attachedImages; }
    bool isProcessingImage() const { return m_isProcessingImage; }
    bool isModelLoading() const { return m_isModelLoading; }
    void setModelLoading(bool loading);
    double modelLoadingProgress() const { return m_modelLoadingProgress; }
    void setModelLoadingProgress(double progress);
    std::optional<QString> modelBeingLoaded() const { return m_modelBeingLoaded; }
    void setModelBeingLoaded(const std::optional<QString>& model);
    QString modelLoadingStatus() const { return m_modelLoadingStatus; }

    void sendMessage();
    // A question is on its way: its model is checked, or its photo written. It stays in the box until the
    // chat has it, and no other is sent meanwhile.
    bool isSending() const { return m_sending.has_value(); }
    // What the question on its way waits for, while it waits: its photo to be written (or an earlier
    // send's), or the check of its model. Nothing once the check is past, though the answer has not started.
    enum class SendWait
    {
        None,
        Photo,
        Model,
    };
    SendWait sendWait() const;
    // The words of the question on its way while they are still in the box, at its front: they are what is
    // sent, so they are not to be changed meanwhile. Empty once the chat holds them.
    QString waitingWords() const;
    void sendMessageWithNotesContext(const QString& text, const QList<QVariantMap>& notes);
    // Opens a non-modal file dialog for one image.
    void showImagePicker(QWidget* parent);
    // What the picker does with the chosen file: decoded on a worker, attached when done (isProcessingImage
    // meanwhile).
    void attachImageFromFile(const QString& path);
    void clearAttachedImages();
    void switchModel(bool useLocalLLM, const std::optional<QString>& modelName);
    // Takes over a selection made elsewhere (announced by "modelSelectionChanged"), without announcing it
    // again.
    void adoptModelSelection(bool useLocalLLM, const QString& modelName);
    // Takes over the local model this chat was given in another window.
    void adoptChatModel(const QString& modelName);
    // Whether the chat names a local model of its own (not the cloud model it may have started on).
    static bool holdsLocalModel(const Chat& chat);
    // Stops this chat's local answer; answers of other chats go on.
    void cancelCurrentTask();

    static QString notesContextText(const QList<QVariantMap>& notes);

Q_SIGNALS:
    void chatChanged();
    void newMessageChanged();
    void isLoadingChanged();
    void selectedLocalModelChanged();
    void isUsingLocalLLMChanged();
    void attachedImagesChanged();
    void isProcessingImageChanged();
    void isModelLoadingChanged();
    void modelLoadingProgressChanged();
    void modelBeingLoadedChanged();
    void modelLoadingStatusChanged();
    void isSendingChanged();
    // sendWait() or waitingWords() changed.
    void sendWaitChanged();
    // A send was refused because the chat's model is not installed (it is back in the box); nothing was
    // fetched.
    void sendRefusedModelMissing(const QString& modelName);
    // A send was not taken for another reason (the chat busy with another message, a turn that could not
    // begin); its words are back in the box.
    void sendNotTaken(ChatSendOutcome outcome);
    // The model picked for this chat is no longer installed (found as the chat opened, or by a send, which
    // was given back); nothing was fetched.
    void modelNotInstalled(const QString& modelName);

private:
    // A send whose photo is encoded on a worker; the sends after it wait for it, so they keep their order.
    struct QueuedSend
    {
        QString text;
        QList<QImage> images;
        std::optional<QList<QVariantMap>> notes;
        QFuture<std::optional<QByteArray>> png;
    };
    void queueSend(const QString& text, const QList<QImage>& images,
                   const std::optional<QList<QVariantMap>>& notes);
    void sendQueued();
    void attachDecoded();
    void attachImage(const QString& path, const QImage& image);
    void dispatch(const QueuedSend& send, const std::optional<QByteArray>& imageData);
    void handOver(const QString& text, const QList<QImage>& images, bool withContext,
                  const QVariantMap& context, const std::optional<QByteArray>& imageData);
    bool beginSending(const QString& text, const QList<QImage>& images);
    // The chat holds the question: it leaves the box.
    void messageStored();
    // The turn is past the check of its model.
    void modelChecked();
    void finishSending();
    // Puts a message this view stored, and no answer was started for, back where the person can send it
    // again.
    void giveBack(const QString& text, const QList<QImage>& images, const std::optional<QUuid>& addedHere);
    // A message its closed view could not take back stays in the chat, above a line saying it was not sent
    // (and, with `missingModel`, why).
    static void keepUnsent(const ChatPtr& chat, LLMType type, const QString& text,
                           const std::optional<QByteArray>& imageData, bool alreadyInChat,
                           const QString& missingModel);
    void afterSend();
    void setUsingLocalLLM(bool local);
    void setSelectedLocalModel(const std::optional<QString>& model);
    void setAttachedImages(const QList<QImage>& images);
    void setModelLoadingStatus(const QString& status);
    void finishSwitch(bool useLocalLLM, const QString& announcedModel);
    void watchChatModel();
    // Takes up the local model the chat's file names, when it differs from the one shown.
    void followChatModel();

    ChatPtr m_chat;
    QMetaObject::Connection m_chatModelWatch;
    QPointer<FolderManager> m_folderManager;
    ChatMessageSender& m_sender;
    LocalModelLoader* m_loader = nullptr;
    QString m_newMessage;
    bool m_isLoading = false;
    std::optional<QString> m_selectedLocalModel;
    bool m_isUsingLocalLLM = false;
    QList<QImage> m_attachedImages;
    QList<QueuedSend> m_queuedSends;
    QFutureWatcher<std::optional<QByteArray>> m_encoding;
    // Photos being decoded, in the order they were chosen.
    struct PendingDecode
    {
        QString path;
        QFuture<QImage> image;
    };
    QList<PendingDecode> m_decodes;
    QFutureWatcher<QImage> m_decoding;
    bool m_tearingDown = false;
    // The question being sent, until its outcome is known.
    struct Sending
    {
        QString text;
        QList<QImage> images;
        bool stored = false;
        bool handedOver = false;
        bool checked = false;
    };
    std::optional<Sending> m_sending;
    // What refused sends gave back to the composer since the last send, at the front of it, in send order.
    QString m_givenBack;
    qsizetype m_givenBackImages = 0;
    bool m_isProcessingImage = false;
    bool m_isModelLoading = false;
    double m_modelLoadingProgress = 0.0;
    std::optional<QString> m_modelBeingLoaded;
    QString m_modelLoadingStatus;
};
