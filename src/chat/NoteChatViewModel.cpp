/*
 * Finds or makes the chat of a note and brings it up in the side panel. A request passes the
 * guards and, if need be, the wait for the stored list in setupChatForNote, then tries the cache,
 * the folder manager's chats and last the creation service; a chat found on any of these ways ends
 * in showChat. Refresh notifications join the same path through the event queue. The folder
 * manager has to be set first: without it no chat counts as usable and the setup ends in an error.
 */
#include "chat/NoteChatViewModel.h"

#include "chat/ChatCreationService.h"
#include "chat/ChatNotifications.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "chat/MeetingNoteDirectory.h"
#include "log/Log.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/Scheduler.h"

#include <algorithm>
#include <utility>

TALVO_LOGGING_CATEGORY(lcNoteChatViewModel, "NoteChatViewModel")

const QString NoteChatViewModel::errorDomain = QStringLiteral("NoteChatViewModel");

QString noteChatErrorMessage(NoteChatError error)
{
    switch (error) {
    case NoteChatError::folderManagerNotSet:
        return QStringLiteral("FolderManager not set");
    case NoteChatError::noteGone:
        return QStringLiteral("Cannot create chat: note is being deleted or no longer exists.");
    }
    return {};
}

namespace {

void log(const QString& line)
{
    Log::console(lcNoteChatViewModel(), line);
}

Error folderManagerNotSet()
{
    return Error{NoteChatViewModel::errorDomain, int(NoteChatError::folderManagerNotSet),
                 noteChatErrorMessage(NoteChatError::folderManagerNotSet)};
}

} // namespace

NoteChatViewModel::NoteChatViewModel(ChatCreationService* creation, QObject* parent)
    : QObject(parent)
    , m_creation(creation)
{
    NotificationCenter::defaultCenter().observe(
        ChatNotifications::noteChatRefreshNeeded, this,
        [this](const Notification& n) { handleNoteChatRefreshRequest(n); });
}

void NoteChatViewModel::setPanelVisible(bool visible)
{
    if (m_isPanelVisible == visible)
        return;
    m_isPanelVisible = visible;
    Q_EMIT isPanelVisibleChanged();
}

void NoteChatViewModel::setChat(const ChatPtr& chat)
{
    // Two pointers are compared, not two contents: another object for the same chat is a change
    // and is announced.
    if (m_chat == chat)
        return;
    m_chat = chat;
    Q_EMIT chatChanged();
}

void NoteChatViewModel::setError(const std::optional<Error>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void NoteChatViewModel::setTransitioning(bool transitioning)
{
    if (m_isTransitioning == transitioning)
        return;
    m_isTransitioning = transitioning;
    Q_EMIT isTransitioningChanged();
}

// A deleted chat is answered but never saved again: showing it would lose everything typed there.
bool NoteChatViewModel::isUsable(const ChatPtr& chat) const
{
    // The manager must answer the id with this very object, so a cached chat that was dropped or
    // replaced by another object of the same id is refused. m_folderManager is a QPointer and
    // reads null once the manager is destroyed.
    return chat && !chat->isDeleted() && m_folderManager && m_folderManager->findChat(chat->id()) == chat;
}

void NoteChatViewModel::setupChatForNote(const QString& noteId, const QString& noteTitle, bool forceNewChat)
{
    if (!m_folderManager) {
        log(QStringLiteral("Error: FolderManager not set in setupChatForNote"));
        setError(folderManagerNotSet());
        if (m_isLoading) {
            m_isLoading = false;
            Q_EMIT isLoadingChanged();
        }
        return;
    }
    // A repeated request for the note on screen changes nothing, not even a hidden panel. Once its
    // chat is deleted or has left the manager, isUsable fails and the look-up runs again.
    if (m_currentNoteId == noteId && isUsable(m_chat) && !forceNewChat) {
        log(QStringLiteral("Already displaying chat for note ID: ") + noteId);
        return;
    }
    log(QStringLiteral("Setting up chat for note ID: ") + noteId);
    // A request that gets this far replaces the one waiting before it: if note A waits and note B
    // is asked for, the end of the listing must not bring up A.
    m_noteWaitingForChats.reset();
    if (!forceNewChat && m_folderManager->storedChatsPending()) {
        // Looked up now, the note's chat would not be found among chats not yet listed, and a second one
        // would be made: the look-up waits for the list.
        log(QStringLiteral("Waiting for the stored chats before looking up the chat of note ID: ") + noteId);
        m_noteWaitingForChats = std::pair(noteId, noteTitle);
        // One connection serves however many requests come during the listing; each only
        // overwrites the note that waits. It is queued, so the look-up starts after the manager's
        // signal has returned.
        if (!m_chatsListed)
            m_chatsListed = connect(
                m_folderManager, &FolderManager::localChatsLoaded, this,
                [this] {
                    // Taken down before the set-up below, which may find chats pending once more
                    // and then needs to connect afresh.
                    disconnect(m_chatsListed);
                    m_chatsListed = {};
                    // The member is emptied before the call because setupChatForNote may fill it
                    // again. It is already empty when a forced request came in the meantime, and
                    // then nothing is left to look up.
                    if (const auto waiting = std::exchange(m_noteWaitingForChats, std::nullopt))
                        setupChatForNote(waiting->first, waiting->second, false);
                },
                Qt::QueuedConnection);
        return;
    }
    if (forceNewChat) {
        log(QStringLiteral("Forcing creation of new chat for note ID: ") + noteId);
    } else {
        // A note without an entry gives a null pointer, which isUsable refuses, so a missing and a
        // stale entry take the same way on.
        const ChatPtr cached = m_chatCache.value(noteId);
        if (isUsable(cached)) {
            log(QStringLiteral("Using cached chat for note ID: ") + noteId);
            showChat(cached, noteId);
            return;
        }
        m_chatCache.remove(noteId);
        if (const ChatPtr existing = findExistingChat(noteId)) {
            log(QStringLiteral("Using existing chat for note ID: ") + noteId);
            m_chatCache.insert(noteId, existing);
            showChat(existing, noteId);
            return;
        }
        log(QStringLiteral("No existing chat found, creating new chat for note ID: ") + noteId);
    }
    QPointer<NoteChatViewModel> self(this);
    // The search above has just looked for the note's chat: creating it does not search again.
    createChat(noteId, noteTitle, !forceNewChat, [self, noteId](Result<ChatPtr> created) {
        // Creation may end after this object is destroyed; the QPointer is then null and the
        // result is dropped.
        if (!self)
            return;
        if (!created) {
            // A failure leaves the chat, the current note id and the cache as they were, so the
            // earlier chat stays beside the error.
            self->setError(created.error());
            self->setTransitioning(false);
            log(QStringLiteral("Failed to set up chat for note: ") + created.error().message);
            return;
        }
        self->m_chatCache.insert(noteId, *created);
        self->showChat(*created, noteId);
    });
}

void NoteChatViewModel::showChat(const ChatPtr& chat, const QString& noteId)
{
    // Known before the chat is announced: what follows the chat learns whose it is.
    m_currentNoteId = noteId;
    setChat(chat);
    setError(std::nullopt);
    setTransitioning(true);
    // The panel opens 0.2 seconds after the chat is announced. Until then isTransitioning is true
    // and a panel that was hidden stays hidden.
    Scheduler::shared().after(0.2, this, [this] {
        setTransitioning(false);
        setPanelVisible(true);
    });
}

// Goes through the candidates in passes, each over the whole list before the next begins: a linked
// chat in tenth place wins over one in first place that merely has the id in its name. Apart from
// dropping a stale entry it leaves the cache alone; setupChatForNote stores what is found.
ChatPtr NoteChatViewModel::findExistingChat(const QString& noteId)
{
    if (!m_folderManager) {
        log(QStringLiteral("Error: FolderManager not set"));
        return nullptr;
    }
    if (const ChatPtr cached = m_chatCache.value(noteId)) {
        if (isUsable(cached)) {
            log(QStringLiteral("Found cached chat for note ID: ") + noteId);
            return cached;
        }
        m_chatCache.remove(noteId);
    }
    // Every chat known that may be the note's, not only the page of the list on screen: the stored ones
    // through the index's note links, without making or reading the others.
    const QList<ChatPtr> chats = m_folderManager->chatsForNote(noteId);
    log(QStringLiteral("Searching for existing chat for note ID: %1 among %2 chats")
            .arg(noteId)
            .arg(chats.size()));
    // The link a chat carries comes first, then the name chats for notes are given; the loose tests only
    // serve chats made before the link existed.
    for (const ChatPtr& chat : chats) {
        if (chat->associatedMeetingNoteId() == noteId || chat->associatedNoteId() == noteId) {
            log(QStringLiteral("Found chat by associated note for note ID: ") + noteId);
            return chat;
        }
    }
    // The space and opening bracket belong to the test: for note 42, "Chat: Plan (42)" matches and
    // "Chat: Plan (142)" does not.
    const QString exactSuffix = QStringLiteral(" (") + noteId + u')';
    for (const ChatPtr& chat : chats) {
        if (chat->name().startsWith(QLatin1String("Chat: ")) && chat->name().endsWith(exactSuffix)) {
            log(QStringLiteral("Found chat by name match for note ID: ") + noteId);
            return chat;
        }
    }
    // The system-message test looks only at the messages already in memory: the stored chats are listed
    // from the chats index, and reading every chat file to test it would hold the window for as long as
    // that takes. The chats made before the link are named for their note and are found by name.
    const QString context = QStringLiteral("Note context: ") + noteId;
    const auto mentionsNote = [&context](const ChatPtr& chat) {
        if (!chat->messagesLoaded())
            return false;
        const QList<Message>& messages = chat->messages();
        return std::any_of(messages.cbegin(), messages.cend(), [&context](const Message& message) {
            return message.role == QLatin1String("system") && message.content.contains(context);
        });
    };
    // These tests look for the id anywhere, so a name holding 421 also matches note 42, which is
    // why they must stay behind the exact ones. The first chat in list order that passes one of
    // them is returned; their order within the loop decides only which line is logged.
    for (const ChatPtr& chat : chats) {
        if (chat->name().contains(QStringLiteral("Chat: ") + noteId)) {
            log(QStringLiteral("Found chat by name match for note ID: ") + noteId);
            return chat;
        }
        if (mentionsNote(chat)) {
            log(QStringLiteral("Found chat by system message for note ID: ") + noteId);
            return chat;
        }
        if (chat->name().contains(noteId)) {
            log(QStringLiteral("Found chat by direct ID match for note ID: ") + noteId);
            return chat;
        }
    }
    log(QStringLiteral("No existing chat found for note ID: ") + noteId);
    return nullptr;
}

// Looks for an existing chat first, so done may receive one that was not made now. The chat is
// neither cached nor shown here; that is left to the receiver.
void NoteChatViewModel::createChatForNote(const QString& noteId, const QString& noteTitle,
                                          std::function<void(Result<ChatPtr>)> done)
{
    createChat(noteId, noteTitle, false, std::move(done));
}

// Refusals and a chat found by the search are answered before this method returns, so callers must
// be ready for done to run inside their own call.
void NoteChatViewModel::createChat(const QString& noteId, const QString& noteTitle, bool justSearched,
                                   std::function<void(Result<ChatPtr>)> done)
{
    // Tested before the search: a meeting note that is being deleted is refused even if it still
    // has a chat. With no directory attached the test is skipped.
    if (m_meetingNotes &&
        (m_meetingNotes->isMeetingNoteBeingDeleted(noteId) || !m_meetingNotes->containsMeetingNote(noteId))) {
        log(QStringLiteral("Aborting chat creation: note ID %1 is being deleted or no longer exists.")
                .arg(noteId));
        done(makeError(errorDomain, int(NoteChatError::noteGone),
                       noteChatErrorMessage(NoteChatError::noteGone)));
        return;
    }
    if (!m_folderManager) {
        done(std::unexpected(folderManagerNotSet()));
        return;
    }
    if (const ChatPtr existing = justSearched ? nullptr : findExistingChat(noteId)) {
        log(QStringLiteral("Found existing chat during creation attempt for note ID: ") + noteId);
        done(existing);
        return;
    }
    log(QStringLiteral("Creating new chat for note ID: ") + noteId);
    if (!m_creation) {
        done(std::unexpected(ChatCreationService::serviceNotConfigured()));
        return;
    }
    ChatCreationRequest request;
    // Note 42 titled Budget gives "Chat: Budget (42)", the form that findExistingChat and
    // StoredChats::noteKeys take apart, so all three have to change together. Both places are
    // filled in one step, which leaves a "%2" inside a title as it was typed.
    request.name = QStringLiteral("Chat: %1 (%2)").arg(noteTitle, noteId);
    request.associatedMeetingNoteId = noteId;
    // Made as the note is shown, the start's first page among them: empty until the person writes in it,
    // so the page does not wait for its file.
    request.writeInBackground = true;
    QPointer<NoteChatViewModel> self(this);
    m_creation->createChat(request, [self, done](Result<ChatPtr> created) {
        // The new chat is put into the folder of all chats before done runs, so the receiver finds
        // it listed there. The containsChat test keeps a chat already listed from being inserted
        // twice.
        if (created && self && self->m_folderManager) {
            Folder* all = self->m_folderManager->allFolder();
            if (!all->containsChat((*created)->id())) {
                all->insertChatAtFront(*created);
                Q_EMIT self->m_folderManager->changed();
            }
        }
        // Called outside the condition, so the caller gets its answer, chat or error, even when
        // the view model or the manager is gone by then.
        done(created);
    });
}

void NoteChatViewModel::handleNoteChatRefreshRequest(const Notification& notification)
{
    bool hasNoteId = false;
    const QString noteId =
        ChatNotifications::strictString(notification.userInfo, QStringLiteral("noteId"), &hasNoteId);
    if (!hasNoteId) {
        log(QStringLiteral("Error: No noteId in noteChatRefreshNeeded notification"));
        return;
    }
    const bool force = ChatNotifications::strictBool(notification.userInfo, QStringLiteral("forceNewChat"));
    if (force) {
        m_chatCache.remove(noteId);
        if (m_currentNoteId == noteId) {
            // The note id is forgotten at once, the chat only from the event queue. That call is
            // posted before the set-up further down and so runs first; in the opposite order it
            // would clear the chat just shown.
            m_currentNoteId.reset();
            QPointer<NoteChatViewModel> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        self->setChat(nullptr);
                },
                Qt::QueuedConnection);
        }
    }
    bool hasTitle = false;
    const QString title =
        ChatNotifications::strictString(notification.userInfo, QStringLiteral("noteTitle"), &hasTitle);
    // Without a title no chat can be set up, since the title goes into the name of a new one. A
    // forced notification has by now still dropped the cached chat and, for the current note,
    // cleared the display.
    if (!hasTitle)
        return;
    QPointer<NoteChatViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, noteId, title, force] {
            if (self)
                self->setupChatForNote(noteId, title, force);
        },
        Qt::QueuedConnection);
}
