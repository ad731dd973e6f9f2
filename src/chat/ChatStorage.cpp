#include "chat/ChatStorage.h"

#include "chat/ChatFileWriter.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>

#include <execinfo.h>

TALVO_LOGGING_CATEGORY(lcChatStorage, "ChatStorage")

namespace {

const QString kDomain = QStringLiteral("ChatStorage");

QMutex& hookMutex()
{
    static QMutex mutex;
    return mutex;
}

ChatStorage::CommitHook& commitHook()
{
    static ChatStorage::CommitHook hook;
    return hook;
}

void logCallStack()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return;
    for (int i = 0; i < count; ++i)
        Log::console(lcChatStorage(),
                     QStringLiteral("[ChatStorage.saveChat] stack: ") + QString::fromLocal8Bit(symbols[i]));
    free(symbols);
}

ChatFileWriter::Job makeJob(Chat& chat, const QString& path)
{
    ChatFileWriter::Job job;
    job.data = chat.snapshot();
    if (!chat.sourcePath().isEmpty() &&
        QFileInfo(chat.sourcePath()).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        job.staleFile = chat.sourcePath();
    job.keepDamagedFile = chat.storedFileDamaged();
    // The writer takes care of both from now on.
    chat.setSourcePath(path);
    chat.setStoredFileDamaged(false);
    return job;
}

Result<QString> prepareSave(Chat& chat)
{
    if (chat.isDeleted()) {
        Log::console(lcChatStorage(),
                     QStringLiteral("[ChatStorage.saveChat] Skipping save for deleted chat id: ") +
                         chat.id());
        return QString();
    }
    Log::console(lcChatStorage(),
                 QStringLiteral("[ChatStorage.saveChat] Called for chat id: ") + chat.id() +
                     QStringLiteral(" at ") +
                     Scheduler::shared().now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                     QStringLiteral(" +0000"));
    // The stack shows who saved; noise while an answer streams, so only on request.
    if (Log::verbose())
        logCallStack();
    return ChatStorage::chatFilePath(chat.id());
}

} // namespace

Result<QString> ChatStorage::chatsDirectory()
{
    const QString dataHome = AppPaths::dataHome();
    if (dataHome.isEmpty())
        return makeError(kDomain, 1, QStringLiteral("Could not find application support directory"));
    return QDir(AppPaths::appData()).filePath(QStringLiteral("LocalChats"));
}

bool ChatStorage::isSafeChatId(const QString& id)
{
    return ChatData::isUuidText(id);
}

Result<QString> ChatStorage::chatFilePath(const QString& chatId)
{
    auto directory = chatsDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    if (!isSafeChatId(chatId))
        return makeError(
            kDomain, 2,
            QStringLiteral("The chat id is not a valid identifier, so it is not used as a file name"));
    return QDir(*directory).filePath(chatId + QStringLiteral(".json"));
}

Result<void> ChatStorage::saveChat(Chat& chat)
{
    auto path = prepareSave(chat);
    if (!path)
        return std::unexpected(path.error());
    if (path->isEmpty())
        return {};
    return ChatFileWriter::shared().enqueue(makeJob(chat, *path)).get();
}

void ChatStorage::saveChatLater(Chat& chat)
{
    auto path = prepareSave(chat);
    if (!path) {
        Log::warning(lcChatStorage(),
                     QStringLiteral("[ChatStorage.saveChat] Not saved: ") + path.error().message);
        return;
    }
    if (path->isEmpty())
        return;
    ChatFileWriter::shared().enqueue(makeJob(chat, *path));
}

Result<QList<ChatPtr>> ChatStorage::loadChats()
{
    auto files = readChatFiles();
    if (!files)
        return std::unexpected(files.error());
    QList<ChatPtr> chats;
    chats.reserve(files->chats.size());
    const QDateTime now = Scheduler::shared().now();
    for (const StoredChat& stored : std::as_const(files->chats))
        chats.append(Chat::fromStored(stored.data, stored.data.createdAt.value_or(now), stored.path));
    return chats;
}

Result<QList<Message>> ChatStorage::loadMessages(const Chat& chat)
{
    ChatFileWriter::shared().waitForChat(chat.id());
    auto data = readChatFile(chat.id());
    if (!data)
        return std::unexpected(data.error());
    if (!*data)
        return QList<Message>();
    return (*data)->messages;
}

Result<void> ChatStorage::deleteChat(const Chat& chat)
{
    auto path = chatFilePath(chat.id());
    if (!path)
        return std::unexpected(path.error());
    Log::console(lcChatStorage(), QStringLiteral("[ChatStorage] Attempting to delete chat file at ") + *path);
    ChatFileWriter::shared().forget(chat.id());
    const QString source = chat.sourcePath();
    if (!source.isEmpty() && QFileInfo(source).absoluteFilePath() != QFileInfo(*path).absoluteFilePath())
        QFile::remove(source);
    if (!QFileInfo::exists(*path)) {
        Log::console(lcChatStorage(),
                     QStringLiteral("[ChatStorage] No chat file found to delete for chatId: ") + chat.id() +
                         QStringLiteral(" at ") + *path);
        return {};
    }
    QFile file(*path);
    if (!file.remove()) {
        Log::console(lcChatStorage(), QStringLiteral("[ChatStorage] ERROR deleting chat file for chatId: ") +
                                          chat.id() + QStringLiteral(": ") + file.errorString());
        return makeError(kDomain, 4, file.errorString());
    }
    Log::console(lcChatStorage(),
                 QStringLiteral("[ChatStorage] Successfully deleted chat file for chatId: ") + chat.id());
    return {};
}

Result<ChatStorage::LoadedFiles> ChatStorage::readChatFiles()
{
    auto directory = chatsDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    LoadedFiles result;
    const QFileInfo info(*directory);
    if (!info.exists())
        return result;
    if (!info.isDir())
        return makeError(
            kDomain, 3,
            QStringLiteral("Could not list the chats folder %1: it is not a folder").arg(*directory));
    const QDir dir(*directory);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    result.chats.reserve(entries.size());
    for (const QString& entry : entries) {
        if (QFileInfo(entry).suffix() != QLatin1String("json"))
            continue;
        const QString path = dir.filePath(entry);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            result.skipped.append(path + QStringLiteral(": ") + file.errorString());
            continue;
        }
        auto data = ChatData::decode(file.readAll());
        if (!data) {
            result.skipped.append(path + QStringLiteral(": ") + data.error().message);
            continue;
        }
        if (!isSafeChatId(data->id)) {
            result.skipped.append(path + QStringLiteral(": the chat id is not a valid identifier"));
            continue;
        }
        result.chats.append({std::move(*data), path});
    }
    for (const QString& skipped : std::as_const(result.skipped))
        Log::warning(
            lcChatStorage(),
            QStringLiteral("[ChatStorage] Skipped a chat file that could not be read, left as it is: ") +
                skipped);
    return result;
}

Result<std::optional<ChatData>> ChatStorage::readChatFile(const QString& chatId)
{
    auto path = chatFilePath(chatId);
    if (!path)
        return std::unexpected(path.error());
    QFile file(*path);
    if (!file.exists())
        return std::optional<ChatData>();
    if (!file.open(QIODevice::ReadOnly))
        return makeError(kDomain, 5, file.errorString());
    auto data = ChatData::decode(file.readAll());
    if (!data)
        return std::unexpected(data.error());
    return std::optional<ChatData>(std::move(*data));
}

Result<void> ChatStorage::writeChatFile(const ChatData& data, const QString& staleFile, bool keepDamagedFile)
{
    auto path = chatFilePath(data.id);
    if (!path)
        return std::unexpected(path.error());
    const QString folder = QFileInfo(*path).absolutePath();
    if (!QDir().mkpath(folder))
        return makeError(kDomain, 6, QStringLiteral("Could not create the chats folder %1").arg(folder));

    if (keepDamagedFile && QFileInfo::exists(*path)) {
        const QString aside =
            *path + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        if (!QFile::rename(*path, aside))
            return makeError(kDomain, 7,
                             QStringLiteral("Could not keep the unreadable chat file %1 aside").arg(*path));
        Log::warning(lcChatStorage(),
                     QStringLiteral("[ChatStorage] Kept an unreadable chat file as ") + aside);
    }

    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return makeError(kDomain, 8, file.errorString());
    const QByteArray bytes = data.encode();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return makeError(kDomain, 8, file.errorString());
    }
    {
        QMutexLocker lock(&hookMutex());
        if (commitHook())
            commitHook()(*path);
    }
    if (!file.commit())
        return makeError(kDomain, 8, file.errorString());

    if (!staleFile.isEmpty() &&
        QFileInfo(staleFile).absoluteFilePath() != QFileInfo(*path).absoluteFilePath() &&
        QFileInfo(staleFile).absolutePath() == folder)
        QFile::remove(staleFile);
    return {};
}

void ChatStorage::setBeforeCommitHook(CommitHook hook)
{
    QMutexLocker lock(&hookMutex());
    commitHook() = std::move(hook);
}
