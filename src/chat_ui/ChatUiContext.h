#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class ChatCreationService;
class ChatMessageSender;
class FolderManager;
class LocalModelLoader;
class NotificationCenter;
class QObject;
class Scheduler;
class UserDefaults;

// A note or meeting note as the composer offers it for attaching as context.
struct NoteContextItem
{
    QString id;
    QString title;
    QString content;
    // For a note listed without its text: reads the text when the item is sent (content is then empty).
    std::function<QString()> readContent;
    bool isMeeting = false;
    QString transcript;
    QString summary;
    QStringList attendees;
    QDateTime date;

    // The note's text: the content, or what readContent reads.
    QString text() const;
    // The context dictionary the chat sends: "id", "title", "content", "type" ("note" or "meeting") and,
    // for a meeting note, "transcript", "summary" and "attendees".
    QVariantMap contextDictionary() const;
};

// Where the composer's mention picker finds notes and meeting notes. The note stores implement it.
class NoteContextSource
{
public:
    virtual ~NoteContextSource() = default;
    virtual QList<NoteContextItem> noteContextItems() const = 0;
};

// Where the model picker finds the downloaded local models (as the model server lists them, header included).
class ModelListSource
{
public:
    virtual ~ModelListSource() = default;
    virtual QStringList downloadedModels() const = 0;
    virtual void refreshDownloadedModels() = 0;
    // Calls `changed` on the context's thread each time the list changes, while the context lives. A source
    // whose list never changes never calls it.
    virtual void observeChanges(QObject* context, std::function<void()> changed)
    {
        (void)context;
        (void)changed;
    }
};

// What the chat views need from the running application. The services outlive every view.
struct ChatUiContext
{
    Scheduler& scheduler;
    NotificationCenter& notifications;
    UserDefaults& defaults;
    FolderManager* folderManager = nullptr;
    ChatMessageSender* sender = nullptr; // required where a chat is shown; a bare composer needs none
    LocalModelLoader* modelLoader = nullptr;
    ModelListSource* models = nullptr;
    NoteContextSource* notes = nullptr;
    ChatCreationService* chatCreation = nullptr; // none: making a new chat fails
};
