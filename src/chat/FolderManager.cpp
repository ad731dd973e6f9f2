#include "chat/FolderManager.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatFileWriter.h"
#include "chat/ChatNotifications.h"
#include "chat/ChatStorage.h"
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QtConcurrent>

#include <algorithm>

TALVO_LOGGING_CATEGORY(lcFolderManager, "FolderManager")

namespace {

void log(const QString& line)
{
    Log::console(lcFolderManager(), line);
}

} // namespace

FolderManager::FolderManager(QObject* parent)
    : QObject(parent)
    , m_allFolder(new Folder(QStringLiteral("All"), this))
{
    // The listing, and the check that follows it with a helper.
    m_readers.setMaxThreadCount(2);
    m_synchronizers.setMaxThreadCount(1);
    m_folders.append(m_allFolder);
    auto& center = NotificationCenter::defaultCenter();
    center.observe(ChatNotifications::userDidLogout, this, [this](const Notification&) { clearAllData(); });
    // Signing in again brings the stored chats back; they are not tied to an account.
    center.observe(ChatNotifications::authenticationCompleted, this,
                   [this](const Notification&) { reloadAfterSignIn(); });
    m_chatLoader = std::make_unique<ContentLoader<ChatPtr>>(
        [this](int offset, int count) -> Result<QList<ChatPtr>> { return m_storedChats.page(offset, count); },
        [this](const QList<ChatPtr>& loaded) { onItemsLoaded(loaded); },
        [this](bool loading) { setLoading(loading); }, [](const ChatPtr& chat) { return chat->id(); });
}

FolderManager::~FolderManager()
{
    m_stopLoading.request_stop();
    // At quit: a save still waiting on its chat's short timer (a rename, a removed message) would go with
    // the chat; it is handed to the writer now, and written before the manager is gone. A save that failed
    // earlier gets its last try here too, while the program is still whole.
    QList<ChatPtr> chats = m_allFolder->chats() + m_storedChats.madeChats();
    chats << m_selectedChat << m_poppedOutChat;
    for (const ChatPtr& chat : std::as_const(chats)) {
        if (chat)
            chat->flushPendingSave();
    }
    ChatFileWriter::shared().retryFailed();
}

void FolderManager::setSelectedChat(const ChatPtr& chat)
{
    if (m_selectedChat == chat)
        return;
    m_selectedChat = chat;
    Q_EMIT selectedChatChanged();
}

void FolderManager::setPoppedOutChat(const ChatPtr& chat)
{
    if (m_poppedOutChat == chat)
        return;
    m_poppedOutChat = chat;
    Q_EMIT poppedOutChatChanged();
}

void FolderManager::setLoading(bool loading)
{
    if (m_isLoading == loading)
        return;
    m_isLoading = loading;
    Q_EMIT isLoadingChanged();
}

void FolderManager::start()
{
    if (m_loadingStored)
        return;
    m_loadingStored = true;
    m_storedChatsPending = true;
    // Thousands of files: list them off the main thread, from the index when there is one. The chats are
    // made when the list shows them, and their messages read when one is opened.
    struct Listed
    {
        Result<ChatListing> listing;
        // Taken from the index without looking at the files: they are checked next.
        bool fromIndex = false;
    };
    auto* watcher = new QFutureWatcher<Listed>(this);
    // A chat stored without a creation time counts as made now, in the order and in the list alike.
    const QDateTime now = Scheduler::shared().now();
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, now] {
        Listed listed = watcher->future().takeResult();
        watcher->deleteLater();
        m_loadingStored = false;
        if (!listed.listing)
            log(QStringLiteral("Error loading local chats: ") + listed.listing.error().message);
        else
            addListedChats(std::move(listed.listing->chats), now);
        m_chatLoader->loadInitialContent();
        m_storedChatsPending = false;
        Q_EMIT localChatsLoaded();
        if (listed.listing && listed.fromIndex)
            checkListedChats();
        else
            Q_EMIT storedChatsChecked();
    });
    watcher->setFuture(QtConcurrent::run(&m_readers, [now, stop = m_stopLoading.get_token()] {
        Listed listed;
        if (std::optional<ChatListing> indexed = ChatStorage::listIndexedChats()) {
            listed.listing = std::move(*indexed);
            listed.fromIndex = true;
        } else {
            // No index yet, or one that cannot be used: every file is read, on all the cores there are.
            listed.listing = ChatStorage::listChatFiles(stop);
        }
        if (listed.listing)
            ChatListing::sortNewestFirst(listed.listing->chats, now);
        return listed;
    }));
}

void FolderManager::addListedChats(QList<ChatSummary> listed, const QDateTime& now)
{
    const QString folder = ChatStorage::chatsDirectory().value_or(QString());
    // At start nothing is known yet, and a listing holds one chat per id.
    if (m_storedChats.isEmpty() && m_allFolder->chats().isEmpty()) {
        log(QStringLiteral("Loading %1 new local chats").arg(listed.size()));
        m_storedChats.add(std::move(listed), now, folder);
        Q_EMIT changed();
        return;
    }
    // Two files with one id would give two objects for one conversation: the first one read wins.
    QSet<QString> known = m_storedChats.ids();
    for (const ChatPtr& chat : m_allFolder->chats())
        known.insert(chat->id());
    QList<ChatSummary> fresh;
    for (const ChatSummary& summary : listed) {
        if (!known.contains(summary.id))
            fresh.append(summary);
    }
    log(QStringLiteral("Loading %1 new local chats").arg(fresh.size()));
    m_storedChats.add(std::move(fresh), now, folder);
    Q_EMIT changed();
}

void FolderManager::checkListedChats()
{
    auto* watcher = new QFutureWatcher<Result<ChatListing>>(this);
    const int signOuts = m_signOuts;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, signOuts] {
        const Result<ChatListing> checked = watcher->future().takeResult();
        watcher->deleteLater();
        // Signed out meanwhile: the chats it would check are no longer listed.
        if (signOuts != m_signOuts)
            return;
        if (checked)
            applyCheckedChats(checked->chats);
        else
            log(QStringLiteral("Error loading local chats: ") + checked.error().message);
        Q_EMIT storedChatsChecked();
    });
    // One look at each file and a read of those that changed, which also brings the index up to date. The
    // list is on screen already, so this takes a thread or two of its own rather than every core.
    QThreadPool* readers = &m_readers;
    watcher->setFuture(QtConcurrent::run(readers, [readers, stop = m_stopLoading.get_token()] {
        return ChatStorage::listChatFiles(stop, readers);
    }));
}

void FolderManager::applyCheckedChats(QList<ChatSummary> inFiles)
{
    // A chat deleted after the check looked at the folder is gone, whatever the check saw.
    if (!m_deletedIds.isEmpty())
        inFiles.removeIf([this](const ChatSummary& summary) { return m_deletedIds.contains(summary.id); });
    QSet<QString> elsewhere;
    for (const ChatPtr& chat : m_allFolder->chats())
        elsewhere.insert(chat->id());
    const auto inUse = [this](const Chat& chat) {
        return &chat == m_selectedChat.get() || &chat == m_poppedOutChat.get() || chat.messagesLoaded();
    };
    const StoredChats::Changes changes = m_storedChats.update(inFiles, elsewhere, inUse);
    if (changes.added == 0 && changes.changed == 0 && changes.gone.isEmpty())
        return;
    log(QStringLiteral("Checked the listed chats against their files: %1 new, %2 changed, %3 gone")
            .arg(changes.added)
            .arg(changes.changed)
            .arg(changes.gone.size()));
    for (const QString& id : changes.gone)
        m_allFolder->removeChat(id);
    if (changes.reordered) {
        m_replacedPages = m_chatLoader->loadedItems();
        m_chatLoader->reloadLoadedPages();
        m_replacedPages.clear();
    }
    Q_EMIT changed();
}

void FolderManager::onItemsLoaded(const QList<ChatPtr>& loaded)
{
    // One object per chat id, so identity can be compared by object; this runs once per page over thousands.
    QSet<const Chat*> loadedChats;
    loadedChats.reserve(loaded.size());
    for (const ChatPtr& chat : loaded)
        loadedChats.insert(chat.get());
    // Pages loaded again in a new order replace the old ones whole.
    for (const ChatPtr& chat : std::as_const(m_replacedPages))
        loadedChats.insert(chat.get());
    // Chats created or synchronised since start-up stay at the front until their page arrives.
    QList<ChatPtr> chats;
    chats.reserve(m_allFolder->chats().size() + loaded.size());
    for (const ChatPtr& chat : m_allFolder->chats()) {
        if (!loadedChats.contains(chat.get()))
            chats.append(chat);
    }
    for (const ChatPtr& chat : loaded) {
        if (!chat->isDeleted())
            chats.append(chat);
    }
    if (chats.size() == m_allFolder->chats().size()) {
        QSet<const Chat*> current;
        for (const ChatPtr& chat : m_allFolder->chats())
            current.insert(chat.get());
        bool same = true;
        for (const ChatPtr& chat : std::as_const(chats))
            same = same && current.contains(chat.get());
        if (same)
            return;
    }
    m_allFolder->setChats(chats);
    Q_EMIT changed();
}

ChatPtr FolderManager::findChat(const QString& chatId) const
{
    if (ChatPtr chat = m_allFolder->chat(chatId))
        return chat;
    // Only that chat is made, not every stored one.
    const ChatPtr stored = m_storedChats.find(chatId);
    return stored && !stored->isDeleted() ? stored : nullptr;
}

QList<ChatPtr> FolderManager::chatsWithMessage(const std::function<bool(const Message&)>& matches) const
{
    const QList<ChatPtr> chats = knownChats();
    QList<ChatPtr> unread;
    for (const ChatPtr& chat : chats) {
        if (!chat->messagesLoaded())
            unread.append(chat);
    }
    // Pending saves first, so that the files hold what memory holds.
    for (const ChatPtr& chat : std::as_const(unread))
        ChatFileWriter::shared().waitForChat(chat->id());
    QList<QString> paths;
    paths.reserve(unread.size());
    for (const ChatPtr& chat : std::as_const(unread))
        paths.append(chat->sourcePath());
    // Read in parallel and let go at once: a scan must not leave every conversation in memory.
    const QList<bool> hits =
        QtConcurrent::blockingMapped<QList<bool>>(paths, [&matches](const QString& path) {
            if (path.isEmpty())
                return false;
            const Result<ChatData> data = ChatStorage::readChatFileAt(path);
            return data && std::any_of(data->messages.cbegin(), data->messages.cend(), matches);
        });
    QSet<const Chat*> found;
    for (qsizetype i = 0; i < unread.size(); ++i) {
        if (hits.at(i))
            found.insert(unread.at(i).get());
    }
    // In the order of knownChats, as callers pick the first match.
    QList<ChatPtr> ordered;
    for (const ChatPtr& chat : chats) {
        if (found.contains(chat.get()) ||
            (chat->messagesLoaded() &&
             std::any_of(chat->messages().cbegin(), chat->messages().cend(), matches)))
            ordered.append(chat);
    }
    return ordered;
}

QList<ChatPtr> FolderManager::knownChats() const
{
    QList<ChatPtr> chats = m_allFolder->chats();
    QSet<QString> ids;
    for (const ChatPtr& chat : std::as_const(chats))
        ids.insert(chat->id());
    for (const ChatPtr& chat : m_storedChats.all()) {
        if (!chat->isDeleted() && !ids.contains(chat->id()))
            chats.append(chat);
    }
    return chats;
}

bool FolderManager::mayBelongToNote(const Chat& chat, const QString& noteId)
{
    if (chat.associatedNoteId() == noteId || chat.associatedMeetingNoteId() == noteId ||
        chat.name().contains(noteId))
        return true;
    // Only messages already in memory: reading files here would hold the window for each one.
    if (!chat.messagesLoaded())
        return false;
    const QString context = QStringLiteral("Note context: ") + noteId;
    const QList<Message>& messages = chat.messages();
    return std::any_of(messages.cbegin(), messages.cend(), [&context](const Message& message) {
        return message.role == QLatin1String("system") && message.content.contains(context);
    });
}

QList<ChatPtr> FolderManager::chatsForNote(const QString& noteId) const
{
    QList<ChatPtr> chats;
    if (noteId.isEmpty())
        return chats;
    // The chats in memory are those of the list's pages and of this session; the stored ones are found
    // through the index's note links, so no stored chat is made or read to be tested.
    for (const ChatPtr& chat : m_allFolder->chats()) {
        if (mayBelongToNote(*chat, noteId))
            chats.append(chat);
    }
    for (const ChatPtr& chat : m_storedChats.forNote(noteId)) {
        if (!chat->isDeleted() && !m_allFolder->containsChat(chat->id()) && mayBelongToNote(*chat, noteId))
            chats.append(chat);
    }
    return chats;
}

void FolderManager::findChatsNewToTheProcess(QObject* context, std::function<void(QList<ChatPtr>)> done)
{
    // The ids listed now, shared with the worker rather than copied: the files whose ids are listed are
    // left out there, and only the few others come back to be checked here.
    const QHash<QString, qsizetype> listed = m_storedChats.positions();
    auto* watcher = new QFutureWatcher<Result<ChatListing>>(this);
    QPointer<QObject> guard(context);
    const int signOuts = m_signOuts;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, guard, signOuts, done] {
        const Result<ChatListing> found = watcher->future().takeResult();
        watcher->deleteLater();
        if (!guard || signOuts != m_signOuts)
            return;
        if (!found) {
            log(QStringLiteral("Error loading local chats: ") + found.error().message);
            return;
        }
        const QString folder = ChatStorage::chatsDirectory().value_or(QString());
        const QDateTime now = Scheduler::shared().now();
        QList<ChatPtr> fresh;
        for (const ChatSummary& summary : found->chats) {
            if (m_allFolder->containsChat(summary.id) || m_storedChats.contains(summary.id) ||
                m_deletedIds.contains(summary.id))
                continue;
            fresh.append(ChatStorage::chatFromSummary(summary, now, folder));
        }
        done(fresh);
    });
    QThreadPool* readers = &m_readers;
    watcher->setFuture(QtConcurrent::run(
        readers, [readers, listed, stop = m_stopLoading.get_token()]() -> Result<ChatListing> {
            Result<ChatListing> listing = ChatStorage::listChatFiles(stop, readers);
            if (listing)
                listing->chats.removeIf(
                    [&listed](const ChatSummary& summary) { return listed.contains(summary.id); });
            return listing;
        }));
}

void FolderManager::findOrReadChat(const QString& chatId, QObject* context, std::function<void(ChatPtr)> done)
{
    if (ChatPtr chat = findChat(chatId)) {
        done(chat);
        return;
    }
    if (m_deletedIds.contains(chatId)) {
        done(nullptr);
        return;
    }
    // A chat written elsewhere: its file may hold large images, so it is read on a worker.
    auto* watcher = new QFutureWatcher<Result<std::optional<ChatData>>>(this);
    QPointer<QObject> guard(context);
    const int signOuts = m_signOuts;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, guard, signOuts, chatId, done] {
        const Result<std::optional<ChatData>> data = watcher->future().takeResult();
        watcher->deleteLater();
        if (!guard || signOuts != m_signOuts)
            return;
        // Made or listed meanwhile: that object is the chat of its id.
        if (ChatPtr chat = findChat(chatId)) {
            done(chat);
            return;
        }
        if (!data || !data->has_value() || m_deletedIds.contains(chatId)) {
            done(nullptr);
            return;
        }
        const Result<QString> path = ChatStorage::chatFilePath(chatId);
        done(Chat::fromStored(**data, (*data)->createdAt.value_or(Scheduler::shared().now()),
                              path ? *path : QString()));
    });
    watcher->setFuture(QtConcurrent::run([chatId] { return ChatStorage::readChatFile(chatId); }));
}

void FolderManager::selectChat(const ChatPtr& chat)
{
    if (!chat)
        return;
    if (m_selectedChat && m_selectedChat->id() == chat->id()) {
        log(QStringLiteral("Chat %1 is already selected").arg(chat->id()));
        const ChatPtr selected = m_selectedChat;
        selected->readMessagesInBackground(this, [selected] { selected->refreshMessages(true); });
        Q_EMIT changed();
        return;
    }
    const auto takeUp = [this, chat] {
        // Chat names are the first words of a prompt: user content, logged only when verbose.
        if (Log::verbose())
            log(QStringLiteral("Selecting chat: %1 (%2) with %3 messages")
                    .arg(chat->id(), chat->name())
                    .arg(chat->messages().size()));
        else
            log(QStringLiteral("Selecting chat: %1 with %2 messages")
                    .arg(chat->id())
                    .arg(chat->messages().size()));
        setSelectedChat(chat);
        Q_EMIT changed();
        if (chat->messages().isEmpty()) {
            log(QStringLiteral("Selected chat has no messages, fetching them"));
            chat->fetchMessages(true);
            Q_EMIT changed();
        }
    };
    if (chat->messagesLoaded()) {
        takeUp();
        return;
    }
    // A listed chat's file may be tens of megabytes (attached photos): it is read on a worker, and the
    // selection is taken up once the messages are in.
    setSelectedChat(chat);
    Q_EMIT changed();
    chat->readMessagesInBackground(this, [this, chat, takeUp] {
        if (m_selectedChat == chat)
            takeUp();
    });
}

void FolderManager::synchronizeChat(const ChatPtr& chat)
{
    if (!chat)
        return;
    if (Log::verbose())
        log(QStringLiteral("FolderManager.synchronizeChat called for chat: %1 (%2)")
                .arg(chat->id(), chat->name()));
    else
        log(QStringLiteral("FolderManager.synchronizeChat called for chat: %1").arg(chat->id()));
    const double now = Scheduler::shared().uptime();
    const auto last = m_lastSynchronized.constFind(chat->id());
    if (last != m_lastSynchronized.constEnd() && now - *last < 2.0 - 1e-9) {
        log(QStringLiteral("Skipping synchronization for chat %1 - debounced").arg(chat->id()));
        return;
    }
    m_lastSynchronized.insert(chat->id(), now);
    if (!m_allFolder->containsChat(chat->id())) {
        log(QStringLiteral("Adding chat to allFolder during synchronization"));
        m_allFolder->insertChatAtFront(chat);
        Q_EMIT changed();
    }

    const QString tag = uuidString(QUuid::createUuid()).left(8);
    log(QStringLiteral("[%1] Starting chat synchronization task").arg(tag));
    // What this process still has to write goes first, so the file shows only what others wrote. The file
    // may be tens of megabytes (attached images): it is read and decoded on a worker, and what others wrote
    // is merged here, against what memory held when the file was handed over.
    chat->flushPendingSave();
    const QList<Message> handedOver = chat->messages();
    auto* watcher = new QFutureWatcher<Result<QList<Message>>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, chat, handedOver, tag, signOuts = m_signOuts] {
                Result<QList<Message>> stored = watcher->future().takeResult();
                watcher->deleteLater();
                if (signOuts == m_signOuts && mergeStoredMessages(chat, handedOver, stored, tag))
                    log(QStringLiteral("[%1] Chat synchronization completed").arg(tag));
                Q_EMIT chatSynchronized(chat->id());
            });
    watcher->setFuture(QtConcurrent::run(&m_synchronizers, [id = chat->id(), source = chat->sourcePath()] {
        return ChatStorage::loadMessages(id, source);
    }));
}

bool FolderManager::mergeStoredMessages(const ChatPtr& chat, const QList<Message>& handedOver,
                                        const Result<QList<Message>>& stored, const QString& tag)
{
    if (!stored) {
        log(QStringLiteral("Error synchronizing chat messages: ") + stored.error().message);
        return false;
    }
    QHash<QUuid, QString> handedOverContent;
    for (const Message& message : handedOver)
        handedOverContent.insert(message.id, message.content);
    QList<Message> messages = chat->messages();
    QHash<QUuid, int> index;
    for (int i = 0; i < messages.size(); ++i)
        index.insert(messages.at(i).id, i);
    bool changedAny = false;
    for (const Message& message : *stored) {
        const auto found = index.constFind(message.id);
        const auto before = handedOverContent.constFind(message.id);
        if (before == handedOverContent.constEnd()) {
            // Written by someone else: new here unless memory took it up meanwhile.
            if (found != index.constEnd())
                continue;
            log(QStringLiteral("[%1] Adding new message from storage: %2").arg(tag, message.idString()));
            messages.append(message);
            index.insert(message.id, int(messages.size()) - 1);
            changedAny = true;
            continue;
        }
        // The file says what memory said when it was handed over: nothing to take.
        if (*before == message.content)
            continue;
        // Removed or changed in memory since: memory is newer.
        if (found == index.constEnd() || messages.at(*found).content != *before)
            continue;
        // An answer still being written is newer in memory than in its file.
        if (chat->isReplyInProgress(message.id))
            continue;
        log(QStringLiteral("[%1] Updating existing message: %2").arg(tag, message.idString()));
        messages[*found] = message;
        changedAny = true;
    }
    if (!changedAny) {
        log(QStringLiteral("[%1] No changes detected during synchronization").arg(tag));
        return true;
    }
    Chat::sortByCreatedAt(messages);
    chat->setMessages(messages);
    log(QStringLiteral("[%1] Posting chat synchronized notification after changes").arg(tag));
    ChatNotifications::postChatChanged(chat->id(), chat->name(), QStringLiteral("synchronized"),
                                       QStringLiteral("FolderManager"));
    return true;
}

void FolderManager::deleteChat(const ChatPtr& chat)
{
    if (!chat)
        return;
    chat->markDeleted();
    const QString id = chat->id();
    if (m_selectedChat && m_selectedChat->id() == id)
        setSelectedChat(nullptr);
    // Where the chat was listed, so a delete that fails can put it back.
    QList<QPair<Folder*, int>> places;
    for (Folder* folder : std::as_const(m_folders))
        if (const int index = folder->indexOfChat(id); index >= 0)
            places.append({folder, index});
    if (!m_folders.contains(m_allFolder))
        if (const int index = m_allFolder->indexOfChat(id); index >= 0)
            places.append({m_allFolder, index});
    m_allFolder->removeChat(id);
    for (Folder* folder : std::as_const(m_folders)) {
        if (folder != m_allFolder)
            folder->removeChat(id);
    }
    if (m_poppedOutChat && m_poppedOutChat->id() == id)
        setPoppedOutChat(nullptr);
    Q_EMIT changed();
    const Result<void> removed = ChatStorage::deleteChat(*chat);
    if (removed) {
        log(QStringLiteral("Deleted chat %1 from local storage").arg(id));
        m_deletedIds.insert(id);
        return;
    }
    log(QStringLiteral("Error deleting chat from local storage: ") + removed.error().message);
    // Its file is still there, so it would come back at the next start: it stays listed now too, and what
    // was waiting to be written (dropped with the delete) is saved again.
    chat->unmarkDeleted();
    chat->ensureSaved();
    for (const auto& [folder, index] : std::as_const(places)) {
        QList<ChatPtr> chats = folder->chats();
        chats.insert(std::clamp(index, 0, int(chats.size())), chat);
        folder->setChats(chats);
    }
    Q_EMIT changed();
}

void FolderManager::clearAllData()
{
    // The folder of all chats stays listed, so chats reloaded at the next sign-in have a place.
    m_allFolder->setChats({});
    m_storedChats.clear();
    m_chatLoader->reset();
    ++m_signOuts;
    // Until the next sign-in lists them again.
    m_storedChatsPending = true;
    setSelectedChat(nullptr);
    setPoppedOutChat(nullptr);
    Q_EMIT foldersChanged();
    Q_EMIT changed();
}

void FolderManager::reloadAfterSignIn()
{
    if (!m_storedChats.isEmpty())
        return;
    start();
}

QString FolderManager::defaultModelForNewChats()
{
    // "Use Local LLM by Default": a new chat starts on the local default model while local models are on and
    // one is chosen, so that its first message is answered by that model rather than by a cloud model that
    // cannot answer a plain chat.
    const UserDefaults& defaults = UserDefaults::shared();
    const QString local = defaults.get(DefaultsKeys::defaultLocalLLMModel);
    if (defaults.get(DefaultsKeys::localLLMEnabled) && defaults.get(DefaultsKeys::preferLocalLLM) &&
        !local.isEmpty())
        return local;
    return defaults.get(DefaultsKeys::defaultCloudModel);
}

Result<ChatPtr> FolderManager::addNewChat(const QString& name, const std::optional<QString>& modelName,
                                          const std::optional<QString>& associatedNoteId,
                                          const std::optional<QString>& associatedMeetingNoteId,
                                          bool waitForFile)
{
    if (Log::verbose())
        log(QStringLiteral("Adding new chat: ") + name);
    else
        log(QStringLiteral("Adding new chat"));
    const QString model = modelName ? *modelName : defaultModelForNewChats();
    ChatPtr chat =
        Chat::create(name, model, {}, Scheduler::shared().now(), associatedNoteId, associatedMeetingNoteId);
    if (!waitForFile) {
        ChatStorage::saveChatLater(*chat);
        return chat;
    }
    const Result<void> saved = ChatStorage::saveChat(*chat);
    if (!saved)
        return std::unexpected(saved.error());
    return chat;
}

void FolderManager::convertChatToNewModel(const ChatPtr& chat, const QString& modelName,
                                          std::function<void(Result<ChatPtr>)> done)
{
    log(QStringLiteral("Converting chat to use new model: ") + modelName);
    ChatCreationRequest request;
    request.name = chat->name();
    request.modelName = modelName;
    if (!m_chatCreation) {
        if (done)
            done(std::unexpected(ChatCreationService::serviceNotConfigured()));
        return;
    }
    QPointer<FolderManager> self(this);
    m_chatCreation->createChat(request, [self, chat, done](Result<ChatPtr> created) {
        if (!created) {
            if (done)
                done(std::unexpected(created.error()));
            return;
        }
        ChatPtr fresh = *created;
        // Every message already passed the duplicate rules once; copy them all, in order, with the note
        // links, so the conversation and its place beside a note survive the switch.
        for (const Message& message : chat->messages()) {
            Message copy = message;
            copy.threadId = fresh->id();
            fresh->appendMessageDirectly(copy);
        }
        fresh->setAssociatedIds(chat->associatedNoteId(), chat->associatedMeetingNoteId());
        const Result<void> saved = ChatStorage::saveChat(*fresh);
        if (!saved) {
            if (done)
                done(std::unexpected(saved.error()));
            return;
        }
        if (self) {
            for (Folder* folder : std::as_const(self->m_folders)) {
                const int oldIndex = folder->indexOfChat(chat->id());
                if (oldIndex < 0)
                    continue;
                QList<ChatPtr> chats = folder->chats();
                if (folder->containsChat(fresh->id()))
                    chats.removeAt(oldIndex);
                else
                    chats[oldIndex] = fresh;
                folder->setChats(chats);
            }
            if (self->m_selectedChat && self->m_selectedChat->id() == chat->id())
                self->setSelectedChat(fresh);
            if (self->m_poppedOutChat && self->m_poppedOutChat->id() == chat->id())
                self->setPoppedOutChat(fresh);
            Q_EMIT self->changed();
            // The new chat holds the whole conversation; keeping the old file would list it twice.
            self->deleteChat(chat);
        }
        if (done)
            done(fresh);
    });
}
