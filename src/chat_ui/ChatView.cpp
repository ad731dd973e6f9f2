#include "chat_ui/ChatView.h"

#include "chat/ChatNotifications.h"
#include "chat/ChatViewModel.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "chat/LocalModelLoader.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/MultilineTextField.h"
#include "llm/ModelNames.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"
#include "ui/ReadingTabOrder.h"
#include "ui/Theme.h"

#include <QAccessible>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>

TALVO_LOGGING_CATEGORY(lcChatView, "ChatView")

ChatView::ChatView(const ChatPtr& chat, const ChatUiContext& context, Placement placement,
                   const std::optional<NoteContextItem>& initialNote, QWidget* parent)
    : QWidget(parent)
    , m_chat(chat)
    , m_context(context)
    , m_placement(placement)
{
    setObjectName(logName() + QLatin1Char('-') + chat->id());
    if (!context.sender)
        qFatal("A chat view was made without a message sender");
    m_viewModel = new ChatViewModel(chat, nullptr, *context.sender, context.modelLoader, this);
    setMinimumSize(320, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    if (placement == Placement::PopOut) {
        // A strip in the text background along the top, between the window's title bar and the messages.
        m_topStrip = new QWidget(this);
        m_topStrip->setObjectName(QStringLiteral("topStrip"));
        m_topStrip->setFixedHeight(10);
        m_topStrip->setBackgroundRole(QPalette::Base);
        m_topStrip->setAutoFillBackground(true);
        layout->addWidget(m_topStrip);
    }

    m_loadingBar = new QWidget(this);
    m_loadingBar->setObjectName(QStringLiteral("modelLoadingProgressBar"));
    auto* barLayout = new QVBoxLayout(m_loadingBar);
    // The narrow views keep the bar off their edges; the main window's runs from edge to edge.
    const int side = placement == Placement::PopOut ? style()->pixelMetric(QStyle::PM_LayoutLeftMargin) : 0;
    barLayout->setContentsMargins(side, 8, side, 4);
    barLayout->setSpacing(4);
    m_progress = new QProgressBar(m_loadingBar);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->setAccessibleName(tr("Model loading progress"));
    barLayout->addWidget(m_progress);
    m_loadingLabel = new QLabel(m_loadingBar);
    m_loadingLabel->setAlignment(Qt::AlignCenter);
    m_loadingLabel->setForegroundRole(QPalette::PlaceholderText);
    barLayout->addWidget(m_loadingLabel);
    m_loadingBar->setAutoFillBackground(true);
    QPalette barPalette = m_loadingBar->palette();
    barPalette.setColor(QPalette::Window, Theme::withAlpha(Theme::secondaryText(palette()), 0.1));
    m_loadingBar->setPalette(barPalette);
    m_loadingBar->hide();
    layout->addWidget(m_loadingBar);

    m_transcript = new ChatTranscriptView(context.scheduler, this);
    layout->addWidget(m_transcript, 1);

    m_modelNotice = new QLabel(this);
    m_modelNotice->setObjectName(QStringLiteral("modelNotice"));
    m_modelNotice->setWordWrap(true);
    m_modelNotice->setTextFormat(Qt::PlainText);
    m_modelNotice->setAlignment(Qt::AlignCenter);
    m_modelNotice->setContentsMargins(16, 8, 16, 0);
    m_modelNotice->setBackgroundRole(QPalette::Base);
    m_modelNotice->setAutoFillBackground(true);
    m_modelNotice->hide();
    layout->addWidget(m_modelNotice);

    m_sendNotice = new QLabel(this);
    m_sendNotice->setObjectName(QStringLiteral("sendNotice"));
    m_sendNotice->setWordWrap(true);
    m_sendNotice->setTextFormat(Qt::PlainText);
    m_sendNotice->setAlignment(Qt::AlignCenter);
    m_sendNotice->setContentsMargins(16, 8, 16, 0);
    m_sendNotice->setBackgroundRole(QPalette::Base);
    m_sendNotice->setAutoFillBackground(true);
    m_sendNotice->hide();
    layout->addWidget(m_sendNotice);

    auto* composerHolder = new QWidget(this);
    composerHolder->setBackgroundRole(QPalette::Base);
    composerHolder->setAutoFillBackground(true);
    auto* composerLayout = new QVBoxLayout(composerHolder);
    m_composerLayout = composerLayout;
    // A pop-out window or a panel beside a note is narrow: its composer keeps closer to the edges.
    m_composerSide = placement == Placement::PopOut ? 16 : 32;
    const int composerEdge = placement == Placement::PopOut ? 10 : 20;
    composerLayout->setContentsMargins(m_composerSide, composerEdge, m_composerSide, composerEdge);
    m_composer = new ChatInputView(context, true, composerHolder);
    m_composer->setModelLoadLeftToCreator(true); // the view model's switch loads the model
    // The box keeps a question until the chat holds it: the view model empties it then.
    m_composer->setOwnerEmptiesBox(true);
    if (initialNote)
        m_composer->toggleNote(*initialNote);
    composerLayout->addWidget(m_composer);
    layout->addWidget(composerHolder);

    connect(m_composer, &ChatInputView::textEdited, m_viewModel, &ChatViewModel::setNewMessage);
    connect(m_composer, &ChatInputView::sendRequested, m_viewModel, &ChatViewModel::sendMessage);
    connect(m_composer, &ChatInputView::sendWithContextRequested, m_viewModel,
            &ChatViewModel::sendMessageWithNotesContext);
    connect(m_composer, &ChatInputView::uploadRequested, this,
            [this] { m_viewModel->showImagePicker(this); });
    connect(m_composer, &ChatInputView::clearImagesRequested, m_viewModel,
            &ChatViewModel::clearAttachedImages);
    connect(m_composer, &ChatInputView::localModelSelected, this, &ChatView::handleLocalModelSelected);

    connect(m_viewModel, &ChatViewModel::newMessageChanged, this,
            [this] { m_composer->setText(m_viewModel->newMessage()); });
    connect(m_viewModel, &ChatViewModel::isUsingLocalLLMChanged, this, &ChatView::syncFromViewModel);
    connect(m_viewModel, &ChatViewModel::selectedLocalModelChanged, this, &ChatView::syncFromViewModel);
    connect(m_viewModel, &ChatViewModel::attachedImagesChanged, this,
            [this] { m_composer->setAttachedImages(m_viewModel->attachedImages()); });
    connect(m_viewModel, &ChatViewModel::isSendingChanged, this,
            [this] { m_composer->setSending(m_viewModel->isSending()); });
    connect(m_viewModel, &ChatViewModel::sendWaitChanged, this, [this] {
        const ChatViewModel::SendWait wait = m_viewModel->sendWait();
        m_composer->setWait(wait == ChatViewModel::SendWait::Photo   ? ChatInputView::Wait::Photo
                            : wait == ChatViewModel::SendWait::Model ? ChatInputView::Wait::Model
                                                                     : ChatInputView::Wait::None);
        m_composer->setWaitingWords(int(m_viewModel->waitingWords().size()));
    });
    connect(m_viewModel, &ChatViewModel::sendRefusedModelMissing, this,
            [this](const QString& model) { showModelNotInstalled(model, true); });
    connect(m_viewModel, &ChatViewModel::sendNotTaken, this, [this](ChatSendOutcome outcome) {
        // Said where the person looks, in the warning colour: the words are back in the box, and why.
        m_sendNotice->setText(
            outcome == ChatSendOutcome::Refused
                ? tr("Not sent: this chat is still answering another message. Send it again "
                     "when that answer is done.")
                : tr("Not sent: the answer could not be started. Send it again."));
        QPalette marked;
        marked.setColor(QPalette::WindowText, Theme::named(Theme::Named::Red, palette()));
        m_sendNotice->setPalette(marked);
        m_sendNotice->show();
        QAccessibleEvent alert(m_sendNotice, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    });
    // The next send starts afresh.
    connect(m_viewModel, &ChatViewModel::isSendingChanged, this, [this] {
        if (m_viewModel->isSending())
            m_sendNotice->hide();
    });
    connect(m_viewModel, &ChatViewModel::isProcessingImageChanged, this,
            [this] { m_composer->setProcessingImage(m_viewModel->isProcessingImage()); });
    connect(m_viewModel, &ChatViewModel::isLoadingChanged, this,
            [this] { m_transcript->setLoading(m_viewModel->isLoading()); });
    connect(m_viewModel, &ChatViewModel::modelNotInstalled, this,
            [this](const QString& model) { showModelNotInstalled(model); });
    // The line follows the installed models while the chat is open: a download in Settings takes it away.
    if (context.models)
        context.models->observeChanges(this, [this] { checkModelNotice(); });
    connect(m_viewModel, &ChatViewModel::selectedLocalModelChanged, this, [this] {
        if (m_modelNotice->property("model").toString() != m_viewModel->selectedLocalModel())
            hideModelNotice();
    });
    connect(m_viewModel, &ChatViewModel::isModelLoadingChanged, this, &ChatView::refreshLoadingBar);
    connect(m_viewModel, &ChatViewModel::modelLoadingProgressChanged, this, &ChatView::refreshLoadingBar);
    connect(m_viewModel, &ChatViewModel::modelBeingLoadedChanged, this, &ChatView::refreshLoadingBar);
    connect(m_transcript, &ChatTranscriptView::tabStopsChanged, this, &ChatView::orderTabStops);
    connect(m_composer, &ChatInputView::tabStopsChanged, this, &ChatView::orderTabStops);
    syncFromViewModel();
    m_transcript->setChat(chat);
    // The model this chat answers with is made ready as the chat opens (last: a loader may answer at once,
    // and the view listens by now). Only loaded: storing it as the
    // default or announcing it would turn every other open chat, and the next chats, to this one's model.
    // And only if it is installed: opening a chat never downloads gigabytes nobody asked for.
    if (m_viewModel->isUsingLocalLLM() && m_viewModel->hasSelectedLocalModel() && context.modelLoader) {
        QPointer<ChatViewModel> model(m_viewModel);
        const QString name = m_viewModel->selectedLocalModel();
        context.modelLoader->loadInstalledModel(
            name, [](const QString&) {},
            [model](double progress) {
                if (model)
                    QMetaObject::invokeMethod(model, [model, progress] {
                        if (model)
                            model->setModelLoadingProgress(progress);
                    });
            },
            [model, name](const Result<bool>& loaded) {
                if (model && loaded && !*loaded)
                    QMetaObject::invokeMethod(model, [model, name] {
                        if (model)
                            Q_EMIT model->modelNotInstalled(name);
                    });
            });
    }
}

void ChatView::orderTabStops()
{
    // Once for all the rows and blocks that changed in one turn of the event loop: a long answer lays out
    // many code blocks at once, and each would otherwise walk the whole view again.
    if (m_tabOrderQueued)
        return;
    m_tabOrderQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_tabOrderQueued = false;
            ReadingTabOrder::apply(this);
        },
        Qt::QueuedConnection);
}

QString ChatView::logName() const
{
    return m_placement == Placement::PopOut ? QStringLiteral("PopOutChatView") : QStringLiteral("ChatView");
}

ChatView::~ChatView()
{
    if (m_visible)
        onDisappear();
    // A send still waiting for its photo is handed over as the view model goes, and may add the message to
    // the chat the transcript follows: that must happen while the transcript is whole, not while QWidget
    // tears the children down.
    delete m_viewModel;
    m_viewModel = nullptr;
}

void ChatView::takeKeyboard()
{
    m_composer->field()->setFocus(Qt::OtherFocusReason);
}

void ChatView::syncFromViewModel()
{
    m_composer->setUsingLocalLLM(m_viewModel->isUsingLocalLLM());
    m_composer->setSelectedModel(m_viewModel->hasSelectedLocalModel()
                                     ? std::optional<QString>(m_viewModel->selectedLocalModel())
                                     : std::nullopt);
}

void ChatView::checkModelNotice()
{
    // An empty list was never read: it says nothing of what is installed.
    const QStringList listed = m_context.models->downloadedModels();
    if (listed.isEmpty() || !m_viewModel->isUsingLocalLLM() || !m_viewModel->hasSelectedLocalModel())
        return;
    const QString model = m_viewModel->selectedLocalModel();
    if (ModelNames::contains(listed, model))
        hideModelNotice();
    else if (!m_modelNotice->isVisibleTo(this) || m_modelNotice->property("model").toString() != model)
        showModelNotInstalled(model);
}

void ChatView::hideModelNotice()
{
    m_modelNotice->hide();
    m_modelNotice->setProperty("refusedSend", false);
    m_context.scheduler.cancel(m_refusalMarkTimer);
    m_refusalMarkTimer = 0;
    m_modelNotice->setPalette(QPalette());
    m_composer->setModelMissing(false);
}

void ChatView::showModelNotInstalled(const QString& model, bool refusedSend)
{
    // A late answer about a model this chat no longer uses.
    if (model != m_viewModel->selectedLocalModel())
        return;
    // Said where the person is about to type, with the two ways on; nothing is fetched until they ask.
    m_modelNotice->setProperty("model", model);
    // Once a send was refused, the line says so until the model changes: Return must be seen to do something.
    const bool refused = refusedSend || m_modelNotice->property("refusedSend").toBool();
    m_modelNotice->setProperty("refusedSend", refused);
    const QString what =
        refused ? tr("Not sent: %1 is not installed:").arg(model) : tr("%1 is not installed:").arg(model);
    const QString ways = tr("choose another model in the model menu, or download it in Settings");
    // Read out as one sentence; shown with the ways on a line of their own, whose last few words wrap
    // together on a narrow column, never one word alone.
    m_modelNotice->setAccessibleName(what + u' ' + ways);
    QString keptTogether = ways;
    qsizetype space = keptTogether.size();
    for (int joined = 0; joined < 3 && (space = keptTogether.lastIndexOf(u' ', space - 1)) > 0; ++joined)
        keptTogether[space] = QChar::Nbsp;
    m_modelNotice->setText(what + u'\n' + keptTogether);
    m_modelNotice->show();
    m_composer->setModelMissing(true);
    if (!refusedSend)
        return;
    // Each refusal marks the line for a moment, in the warning colour, so a second Return is seen too; the
    // words stay in that colour.
    const QColor warning = Theme::named(Theme::Named::Red, palette());
    QPalette marked;
    marked.setColor(QPalette::WindowText, warning);
    marked.setColor(QPalette::Base, Theme::withAlpha(warning, 0.12));
    m_modelNotice->setPalette(marked);
    m_context.scheduler.cancel(m_refusalMarkTimer);
    m_refusalMarkTimer = m_context.scheduler.after(1.5, this, [this, warning] {
        m_refusalMarkTimer = 0;
        QPalette settled;
        settled.setColor(QPalette::WindowText, warning);
        m_modelNotice->setPalette(settled);
    });
    QAccessibleEvent alert(m_modelNotice, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

void ChatView::refreshLoadingBar()
{
    m_loadingBar->setVisible(m_viewModel->isModelLoading());
    m_progress->setValue(int(m_viewModel->modelLoadingProgress() * 1000));
    const std::optional<QString> name = m_viewModel->modelBeingLoaded();
    m_loadingLabel->setVisible(name.has_value());
    if (name)
        m_loadingLabel->setText(tr("Loading model: %1...").arg(*name));
}

void ChatView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_visible)
        onAppear();
}

void ChatView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_visible && !event->spontaneous())
        onDisappear();
}

void ChatView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    QMargins margins = m_composerLayout->contentsMargins();
    const int side = ChatTranscriptView::readingSide(width(), m_composerSide);
    if (margins.left() == side)
        return;
    margins.setLeft(side);
    margins.setRight(side);
    m_composerLayout->setContentsMargins(margins);
}

void ChatView::onAppear()
{
    m_visible = true;
    m_viewModel->setFolderManager(m_context.folderManager);
    // A listed chat's file is read by the transcript on a worker; the first look waits for it.
    m_chat->readMessagesInBackground(this, [this] {
        if (!m_visible)
            return;
        if (m_chat->messages().isEmpty()) {
            if (m_placement == Placement::PopOut)
                Log::console(lcChatView(), QStringLiteral("PopOutChatView: Initial message fetch for chat ") +
                                               m_chat->id());
            m_chat->fetchMessages(true);
        }
        m_messagesLoaded = true;
    });
    // The floating window learns of changes to its chat by notification; only the main window polls.
    if (m_placement == Placement::MainWindow)
        m_checkTimer = m_context.scheduler.every(1.0, this, [this] { checkForMessages(); });
    NotificationCenter& center = m_context.notifications;
    // Every chat view answers it alike, in the main window, the floating window or beside a note: the
    // language-model settings open in the main window, which comes to the front.
    center.observe(QStringLiteral("openLLMSettings"), this, [this](const Notification&) {
        m_context.notifications.post(QStringLiteral("openSettingsTab"),
                                     {{QStringLiteral("object"), QStringLiteral("LLM")}});
    });
    if (m_placement == Placement::PopOut) {
        center.observe(ChatNotifications::chatChanged, this, [this](const Notification& n) {
            if (ChatNotifications::strictString(n.userInfo, QStringLiteral("chatId")) != m_chat->id() ||
                ChatNotifications::strictString(n.userInfo, QStringLiteral("action")) !=
                    QLatin1String("synchronized"))
                return;
            Log::console(
                lcChatView(),
                QStringLiteral("PopOutChatView: Received chat synchronization notification for chat ") +
                    m_chat->id());
            m_chat->refreshMessages(true);
        });
        center.observe(ChatNotifications::chatChanged, this, [this](const Notification& n) {
            if (ChatNotifications::strictString(n.userInfo, QStringLiteral("action")) !=
                    QLatin1String("created") ||
                ChatNotifications::strictString(n.userInfo, QStringLiteral("chatId")) != m_chat->id())
                return;
            Log::console(
                lcChatView(),
                QStringLiteral(
                    "PopOutChatView: Detected creation of this chat, ensuring it's in folder manager"));
            Folder* all = m_context.folderManager ? m_context.folderManager->allFolder() : nullptr;
            if (!all || all->containsChat(m_chat->id()))
                return;
            all->insertChatAtFront(m_chat);
            Log::console(lcChatView(), QStringLiteral("PopOutChatView: Added chat to folder manager"));
        });
    }
    center.observe(ChatNotifications::modelSelectionChanged, this,
                   [this](const Notification& n) { handleModelSelectionChanged(n.userInfo); });
    center.observe(ChatNotifications::messageUpdated, this,
                   [this](const Notification& n) { handleMessageUpdated(n.userInfo); });
}

void ChatView::onDisappear()
{
    m_visible = false;
    m_context.notifications.removeObservers(this);
    m_viewModel->cancelCurrentTask();
    // Images attached in a floating window do not wait there for its next opening.
    if (m_placement == Placement::PopOut)
        m_viewModel->clearAttachedImages();
    m_context.scheduler.cancel(m_checkTimer);
    m_checkTimer = 0;
}

void ChatView::checkForMessages()
{
    if (m_visible && m_messagesLoaded && m_chat->messagesLoaded() && m_chat->messages().isEmpty())
        m_chat->refreshMessages(false);
}

void ChatView::handleModelSelectionChanged(const QVariantMap& info)
{
    const QVariant local = info.value(QStringLiteral("isUsingLocalLLM"));
    const bool usingLocal = local.typeId() == QMetaType::Bool && local.toBool();
    const QString model = ChatNotifications::strictString(info, QStringLiteral("selectedModel"));
    // A view ignores only what it announced itself.
    if (ChatNotifications::strictString(info, QStringLiteral("source")) == logName())
        return;
    // A chat keeps the model it was given: a pick made for another chat, in any window, is not this chat's.
    // A choice that names no chat is the default, which only a chat without a model of its own follows.
    bool namesChat = false;
    const QString chatId = ChatNotifications::strictString(info, QStringLiteral("chatId"), &namesChat);
    if (namesChat) {
        if (chatId != m_chat->id())
            return;
        if (usingLocal && !model.isEmpty()) {
            m_viewModel->adoptChatModel(model);
            return;
        }
    } else if (ChatViewModel::holdsLocalModel(*m_viewModel->chat())) {
        return;
    }
    m_viewModel->adoptModelSelection(usingLocal, model);
}

void ChatView::handleMessageUpdated(const QVariantMap& info)
{
    if (ChatNotifications::strictString(info, QStringLiteral("chatId")) != m_chat->id())
        return;
    bool hasAction = false;
    const QString action = ChatNotifications::strictString(info, QStringLiteral("action"), &hasAction);
    if (!hasAction)
        return;
    const QUuid id = QUuid::fromString(ChatNotifications::strictString(info, QStringLiteral("messageId")));
    if (id.isNull())
        return;
    if (m_placement == Placement::PopOut)
        Log::console(
            lcChatView(),
            QStringLiteral("PopOutChatView: Received message update notification for chat %1, message %2, "
                           "action %3")
                .arg(m_chat->id(), ChatNotifications::strictString(info, QStringLiteral("messageId")),
                     action));
    if (action == QLatin1String("messageUpdated")) {
        bool hasContent = false;
        const QString content =
            ChatNotifications::strictString(info, QStringLiteral("messageContent"), &hasContent);
        const QVariant index = info.value(QStringLiteral("messageIndex"));
        if (!hasContent || index.typeId() != QMetaType::Int) {
            m_chat->refreshMessages(true);
            return;
        }
        const int i = index.toInt();
        if (i < 0 || i >= m_chat->messages().size() || m_chat->messages().at(i).id != id)
            return;
        QPointer<ChatView> self(this);
        m_context.scheduler.after(0, this, [self, i, id, content] {
            if (self)
                self->applyMessageUpdate(i, id, content);
        });
    } else if (action == QLatin1String("messageAdded")) {
        m_chat->refreshMessages(true);
    }
}

bool ChatView::applyMessageUpdate(int index, const QUuid& messageId, const QString& content)
{
    if (index < 0 || index >= m_chat->messages().size() || m_chat->messages().at(index).id != messageId) {
        Log::console(
            lcChatView(),
            QStringLiteral("%1: Index %2 no longer valid or message ID changed").arg(logName()).arg(index));
        return false;
    }
    Message message = m_chat->messages().at(index);
    message.content = content;
    message.createdAt = m_context.scheduler.now();
    message.isVisible = true;
    m_chat->replaceMessage(index, message);
    return true;
}

void ChatView::handleLocalModelSelected(const std::optional<QString>& model)
{
    // The model in use picked again (Return at once on the picker's current row) changes nothing: no
    // "Switching to" line, no second load.
    if (model && m_viewModel->isUsingLocalLLM() && m_viewModel->hasSelectedLocalModel() &&
        m_viewModel->selectedLocalModel() == *model)
        return;
    m_viewModel->switchModel(model.has_value(), model);
}
