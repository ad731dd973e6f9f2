/*
 * Keeps each chat as one JSON file, named by its id, in a single folder, and lists, loads, saves
 * and deletes those files. A save snapshots the chat into a job for ChatFileWriter, and
 * `writeChatFile` takes the same three values such a job carries. Loading a chat's data first
 * waits for the writer, and deleting first makes the writer forget the chat. A chat may still sit
 * in a file under another name; its source path leads there until a save moves it to the name
 * built from its id.
 */
#include "chat/ChatStorage.h"

#include "chat/ChatFileWriter.h"
#include "chat/ChatStorageError.h"
#include "files/RegularFile.h"
#include "files/UserDataFile.h"
#include "log/Log.h"
#include "paths/AppPaths.h"
#include "scheduler/Scheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <cstring>
#include <execinfo.h>

TALVO_LOGGING_CATEGORY(lcChatStorage, "ChatStorage")

namespace {

// Far beyond any conversation, images included; a larger file is not a chat this program wrote.
constexpr qint64 kMaxChatFileBytes = 256LL * 1024 * 1024;

// Guards the hook below. As a function-local static it is built on first use, which C++ makes
// thread-safe.
QMutex& hookMutex()
{
    static QMutex mutex;
    return mutex;
}

// Touch the returned reference only while holding `hookMutex()`; an empty hook means nothing runs
// before a commit.
ChatStorage::CommitHook& commitHook()
{
    static ChatStorage::CommitHook hook;
    return hook;
}

// Logs at most 64 frames. `backtrace_symbols` returns one allocated block for all the strings, so
// the single `free` releases everything; it returns null when it cannot allocate.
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

// Changes the chat as well as reading it: the snapshot, stale path and damaged mark must be taken
// before the setters overwrite them. A chat read from `old.json` gets that file as `staleFile` on
// its first save; on the next one the source path already equals `path`, so nothing is stale.
ChatFileWriter::Job makeJob(Chat& chat, const QString& path)
{
    ChatFileWriter::Job job;
    job.data = chat.snapshot();
    // Compares absolute paths, so another spelling of the same file is not taken for a leftover to
    // remove.
    if (!chat.sourcePath().isEmpty() &&
        QFileInfo(chat.sourcePath()).absoluteFilePath() != QFileInfo(path).absoluteFilePath())
        job.staleFile = chat.sourcePath();
    job.keepDamagedFile = chat.storedFileDamaged();
    // The writer takes care of both from now on.
    chat.setSourcePath(path);
    chat.setStoredFileDamaged(false);
    return job;
}

// Has three outcomes: an error, an empty string for a deleted chat that must not be written again,
// or the path to write. Callers test for the error first, then for the empty string.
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

// Only works out the path; the folder may not exist yet, and `writeChatFile` creates it when
// needed.
Result<QString> ChatStorage::chatsDirectory()
{
    const QString dataHome = AppPaths::dataHome();
    if (dataHome.isEmpty())
        return makeChatStorageError(ChatStorageError::noDataFolder);
    return QDir(AppPaths::appData()).filePath(QStringLiteral("LocalChats"));
}

// The id becomes a file name, so `chatFilePath` refuses whatever is not UUID text before building
// a path from it.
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
        return makeChatStorageError(ChatStorageError::invalidChatId);
    return QDir(*directory).filePath(chatId + QStringLiteral(".json"));
}

// Blocks until the writer has a result for this job, and returns it. A deleted chat counts as
// success with nothing written.
Result<void> ChatStorage::saveChat(Chat& chat)
{
    auto path = prepareSave(chat);
    if (!path)
        return std::unexpected(path.error());
    if (path->isEmpty())
        return {};
    return ChatFileWriter::shared().enqueue(makeJob(chat, *path)).get();
}

// Queues the save without waiting. Only a failure to prepare it is logged here; the job's own
// result is not looked at. The snapshot is taken before this returns.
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

// Builds the chats from summaries, newest first. One `now` serves both the sorting and the chats
// without a creation time, so the two agree.
Result<QList<ChatPtr>> ChatStorage::loadChats()
{
    auto listing = listChatFiles();
    if (!listing)
        return std::unexpected(listing.error());
    QList<ChatPtr> chats;
    chats.reserve(listing->chats.size());
    const QDateTime now = Scheduler::shared().now();
    ChatListing::sortNewestFirst(listing->chats, now);
    const QString folder = chatsDirectory().value_or(QString());
    for (const ChatSummary& summary : std::as_const(listing->chats))
        chats.append(chatFromSummary(summary, now, folder));
    return chats;
}

ChatPtr ChatStorage::chatFromSummary(const ChatSummary& summary, const QDateTime& now, const QString& folder)
{
    return Chat::fromSummary(summary, summary.createdAt.value_or(now),
                             folder.isEmpty() ? QString() : folder + u'/' + summary.fileName);
}

Result<QList<Message>> ChatStorage::loadMessages(const Chat& chat)
{
    return loadMessages(chat.id(), chat.sourcePath());
}

// A chat without a file yields an empty list, not an error.
Result<QList<Message>> ChatStorage::loadMessages(const QString& chatId, const QString& source)
{
    auto data = loadChatData(chatId, source);
    if (!data)
        return std::unexpected(data.error());
    return *data ? (*data)->messages : QList<Message>();
}

// Waits for the writer first, so that a save still under way is not missed. The result is an
// error, an empty optional when there is no file, or the data.
Result<std::optional<ChatData>> ChatStorage::loadChatData(const QString& chatId, const QString& source)
{
    ChatFileWriter::shared().waitForChat(chatId);
    auto canonical = chatFilePath(chatId);
    if (!canonical)
        return std::unexpected(canonical.error());
    // A chat read from a file under another name keeps reading that file until its first save moves it.
    if (!source.isEmpty() && source != *canonical &&
        QFileInfo(source).absolutePath() == QFileInfo(*canonical).absolutePath()) {
        // A source that cannot be read, or that holds another chat's id, is passed over without an
        // error, and the file named by the id decides the result.
        auto data = readChatFileAt(source);
        if (data && data->id == chatId)
            return std::optional<ChatData>(std::move(*data));
    }
    // `exists()` follows links and is false for a broken one. The link test sends that case on to
    // the read instead of reporting that there is no file.
    if (!QFileInfo(*canonical).exists() && !QFileInfo(*canonical).isSymLink())
        return std::optional<ChatData>();
    auto data = readChatFileAt(*canonical);
    if (!data)
        return std::unexpected(data.error());
    return std::optional<ChatData>(std::move(*data));
}

Result<void> ChatStorage::deleteChat(const Chat& chat)
{
    auto path = chatFilePath(chat.id());
    if (!path)
        return std::unexpected(path.error());
    Log::console(lcChatStorage(), QStringLiteral("[ChatStorage] Attempting to delete chat file at ") + *path);
    // Must come before the files are removed, since a save written afterwards would bring the chat
    // back.
    ChatFileWriter::shared().forget(chat.id());
    // A chat read from a file under another name has that file as its own; it goes too, and it counts.
    QStringList files;
    const QString source = chat.sourcePath();
    // The source is listed only when it differs from the path below; listed twice, the second
    // removal would fail on a file already gone.
    if (!source.isEmpty() && QFileInfo(source).absoluteFilePath() != QFileInfo(*path).absoluteFilePath() &&
        QFileInfo(source).exists())
        files << source;
    if (QFileInfo::exists(*path))
        files << *path;
    // Having nothing to delete is a success, so deleting the same chat twice is fine.
    if (files.isEmpty()) {
        Log::console(lcChatStorage(),
                     QStringLiteral("[ChatStorage] No chat file found to delete for chatId: ") + chat.id() +
                         QStringLiteral(" at ") + *path);
        return {};
    }
    for (const QString& name : std::as_const(files)) {
        QFile file(name);
        // The first failure ends the loop. The source comes first, so if it cannot be removed, the
        // file named by the id stays too.
        if (!file.remove()) {
            Log::console(lcChatStorage(),
                         QStringLiteral("[ChatStorage] ERROR deleting chat file for chatId: ") + chat.id() +
                             QStringLiteral(": ") + file.errorString());
            return makeChatStorageError(ChatStorageError::deleteFailed, file.errorString());
        }
    }
    Log::console(lcChatStorage(),
                 QStringLiteral("[ChatStorage] Successfully deleted chat file for chatId: ") + chat.id());
    return {};
}

// Refuses only a path that exists and is not a folder; a missing folder is passed on to
// `ChatListing::read`.
Result<ChatListing> ChatStorage::listChatFiles(std::stop_token stop, QThreadPool* pool)
{
    auto directory = chatsDirectory();
    if (!directory)
        return std::unexpected(directory.error());
    const QFileInfo info(*directory);
    if (info.exists() && !info.isDir())
        return makeChatStorageError(ChatStorageError::notAFolder, *directory);
    return ChatListing::read(*directory, kMaxChatFileBytes, std::move(stop), pool);
}

// An empty result covers both an unknown path and a missing folder; the reason is not kept.
std::optional<ChatListing> ChatStorage::listIndexedChats()
{
    auto directory = chatsDirectory();
    if (!directory || !QFileInfo(*directory).isDir())
        return std::nullopt;
    return ChatListing::fromIndex(*directory, kMaxChatFileBytes);
}

// Unlike `loadChatData`, this neither waits for the writer nor looks at a source under another
// name.
Result<std::optional<ChatData>> ChatStorage::readChatFile(const QString& chatId)
{
    auto path = chatFilePath(chatId);
    if (!path)
        return std::unexpected(path.error());
    if (!QFileInfo(*path).exists() && !QFileInfo(*path).isSymLink())
        return std::optional<ChatData>();
    auto data = readChatFileAt(*path);
    if (!data)
        return std::unexpected(data.error());
    return std::optional<ChatData>(std::move(*data));
}

Result<ChatData> ChatStorage::readChatFileAt(const QString& path)
{
    // The limit is 256 × 1024 × 1024 = 268,435,456 bytes, the same one the listing uses. Read
    // failures are wrapped as `readFailed`, while decoding errors pass through unchanged.
    const Result<QByteArray> bytes =
        RegularFile::read(path, QFileInfo(path).absolutePath(), kMaxChatFileBytes);
    if (!bytes)
        return makeChatStorageError(ChatStorageError::readFailed, bytes.error().message);
    return ChatData::decode(*bytes);
}

// The order protects what is on disk: a damaged file is moved aside before anything is written,
// and the stale file goes only after the commit has succeeded. An earlier failure returns with the
// stale file still in place.
Result<void> ChatStorage::writeChatFile(const ChatData& data, const QString& staleFile, bool keepDamagedFile)
{
    auto path = chatFilePath(data.id);
    if (!path)
        return std::unexpected(path.error());
    const QString folder = QFileInfo(*path).absolutePath();
    if (!QDir().mkpath(folder))
        return makeChatStorageError(ChatStorageError::folderNotCreated, folder);

    if (keepDamagedFile && QFileInfo::exists(*path)) {
        const QString aside =
            *path + QStringLiteral(".damaged-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // `QFile::rename` does not overwrite, so a taken name fails as well. The save then stops,
        // leaving the damaged file where it was.
        if (!QFile::rename(*path, aside))
            return makeChatStorageError(ChatStorageError::damagedFileNotKept, *path);
        Log::warning(lcChatStorage(),
                     QStringLiteral("[ChatStorage] Kept an unreadable chat file as ") + aside);
    }

    UserDataFile file(*path);
    if (!file.open(QIODevice::WriteOnly))
        return makeChatStorageError(ChatStorageError::writeFailed, file.errorString());
    const QByteArray bytes = data.encode();
    // Cleared so that a nonzero value afterwards comes from the calls below and not from earlier
    // work.
    errno = 0;
    // A short write counts as a failure, and flushing brings out errors on buffered bytes before
    // the hook and the commit.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // The cause, before cancelling replaces it with its own words ("No space left on device", not
        // "Writing canceled by application").
        const int failure = errno;
        const QString cause =
            failure != 0 ? QString::fromLocal8Bit(std::strerror(failure)) : file.errorString();
        file.cancelWriting();
        return makeChatStorageError(ChatStorageError::writeFailed, cause);
    }
    {
        // The hook runs with the mutex held, so it must not call `setBeforeCommitHook`, which
        // would wait for itself. The block releases the lock before the commit.
        QMutexLocker lock(&hookMutex());
        if (commitHook())
            commitHook()(*path);
    }
    // Cleared again, since the hook may have left a value behind.
    errno = 0;
    if (!file.commit()) {
        const int failure = errno;
        return makeChatStorageError(ChatStorageError::writeFailed,
                                    failure != 0 ? QString::fromLocal8Bit(std::strerror(failure))
                                                 : file.errorString());
    }

    // Removes the old file only if it is a different one in the same folder. The chat is already
    // committed, so a failed removal does not fail the save.
    if (!staleFile.isEmpty() &&
        QFileInfo(staleFile).absoluteFilePath() != QFileInfo(*path).absoluteFilePath() &&
        QFileInfo(staleFile).absolutePath() == folder)
        QFile::remove(staleFile);
    return {};
}

// Waits for a hook that is running, so the old one is no longer in use when this returns. An empty
// hook turns the call off.
void ChatStorage::setBeforeCommitHook(CommitHook hook)
{
    QMutexLocker lock(&hookMutex());
    commitHook() = std::move(hook);
}
