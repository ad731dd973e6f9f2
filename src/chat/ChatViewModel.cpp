#include "chat/ChatViewModel.h"

#include "chat/ChatMessageSender.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatService.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "chat/LocalModelLoader.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImageReader>
#include <QtConcurrent>

TALVO_LOGGING_CATEGORY(lcChatViewModel, "ChatViewModel")

namespace {

void log(const QString& line)
{
    Log::console(lcChatViewModel(), line);
}

// A report from the model loader or the sender, which may come on another thread: handed to the view model on
// its own thread, on a later turn, and dropped if the view model has gone by then.
template <typename Value>
std::function<void(Value)> laterOn(ChatViewModel* model, void (ChatViewModel::*apply)(Value))
{
    QPointer<ChatViewModel> self(model);
    return [self, apply](Value value) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, apply, kept = std::decay_t<Value>(value)] {
                if (self)
                    (self.data()->*apply)(kept);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

ChatViewModel::ChatViewModel(const ChatPtr& chat, FolderManager* folderManager, ChatMessageSender& sender,
                             LocalModelLoader* modelLoader, QObject* parent)
    : QObject(parent)
    , m_chat(chat)
    , m_folderManager(folderManager)
    , m_sender(sender)
    , m_loader(modelLoader)
{
    const UserDefaults& defaults = UserDefaults::shared();
    const bool heldLocally = holdsLocalModel(*chat);
    if (heldLocally)
        m_selectedLocalModel = chat->modelName();
    else
        m_selectedLocalModel = defaults.has(DefaultsKeys::defaultLocalLLMModel)
                                   ? defaults.get(DefaultsKeys::defaultLocalLLMModel)
                                   : QStringLiteral("llama3");
    // A chat held with a local model goes on with it, whatever new chats start on.
    m_isUsingLocalLLM = defaults.get(DefaultsKeys::localLLMEnabled) &&
                        (heldLocally || defaults.get(DefaultsKeys::preferLocalLLM));
    watchChatModel();
    connect(&m_encoding, &QFutureWatcherBase::finished, this, &ChatViewModel::sendQueued);
    connect(&m_decoding, &QFutureWatcherBase::finished, this, &ChatViewModel::attachDecoded);
    // Showing a chat writes nothing: a new chat got its file when it was made, and what the person changes
    // is saved as it happens.
    if (m_folderManager)
        m_chat->refreshMessages(true);
}

void ChatViewModel::watchChatModel()
{
    disconnect(m_chatModelWatch);
    // A chat listed at start shows the model its list entry names until its file is read; the file's is the
    // chat's own, however late it comes.
    m_chatModelWatch = connect(m_chat.get(), &Chat::modelNameChanged, this, &ChatViewModel::followChatModel);
}

void ChatViewModel::followChatModel()
{
    if (!holdsLocalModel(*m_chat) || m_selectedLocalModel == m_chat->modelName())
        return;
    const QString name = m_chat->modelName();
    log(QStringLiteral("Chat %1 holds model %2").arg(m_chat->id(), name));
    setUsingLocalLLM(UserDefaults::shared().get(DefaultsKeys::localLLMEnabled));
    setSelectedLocalModel(name);
    if (!m_isUsingLocalLLM || !m_loader)
        return;
    // Made ready as the chat opens, and only if it is installed.
    QPointer<ChatViewModel> self(this);
    m_loader->loadInstalledModel(
        name, [](const QString&) {}, laterOn(this, &ChatViewModel::setModelLoadingProgress),
        [self, name](const Result<bool>& loaded) {
            if (self && loaded && !*loaded)
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, name] {
                        if (self && self->selectedLocalModel() == name)
                            Q_EMIT self->modelNotInstalled(name);
                    },
                    Qt::QueuedConnection);
        });
}

bool ChatViewModel::holdsLocalModel(const Chat& chat)
{
    // A chat started on the cloud model carries that model's name, which no local model answers to: the
    // composer would offer to message "gpt-4o" while the local default is what runs.
    return !chat.modelName().isEmpty() &&
           chat.modelName() != UserDefaults::shared().get(DefaultsKeys::defaultCloudModel);
}

void ChatViewModel::setNewMessage(const QString& text)
{
    if (m_newMessage == text)
        return;
    m_newMessage = text;
    Q_EMIT newMessageChanged();
}

void ChatViewModel::setUsingLocalLLM(bool local)
{
    if (m_isUsingLocalLLM == local)
        return;
    m_isUsingLocalLLM = local;
    Q_EMIT isUsingLocalLLMChanged();
}

void ChatViewModel::setSelectedLocalModel(const std::optional<QString>& model)
{
    if (m_selectedLocalModel == model)
        return;
    m_selectedLocalModel = model;
    Q_EMIT selectedLocalModelChanged();
}

void ChatViewModel::setAttachedImages(const QList<QImage>& images)
{
    if (images.isEmpty() && m_attachedImages.isEmpty())
        return;
    m_attachedImages = images;
    Q_EMIT attachedImagesChanged();
}

void ChatViewModel::setModelLoading(bool loading)
{
    log(QStringLiteral("🔄 isModelLoading changed to: ") +
        (loading ? QStringLiteral("true") : QStringLiteral("false")));
    if (m_isModelLoading == loading)
        return;
    m_isModelLoading = loading;
    Q_EMIT isModelLoadingChanged();
}

void ChatViewModel::setModelLoadingProgress(double progress)
{
    QString value = QString::number(progress, 'g', 15);
    if (!value.contains(u'.') && !value.contains(u'e'))
        value += QStringLiteral(".0");
    log(QStringLiteral("🔄 modelLoadingProgress changed to: ") + value);
    if (qFuzzyCompare(m_modelLoadingProgress + 1.0, progress + 1.0))
        return;
    m_modelLoadingProgress = progress;
    Q_EMIT modelLoadingProgressChanged();
}

void ChatViewModel::setModelBeingLoaded(const std::optional<QString>& model)
{
    log(QStringLiteral("🔄 modelBeingLoaded changed to: ") + model.value_or(QStringLiteral("nil")));
    if (m_modelBeingLoaded == model)
        return;
    m_modelBeingLoaded = model;
    Q_EMIT modelBeingLoadedChanged();
}

void ChatViewModel::setModelLoadingStatus(const QString& status)
{
    if (m_modelLoadingStatus == status)
        return;
    m_modelLoadingStatus = status;
    Q_EMIT modelLoadingStatusChanged();
}

void ChatViewModel::sendMessage()
{
    if (m_newMessage.isEmpty() && m_attachedImages.isEmpty())
        return;
    // The question stays in the box, with its photos, until the chat has it: a check of the model that
    // refuses it leaves it there, and a view closed meanwhile does not take it along.
    const QString text = m_newMessage;
    const QList<QImage> images = m_attachedImages;
    if (!beginSending(text, images))
        return;
    queueSend(text, images, std::nullopt);
}

void ChatViewModel::sendMessageWithNotesContext(const QString& text, const QList<QVariantMap>& notes)
{
    if (text.isEmpty() && m_attachedImages.isEmpty())
        return;
    const QList<QImage> images = m_attachedImages;
    if (!beginSending(text, images))
        return;
    queueSend(text, images, notes);
}

bool ChatViewModel::beginSending(const QString& text, const QList<QImage>& images)
{
    // One question at a time: the one being sent is still in the box, and would go twice.
    if (m_sending)
        return false;
    m_sending = Sending{text, images};
    Q_EMIT isSendingChanged();
    Q_EMIT sendWaitChanged();
    return true;
}

ChatViewModel::SendWait ChatViewModel::sendWait() const
{
    if (!m_sending || m_sending->checked)
        return SendWait::None;
    return m_sending->handedOver ? SendWait::Model : SendWait::Photo;
}

QString ChatViewModel::waitingWords() const
{
    if (!m_sending || m_sending->stored || !m_newMessage.startsWith(m_sending->text))
        return {};
    return m_sending->text;
}

void ChatViewModel::modelChecked()
{
    if (!m_sending || m_sending->checked)
        return;
    m_sending->checked = true;
    Q_EMIT sendWaitChanged();
}

void ChatViewModel::messageStored()
{
    if (!m_sending || m_sending->stored)
        return;
    m_sending->stored = true;
    // The box is free again before it changes: its words were the question's until now.
    Q_EMIT sendWaitChanged();
    // What the chat now holds leaves the box; what was typed after it meanwhile stays. A question changed
    // meanwhile (the box was emptied by another window) stays whole: nothing is lost.
    if (m_newMessage.startsWith(m_sending->text)) {
        QString rest = m_newMessage.mid(m_sending->text.size());
        if (rest.startsWith(u'\n'))
            rest.remove(0, 1);
        setNewMessage(rest);
    }
    if (m_attachedImages.mid(0, m_sending->images.size()) == m_sending->images)
        setAttachedImages(m_attachedImages.mid(m_sending->images.size()));
}

void ChatViewModel::finishSending()
{
    if (!m_sending)
        return;
    m_sending.reset();
    Q_EMIT isSendingChanged();
    Q_EMIT sendWaitChanged();
}

void ChatViewModel::queueSend(const QString& text, const QList<QImage>& images,
                              const std::optional<QList<QVariantMap>>& notes)
{
    m_givenBack.clear();
    m_givenBackImages = 0;
    if (images.isEmpty() && m_queuedSends.isEmpty()) {
        dispatch({text, images, notes, {}}, std::nullopt);
        return;
    }
    QueuedSend send{text, images, notes, {}};
    // A photo is megabytes of PNG to write: a worker does it, and the screen goes on answering.
    if (!images.isEmpty())
        send.png = QtConcurrent::run([image = images.first()]() -> std::optional<QByteArray> {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG") || bytes.isEmpty())
                return std::nullopt;
            return bytes;
        });
    m_queuedSends.append(send);
    if (m_queuedSends.size() == 1)
        m_encoding.setFuture(send.png);
}

void ChatViewModel::sendQueued()
{
    while (!m_queuedSends.isEmpty()) {
        const QueuedSend& next = m_queuedSends.first();
        if (next.png.isValid() && !next.png.isFinished()) {
            m_encoding.setFuture(next.png);
            return;
        }
        const QueuedSend send = m_queuedSends.takeFirst();
        dispatch(send, send.png.isValid() ? send.png.result() : std::nullopt);
    }
}

ChatViewModel::~ChatViewModel()
{
    // The view closes (another chat chosen, the program quits) while a photo is encoded: what was sent is
    // still handed over; what the chat does not take stays in the chat, not in a composer that is going.
    blockSignals(true);
    m_tearingDown = true;
    m_encoding.disconnect();
    // A photo still being decoded is the worker's alone; nothing waits for it.
    m_decoding.disconnect();
    for (const QueuedSend& send : std::as_const(m_queuedSends))
        dispatch(send, send.png.isValid() ? send.png.result() : std::nullopt);
    m_queuedSends.clear();
}

void ChatViewModel::dispatch(const QueuedSend& send, const std::optional<QByteArray>& imageData)
{
    if (!send.notes) {
        handOver(send.text, send.images, false, {}, imageData);
        return;
    }
    Message message =
        Message::make(m_chat->id(), QStringLiteral("user"), send.text,
                      m_isUsingLocalLLM ? LLMType::Local : LLMType::Cloud, Scheduler::shared().now());
    message.imageData = imageData;
    m_chat->addMessage(message);
    messageStored();
    const QVariantMap context{{QStringLiteral("userMessageId"), message.id.toString(QUuid::WithoutBraces)},
                              {QStringLiteral("contextMessage"), notesContextText(*send.notes)}};
    handOver(send.text, send.images, true, context, imageData);
}

void ChatViewModel::handOver(const QString& text, const QList<QImage>& images, bool withContext,
                             const QVariantMap& context, const std::optional<QByteArray>& imageData)
{
    if (m_sending && !m_sending->handedOver) {
        m_sending->handedOver = true;
        Q_EMIT sendWaitChanged();
    }
    ChatSendRequest request;
    request.content = text;
    request.chat = m_chat;
    request.useLocalLLM = m_isUsingLocalLLM;
    request.modelName = m_selectedLocalModel;
    request.imageData = imageData;
    request.refuseWhenModelMissing = true;
    QPointer<ChatViewModel> self(this);
    request.onProgress = laterOn(this, &ChatViewModel::setModelLoadingProgress);
    if (withContext)
        request.context = context;
    // The send with notes context adds the person's message itself, before the service takes the turn.
    std::optional<QUuid> addedHere;
    if (withContext)
        addedHere = QUuid::fromString(context.value(QStringLiteral("userMessageId")).toString());
    auto stored = std::make_shared<bool>(addedHere.has_value());
    request.onModelChecked = [self] {
        if (self)
            self->modelChecked();
    };
    request.onUserMessageStored = [self, stored] {
        *stored = true;
        if (self) {
            self->modelChecked();
            self->messageStored();
        }
    };
    const QString model = request.modelName.value_or(QString());
    const ChatPtr chat = m_chat;
    const LLMType type = m_isUsingLocalLLM ? LLMType::Local : LLMType::Cloud;
    m_sender.send(request, [self, chat, type, text, images, addedHere, stored, imageData,
                            model](ChatSendOutcome outcome) {
        // A notice keeps the message in the chat above it: sending it again would store it twice.
        const bool kept = outcome == ChatSendOutcome::Started || outcome == ChatSendOutcome::Notice;
        const bool modelMissing = outcome == ChatSendOutcome::ModelNotInstalled;
        if (!self || self->m_tearingDown) {
            // Its view has closed: what the chat did not take is kept there, where the person sees it was
            // not answered and can send it again.
            if (!kept)
                keepUnsent(chat, type, text, imageData, *stored, modelMissing ? model : QString());
            return;
        }
        if (kept)
            self->messageStored();
        // Only a message this view stored itself is taken back out of the chat; one the service stored
        // stays there.
        else if (addedHere)
            self->giveBack(text, images, addedHere);
        self->finishSending();
        // The ways out are shown again: another model, or the download in Settings.
        if (modelMissing) {
            Q_EMIT self->modelNotInstalled(model);
            Q_EMIT self->sendRefusedModelMissing(model);
        } else if (!kept) {
            Q_EMIT self->sendNotTaken(outcome);
        }
        self->afterSend();
    });
}

void ChatViewModel::keepUnsent(const ChatPtr& chat, LLMType type, const QString& text,
                               const std::optional<QByteArray>& imageData, bool alreadyInChat,
                               const QString& missingModel)
{
    if (!alreadyInChat) {
        Message message =
            Message::make(chat->id(), QStringLiteral("user"), text, type, Scheduler::shared().now());
        message.imageData = imageData;
        chat->addMessage(message);
    }
    const QString why =
        !missingModel.isEmpty()
            ? QStringLiteral("⚠️ The message above was not sent: %1 is not installed. Choose another "
                             "model, or download it in Settings, and send it again.")
                  .arg(missingModel)
            : QStringLiteral("⚠️ The message above was not sent: this chat was still answering another "
                             "one. Send it again when that answer is done.");
    chat->addMessage(Message::make(chat->id(), QStringLiteral("system"), why, type,
                                   Scheduler::shared().now().addMSecs(1)));
    // Written now: the view that would have saved it later is gone.
    ChatStorage::saveChatLater(*chat);
}

void ChatViewModel::giveBack(const QString& text, const QList<QImage>& images,
                             const std::optional<QUuid>& addedHere)
{
    // No answer was started for the message (busy chat, a turn that could not begin): it goes back to the
    // composer only, not also into the chat, unanswered.
    if (addedHere && m_chat->removeMessage(*addedHere))
        m_chat->ensureSaved();
    // Whatever was typed meanwhile stays, after the message given back (and after those given back before
    // it, so that they keep the order they were sent in); the photos join those attached.
    const auto joined = [](const QString& first, const QString& second) -> QString {
        if (first.isEmpty())
            return second;
        if (second.isEmpty())
            return first;
        return first + QLatin1Char('\n') + second;
    };
    QString typed = m_newMessage;
    QString earlier;
    if (!m_givenBack.isEmpty() && typed.startsWith(m_givenBack)) {
        earlier = m_givenBack;
        typed = typed.mid(earlier.size());
        if (typed.startsWith(u'\n'))
            typed.remove(0, 1);
    }
    m_givenBack = joined(earlier, text);
    setNewMessage(joined(m_givenBack, typed));
    QList<QImage> attached = m_attachedImages;
    const qsizetype at = std::min(m_givenBackImages, attached.size());
    for (qsizetype i = 0; i < images.size(); ++i)
        attached.insert(at + i, images.at(i));
    m_givenBackImages = at + images.size();
    setAttachedImages(attached);
}

void ChatViewModel::afterSend()
{
    if (!m_folderManager)
        return;
    const ChatPtr chat = m_chat;
    Scheduler::shared().after(0.5, this, [this, chat] {
        if (!m_folderManager)
            return;
        m_folderManager->synchronizeChat(chat);
        m_folderManager->selectChat(chat);
        ChatNotifications::postChatChanged(chat->id(), chat->name(), QStringLiteral("updated"),
                                           QStringLiteral("ChatViewModel"));
    });
}

QString ChatViewModel::notesContextText(const QList<QVariantMap>& notes)
{
    QString text = QStringLiteral("I'm providing the following notes as context. Please consider this "
                                  "information when responding.\n\n");
    int number = 0;
    for (const QVariantMap& note : notes) {
        ++number;
        bool hasTitle = false;
        QString title = ChatNotifications::strictString(note, QStringLiteral("title"), &hasTitle);
        if (!hasTitle)
            title = QStringLiteral("Untitled Note");
        const QString content = ChatNotifications::strictString(note, QStringLiteral("content"));
        bool hasType = false;
        QString type = ChatNotifications::strictString(note, QStringLiteral("type"), &hasType);
        if (!hasType)
            type = QStringLiteral("note");
        text += QStringLiteral("--- NOTE %1: %2 (Type: %3) ---\n").arg(number).arg(title, type);
        text += content + QStringLiteral("\n\n");
        if (type == QLatin1String("meeting")) {
            const QString transcript = ChatNotifications::strictString(note, QStringLiteral("transcript"));
            if (!transcript.isEmpty())
                text += QStringLiteral("MEETING TRANSCRIPT:\n") + transcript + QStringLiteral("\n\n");
            const QString summary = ChatNotifications::strictString(note, QStringLiteral("summary"));
            if (!summary.isEmpty())
                text += QStringLiteral("MEETING SUMMARY:\n") + summary + QStringLiteral("\n\n");
            const QVariant attendees = note.value(QStringLiteral("attendees"));
            if (attendees.typeId() == QMetaType::QStringList && !attendees.toStringList().isEmpty())
                text += QStringLiteral("ATTENDEES: ") + attendees.toStringList().join(QStringLiteral(", ")) +
                        QStringLiteral("\n\n");
        }
        text += QStringLiteral("--- END NOTE %1 ---\n\n").arg(number);
    }
    return text;
}

void ChatViewModel::showImagePicker(QWidget* parent)
{
    auto* dialog = new QFileDialog(parent, tr("Select an Image to Upload"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setLabelText(QFileDialog::Accept, tr("Select Image"));
    // HEIC has no reader on this platform; WebP comes with the image format plugins.
    dialog->setNameFilter(tr("Images (*.png *.jpg *.jpeg *.webp)"));
    QPointer<ChatViewModel> self(this);
    connect(dialog, &QFileDialog::fileSelected, this, [self](const QString& path) {
        if (self)
            self->attachImageFromFile(path);
    });
    dialog->open();
}

void ChatViewModel::attachImageFromFile(const QString& path)
{
    if (!m_isProcessingImage) {
        m_isProcessingImage = true;
        Q_EMIT isProcessingImageChanged();
    }
    // A phone's photo takes a moment to decode: a worker does it, and the screen goes on answering. Photos
    // chosen one after another are attached in the order they were chosen.
    m_decodes.append({path, QtConcurrent::run([path] {
                          QImageReader reader(path);
                          return reader.read();
                      })});
    if (m_decodes.size() == 1)
        m_decoding.setFuture(m_decodes.first().image);
}

void ChatViewModel::attachDecoded()
{
    while (!m_decodes.isEmpty()) {
        if (!m_decodes.first().image.isFinished()) {
            m_decoding.setFuture(m_decodes.first().image);
            return;
        }
        const PendingDecode decoded = m_decodes.takeFirst();
        attachImage(decoded.path, decoded.image.result());
    }
    m_isProcessingImage = false;
    Q_EMIT isProcessingImageChanged();
}

void ChatViewModel::attachImage(const QString& path, const QImage& image)
{
    if (image.isNull()) {
        log(QStringLiteral("Failed to load image from: ") + path);
        return;
    }
    QList<QImage> images = m_attachedImages;
    images.append(image);
    setAttachedImages(images);
    if (m_isUsingLocalLLM && m_selectedLocalModel &&
        !ChatService::modelSupportsImages(*m_selectedLocalModel)) {
        Message warning =
            Message::make(m_chat->id(), QStringLiteral("system"),
                          QStringLiteral("⚠️ The current model (%1) doesn't support images. "
                                         "Please switch to a vision model like llava, "
                                         "llama3.2-vision, or minicpm-v.")
                              .arg(*m_selectedLocalModel),
                          LLMType::Local, Scheduler::shared().now());
        m_chat->addMessage(warning);
        m_chat->ensureSaved();
    }
}

void ChatViewModel::clearAttachedImages()
{
    QPointer<ChatViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->setAttachedImages({});
        },
        Qt::QueuedConnection);
}

void ChatViewModel::adoptModelSelection(bool useLocalLLM, const QString& modelName)
{
    setUsingLocalLLM(useLocalLLM);
    setSelectedLocalModel(modelName);
}

void ChatViewModel::adoptChatModel(const QString& modelName)
{
    // Another window's copy of this chat was given the model and saved it; this copy must not save the old
    // one over it.
    m_chat->setModelName(modelName);
    adoptModelSelection(true, modelName);
}

void ChatViewModel::switchModel(bool useLocalLLM, const std::optional<QString>& modelName)
{
    log(QStringLiteral("Switching model - useLocalLLM: %1, modelName: %2")
            .arg(useLocalLLM ? QStringLiteral("true") : QStringLiteral("false"),
                 modelName.value_or(QStringLiteral("nil"))));
    setUsingLocalLLM(useLocalLLM);
    if (useLocalLLM && modelName) {
        setSelectedLocalModel(modelName);
        // The chat keeps the model it was given, in its file: opened again, it answers with it. The default
        // for new chats is Settings' to change.
        m_chat->setModelName(*modelName);
    }

    QString model;
    QString announced;
    if (useLocalLLM) {
        model = modelName ? *modelName : m_selectedLocalModel.value_or(QStringLiteral("llama3"));
        announced = modelName ? *modelName : m_selectedLocalModel.value_or(QString());
    } else {
        model = !m_chat->modelName().isEmpty() ? m_chat->modelName()
                                               : UserDefaults::shared().get(DefaultsKeys::defaultCloudModel);
        announced = model;
    }
    Message notice =
        Message::make(m_chat->id(), QStringLiteral("system"),
                      QStringLiteral("Switching to %1 model: %2")
                          .arg(useLocalLLM ? QStringLiteral("Local") : QStringLiteral("Cloud"), model),
                      useLocalLLM ? LLMType::Local : LLMType::Cloud, Scheduler::shared().now());
    m_chat->addMessage(notice);

    QPointer<ChatViewModel> self(this);
    if (useLocalLLM && modelName && m_loader) {
        // Only made ready: a model the list offers is installed, and one that went meanwhile is not
        // fetched unasked.
        m_loader->loadInstalledModel(*modelName, laterOn(this, &ChatViewModel::setModelLoadingStatus),
                                     laterOn(this, &ChatViewModel::setModelLoadingProgress),
                                     [self, name = *modelName](const Result<bool>& loaded) {
                                         if (self && loaded && !*loaded)
                                             QMetaObject::invokeMethod(
                                                 self.data(),
                                                 [self, name] {
                                                     if (self)
                                                         Q_EMIT self->modelNotInstalled(name);
                                                 },
                                                 Qt::QueuedConnection);
                                     });
    }
    if (!useLocalLLM && m_chat->modelName() != model && m_folderManager) {
        m_folderManager->convertChatToNewModel(
            m_chat, model, [self, useLocalLLM, announced](Result<ChatPtr> converted) {
                if (!self)
                    return;
                if (converted) {
                    self->m_chat = *converted;
                    self->watchChatModel();
                    Q_EMIT self->chatChanged();
                    self->m_chat->refreshMessages(true);
                } else {
                    log(QStringLiteral("Error converting chat model: ") + converted.error().message);
                }
                self->finishSwitch(useLocalLLM, announced);
            });
        return;
    }
    finishSwitch(useLocalLLM, announced);
}

void ChatViewModel::finishSwitch(bool useLocalLLM, const QString& announcedModel)
{
    m_chat->ensureSaved();
    // Named for its chat: only that chat's views (in any window) take it up.
    NotificationCenter::defaultCenter().post(ChatNotifications::modelSelectionChanged,
                                             {{QStringLiteral("isUsingLocalLLM"), useLocalLLM},
                                              {QStringLiteral("selectedModel"), announcedModel},
                                              {QStringLiteral("source"), QStringLiteral("ChatViewModel")},
                                              {QStringLiteral("chatId"), m_chat->id()}},
                                             this);
}

void ChatViewModel::cancelCurrentTask()
{
    log(QStringLiteral("Cancelled current chat task"));
    if (m_isUsingLocalLLM)
        m_sender.cancelLocalAnswer(m_chat->id());
    QPointer<ChatViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            if (self->m_isLoading) {
                self->m_isLoading = false;
                Q_EMIT self->isLoadingChanged();
            }
            if (!self->m_attachedImages.isEmpty())
                self->clearAttachedImages();
            self->setModelLoadingProgress(0.0);
            self->setModelLoading(false);
            self->setModelBeingLoaded(std::nullopt);
        },
        Qt::QueuedConnection);
}
