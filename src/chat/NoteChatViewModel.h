#pragma once

#include "Error.h"
#include "chat/Chat.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class ChatCreationService;
class FolderManager;
class MeetingNoteDirectory;
struct Notification;

// The chat beside a note or meeting note: finds the note's chat or creates one, remembers it per note and
// shows the side panel after a short transition. Main thread only.
// Failures of opening a note's chat, as `Error` values of the domain "NoteChatViewModel".
enum class NoteChatError
{
    folderManagerNotSet = 1,
    noteGone,
};

QString noteChatErrorMessage(NoteChatError error);

class NoteChatViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isPanelVisible READ isPanelVisible WRITE setPanelVisible NOTIFY isPanelVisibleChanged)
    Q_PROPERTY(bool isTransitioning READ isTransitioning NOTIFY isTransitioningChanged)

public:
    static const QString errorDomain; // "NoteChatViewModel"

    // `creation` makes a note's chat when it has none yet; without it, making one fails.
    explicit NoteChatViewModel(ChatCreationService* creation, QObject* parent = nullptr);

    ChatPtr chat() const { return m_chat; }
    bool isLoading() const { return m_isLoading; }
    std::optional<Error> error() const { return m_error; }
    bool isPanelVisible() const { return m_isPanelVisible; }
    void setPanelVisible(bool visible);
    bool isTransitioning() const { return m_isTransitioning; }
    std::optional<QString> currentNoteId() const { return m_currentNoteId; }

    void setFolderManager(FolderManager* manager) { m_folderManager = manager; }
    // Attached on the meeting-note page only: a plain note is not a meeting note and would be refused.
    void setMeetingNoteDirectory(MeetingNoteDirectory* directory) { m_meetingNotes = directory; }

    void setupChatForNote(const QString& noteId, const QString& noteTitle, bool forceNewChat);
    ChatPtr findExistingChat(const QString& noteId);
    void createChatForNote(const QString& noteId, const QString& noteTitle,
                           std::function<void(Result<ChatPtr>)> done);
    void togglePanel() { setPanelVisible(!m_isPanelVisible); }

Q_SIGNALS:
    void chatChanged();
    void isLoadingChanged();
    void errorChanged();
    void isPanelVisibleChanged();
    void isTransitioningChanged();

private:
    void handleNoteChatRefreshRequest(const Notification& notification);
    // createChatForNote, without its search when the caller has just made it.
    void createChat(const QString& noteId, const QString& noteTitle, bool justSearched,
                    std::function<void(Result<ChatPtr>)> done);
    void showChat(const ChatPtr& chat, const QString& noteId);
    void setChat(const ChatPtr& chat);
    void setError(const std::optional<Error>& error);
    void setTransitioning(bool transitioning);
    bool isUsable(const ChatPtr& chat) const;

    ChatPtr m_chat;
    bool m_isLoading = false;
    std::optional<Error> m_error;
    bool m_isPanelVisible = false;
    bool m_isTransitioning = false;
    ChatCreationService* m_creation = nullptr;
    QPointer<FolderManager> m_folderManager;
    MeetingNoteDirectory* m_meetingNotes = nullptr;
    QHash<QString, ChatPtr> m_chatCache;
    std::optional<QString> m_currentNoteId;
    // The note shown while the stored chats are still being listed: its chat is looked up once they are.
    std::optional<std::pair<QString, QString>> m_noteWaitingForChats; // id, title
    QMetaObject::Connection m_chatsListed;
};
