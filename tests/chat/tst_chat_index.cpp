// The chats listing and its index: the index is only a shortcut, so whatever happens to it or behind its
// back, the listing says what the chat files say. And a listed chat reads its messages only when opened.
#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "LogCapture.h"

#include "chat/ChatData.h"
#include "chat/ChatFileWriter.h"
#include "chat/ChatIndex.h"
#include "chat/ChatListing.h"
#include "chat/ChatStorage.h"
#include "chat/ChatViewModel.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QtEndian>
#include <QtTest>

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's runtime calls these hooks for every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Runs the chat listing, the index format and the folder manager against real files in a test
// folder and compares the results with what those files hold. Several tests follow one path: write
// stored chats, let a first listing or manager produce the index, alter files behind it, then list
// again and compare names, bytes or the number of files read. The first step has to finish before
// the files are altered, or there is no index to be out of date. Manager tests wait for
// localChatsLoaded, when the quick list is shown, and then for storedChatsChecked, when the files'
// real state has been applied.
constexpr qint64 kMaxBytes = 1 << 20;

// What is done to the folder between the first listing, which writes the index, and the second.
// The Index values leave the chat files alone, so the names must stay the same; the Chat values
// leave the index alone, so it is out of date.
enum class Change
{
    None,
    IndexRemoved,
    IndexBitFlipped,
    IndexCutShort,
    IndexOfAnotherKind,
    // Opening a pipe for reading normally blocks until a writer appears, so a listing that simply
    // opened whatever bears the index's name would hang here.
    IndexIsAPipe,
    IndexLinksToAnOutsideFile,
    IndexLinksToAnOutsidePipe,
    // The hardest change to notice: neither the size nor the modification time tells that the
    // content is different.
    ChatRenamedSameSizeAndTime,
    ChatDeleted,
    ChatAdded,
    ChatDamaged,
};

// A larger i gives a later creation time, one second per step, so chat 24 is newer than chat 23
// and negative numbers are older than chat 0. The order in which lists are expected rests on this.
// The id is new on each call, so a caller must keep the returned data to find the file again.
ChatData storedChat(int i)
{
    ChatData data;
    data.id = uuidString(QUuid::createUuid());
    data.name = QStringLiteral("chat %1").arg(i);
    data.modelName = QStringLiteral("m");
    data.createdAt = testDate(0).addSecs(i);
    // The single message carries the chat's number, so a test can tell whose messages it has been
    // given, and it shares the chat's creation time.
    data.messages.append(Message::make(data.id, QStringLiteral("user"), QStringLiteral("hello %1").arg(i),
                                       LLMType::Local, *data.createdAt));
    return data;
}

// Sorted, because the listing tests compare which chats are present and not their order.
// listedNames keeps the order for tests where it matters.
QStringList namesOf(const QList<ChatSummary>& chats)
{
    QStringList names;
    for (const ChatSummary& chat : chats)
        names.append(chat.name);
    names.sort();
    return names;
}

// Writes bytes into the file in place and puts its modification time back, as a careless tool might.
void overwriteKeepingTime(const QString& path, const QByteArray& bytes)
{
    // The empty braces zero the structure; the word struct is needed because a function has the
    // same name.
    struct stat before
    {
    };
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    // ReadWrite does not truncate, so the new bytes must be as many as the old ones or a tail of
    // the old content would remain. "CHAT 2" for "chat 2" keeps the length.
    QVERIFY(file.open(QIODevice::ReadWrite));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // Access time first, then modification time, as utimensat expects. The file's change time
    // cannot be set this way and moves on with the write, which leaves a trace of it for the
    // listing to find.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// What happens to the chat files between two starts.
enum class Behind
{
    Nothing,
    // The test gives the chat a name of another length, so here the file's size changes as well.
    Renamed,
    Removed,
    Added,
    Damaged,
    // The file's creation date is moved back, so the chat has to change its place in the list and
    // not just its details.
    MadeOlder,
};

// Keeps the order of the list, so comparing with an expected list checks sorting and paging along
// with the names.
QStringList listedNames(const QList<ChatPtr>& chats)
{
    QStringList names;
    for (const ChatPtr& chat : chats)
        names.append(chat->name());
    return names;
}

// The chats files by name with their bytes, the index left out.
QMap<QString, QByteArray> chatFiles(const ChatTestEnvironment& env)
{
    // Holding whole contents lets one comparison before and after a run show a file that was
    // added, removed or rewritten, even when the rewrite kept its size.
    QMap<QString, QByteArray> files;
    for (const QString& name : QDir(env.chatsDir()).entryList({QStringLiteral("*.json")}, QDir::Files))
        files.insert(name, env.readFile(env.chatsDir() + u'/' + name));
    return files;
}

// Writes `count` stored chats, storedChat(0) onwards, into the chats folder.
QList<ChatData> writeStoredChats(ChatTestEnvironment& env, int count)
{
    QList<ChatData> stored;
    for (int i = 0; i < count; ++i) {
        // The position in the returned list equals the chat's number: stored.at(24) is chat 24,
        // the newest of 25, and so stands first in the manager's list.
        stored.append(storedChat(i));
        env.writeFile(env.chatPath(stored.last().id), stored.last().encode());
    }
    return stored;
}

// A first start, which reads every file and writes the index.
void startOnceAndWait(FolderManager& manager)
{
    // The spy is made before start(), so a signal sent early is not missed. Callers put the
    // manager in a block of its own, so that it is destroyed before they alter files or start the
    // next one.
    QSignalSpy checked(&manager, &FolderManager::storedChatsChecked);
    manager.start();
    QVERIFY(checked.wait(20000));
}

// The largest single allocation made while watching, where the sanitizers let us see them.
std::atomic<bool> g_watchAllocations{false};
// Atomic because allocations may come from several threads while the watch is on.
std::atomic<size_t> g_largestAllocation{0};

#if defined(__SANITIZE_ADDRESS__)
// Runs inside the allocator, so it must not allocate or log itself; it touches nothing but the two
// atomics.
void noteAllocation(const volatile void*, size_t size)
{
    if (!g_watchAllocations.load(std::memory_order_relaxed))
        return;
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `largest`, so the loop ends either when this size is stored or
    // when another thread has recorded one at least as big. With 500 stored, a size of 800
    // replaces it and a size of 300 does not enter the loop.
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
    }
}
// The hooks are installed as a pair; frees do not matter for the largest allocation.
void noteFree(const volatile void*) {}
#endif

} // namespace

class ChatIndexTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listingFollowsTheFiles_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("names");
        // How many chat files the second listing has to open. 0 means the index answered for all
        // of them, 3 that it was of no use, and 1 that a single file differed from it.
        QTest::addColumn<int>("filesRead");
        // Files that are in the folder but do not hold a valid chat; they are reported apart from
        // the listed names.
        QTest::addColumn<int>("skipped");

        const QStringList three{"chat 0", "chat 1", "chat 2"};
        QTest::newRow("unchanged") << Change::None << three << 0 << 0;
        QTest::newRow("index removed") << Change::IndexRemoved << three << 3 << 0;
        QTest::newRow("index with a flipped bit") << Change::IndexBitFlipped << three << 3 << 0;
        QTest::newRow("index cut short") << Change::IndexCutShort << three << 3 << 0;
        QTest::newRow("index of another kind") << Change::IndexOfAnotherKind << three << 3 << 0;
        QTest::newRow("index is a pipe") << Change::IndexIsAPipe << three << 3 << 0;
        QTest::newRow("index links to an outside file")
            << Change::IndexLinksToAnOutsideFile << three << 3 << 0;
        QTest::newRow("index links to an outside pipe")
            << Change::IndexLinksToAnOutsidePipe << three << 3 << 0;
        QTest::newRow("chat renamed, same size and time")
            << Change::ChatRenamedSameSizeAndTime << QStringList{"chat 0", "chat 1", "CHAT 2"} << 1 << 0;
        // Nothing is read: a missing file is noticed from the folder itself, and its entry in the
        // index is dropped.
        QTest::newRow("chat deleted") << Change::ChatDeleted << QStringList{"chat 0", "chat 1"} << 0 << 0;
        QTest::newRow("chat added") << Change::ChatAdded
                                    << QStringList{"chat 0", "chat 1", "chat 2", "chat 3"} << 1 << 0;
        // The damaged file is opened once to find that out, so it counts both as read and as
        // skipped.
        QTest::newRow("chat damaged") << Change::ChatDamaged << QStringList{"chat 0", "chat 1"} << 1 << 1;
    }

    void listingFollowsTheFiles()
    {
        QFETCH(Change, change);
        QFETCH(QStringList, names);
        QFETCH(int, filesRead);
        QFETCH(int, skipped);
        // Has to be sorted the same way as namesOf does it; by character code "CHAT 2" comes
        // before "chat 0", unlike in the row above.
        names.sort();

        ChatTestEnvironment env(QStringLiteral("chat-index-follows"));
        LogCapture logs;
        QList<ChatData> chats;
        for (int i = 0; i < 3; ++i) {
            chats.append(storedChat(i));
            env.writeFile(env.chatPath(chats.last().id), chats.last().encode());
        }
        const QString index = env.chatsDir() + u'/' + ChatIndex::fileName();
        const auto first = ChatListing::read(env.chatsDir(), kMaxBytes);
        QVERIFY(first);
        // With no index yet, all three files are read. This is the baseline that the row's
        // filesRead is measured against.
        QCOMPARE(first->filesRead, 3);
        QVERIFY(QFile::exists(index));

        const QString last = env.chatPath(chats.at(2).id);
        const QByteArray indexBytes = env.readFile(index);
        // Lies beside the chats folder and not in it, so a write through the link would show up
        // there.
        const QString outside = env.root + QStringLiteral("/outside");
        const QByteArray outsideBytes = "not the program's to write\n";
        switch (change) {
        case Change::None:
            break;
        case Change::IndexRemoved:
            QVERIFY(QFile::remove(index));
            break;
        case Change::IndexBitFlipped: {
            QByteArray flipped = indexBytes;
            // Flips one bit in the middle byte and keeps the length, so the damage has to be found
            // from the content and not from the size.
            flipped[flipped.size() / 2] = char(flipped.at(flipped.size() / 2) ^ 0x10);
            env.writeFile(index, flipped);
            break;
        }
        case Change::IndexCutShort:
            // Takes off the 32 bytes of the digest and 8 more of the body. What is then in the
            // digest's place is ordinary content.
            env.writeFile(index, indexBytes.left(indexBytes.size() - 40));
            break;
        case Change::IndexOfAnotherKind:
            env.writeFile(index, "{\"chats\": []}");
            break;
        case Change::IndexIsAPipe:
            // mkfifo fails if the name is taken, so the index has to go first. The same holds for
            // the links below.
            QVERIFY(QFile::remove(index));
            QCOMPARE(::mkfifo(QFile::encodeName(index).constData(), 0600), 0);
            break;
        case Change::IndexLinksToAnOutsideFile:
            env.writeFile(outside, outsideBytes);
            QVERIFY(QFile::remove(index));
            QVERIFY(QFile::link(outside, index));
            break;
        case Change::IndexLinksToAnOutsidePipe:
            QCOMPARE(::mkfifo(QFile::encodeName(outside).constData(), 0600), 0);
            QVERIFY(QFile::remove(index));
            QVERIFY(QFile::link(outside, index));
            break;
        case Change::ChatRenamedSameSizeAndTime: {
            ChatData renamed = chats.at(2);
            renamed.name = QStringLiteral("CHAT 2");
            // Same id and same length under the same file name; encode() must give as many bytes
            // as before for the overwrite to leave a whole file.
            overwriteKeepingTime(last, renamed.encode());
            break;
        }
        case Change::ChatDeleted:
            QVERIFY(QFile::remove(last));
            break;
        case Change::ChatAdded: {
            const ChatData added = storedChat(3);
            env.writeFile(env.chatPath(added.id), added.encode());
            break;
        }
        case Change::ChatDamaged:
            // Cut off in the middle of the object, so it is not valid JSON.
            env.writeFile(last, "{\"id\": ");
            break;
        }

        const auto listing = ChatListing::read(env.chatsDir(), kMaxBytes);
        QVERIFY(listing);
        QCOMPARE(namesOf(listing->chats), names);
        QCOMPARE(listing->filesRead, filesRead);
        QCOMPARE(listing->skipped.size(), skipped);
        if (change == Change::ChatDamaged) {
            // The damaged file must be left byte for byte as it was, so that a person can still
            // rescue it, and the log must name it.
            QCOMPARE(env.readFile(last), QByteArray("{\"id\": "));
            QVERIFY(logs.contains(last + QStringLiteral(": The chat file is not valid")));
        }
        // These three leave a regular file with unusable content, which is worth a line in the
        // log. The rows with a missing index, a pipe or a link do not ask for this message.
        if (change == Change::IndexBitFlipped || change == Change::IndexCutShort ||
            change == Change::IndexOfAnotherKind)
            QVERIFY(logs.contains(QStringLiteral("Ignoring the chat index and reading every chat file")));
        // A link in the index's place is replaced by the index itself; what it led to stays as it was.
        if (change == Change::IndexLinksToAnOutsideFile) {
            QCOMPARE(env.readFile(outside), outsideBytes);
            QVERIFY(!QFileInfo(index).isSymLink());
        }
        if (change == Change::IndexLinksToAnOutsidePipe) {
            struct stat info
            {
            };
            // lstat looks at the name itself without opening it, so the test cannot block on the
            // pipe.
            QCOMPARE(::lstat(QFile::encodeName(outside).constData(), &info), 0);
            QVERIFY(S_ISFIFO(info.st_mode));
            QVERIFY(!QFileInfo(index).isSymLink());
        }

        // The index now vouches for what is there, a damaged chat file included, and nothing else.
        const auto again = ChatListing::read(env.chatsDir(), kMaxBytes);
        QVERIFY(again);
        QCOMPARE(namesOf(again->chats), names);
        QCOMPARE(again->skipped.size(), skipped);
        // For a pipe, just the names and the skipped count are checked again; nothing is claimed
        // about the index being there afterwards.
        if (change != Change::IndexIsAPipe) {
            // The second listing must have brought the index up to date, or the changed files
            // would be read again on every start.
            QCOMPARE(again->filesRead, 0);
            const auto stored = ChatIndex::load(env.chatsDir());
            // The first test is for a failed load, the second for a load that found no index.
            QVERIFY(stored && *stored);
            // A damaged file has an entry too, with its problem, which spares reading it again. In
            // the damaged row that is 2 names and 1 skipped, so 3 entries.
            QCOMPARE((*stored)->size(), names.size() + skipped);
        }
    }

    // An index that claims more entries than its bytes could hold is refused before anything is set aside
    // for them, however well its digest matches.
    void aCountBeyondTheBytesIsRefusedAtOnce()
    {
        QList<ChatSummary> summaries;
        for (int i = 0; i < 3; ++i) {
            ChatSummary summary;
            summary.fileName = QStringLiteral("%1.json").arg(i);
            summary.name = QStringLiteral("chat %1").arg(i);
            summaries.append(summary);
        }
        const QByteArray encoded = ChatIndex::encode(summaries);
        // The last 32 bytes are the digest. Before them come a header line, a count of four bytes
        // with the lowest first, and the entries.
        QByteArray body = encoded.left(encoded.size() - 32);
        // The view stops at the terminating zero, so this is the length of the header line, 17
        // bytes.
        const qsizetype countAt = QByteArrayView("TalvoChatIndex 2\n").size();
        // Checks that the count really is at this position before it is overwritten; a change of
        // the format fails here and not in a confusing way further down.
        QCOMPARE(qFromLittleEndian<quint32>(body.constData() + countAt), quint32(3));
        qToLittleEndian(quint32(0xFFFFFFFF), body.data() + countAt);
        // The digest is computed anew over the altered body, so the refusal must come from the
        // check of the count. With the old digest the test would pass without reaching it.
        const QByteArray hostile = body + QCryptographicHash::hash(body, QCryptographicHash::Blake2b_256);
        const auto decoded = ChatIndex::decode(hostile);
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().message,
                 QStringLiteral("The chat index is damaged: it counts more entries than its bytes can hold"));
        // The untouched bytes still decode to the same three entries, so the check does not refuse
        // a true count.
        QCOMPARE(ChatIndex::decode(encoded).value_or(QList<ChatSummary>{}), summaries);
    }

    // Shows that the digest is checked before the entries are decoded, by watching how large a
    // single allocation gets during the call.
    void aLargeIndexWithAWrongDigestIsNotDecoded()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The hooks stay installed after this test; g_watchAllocations keeps them quiet outside
        // the one call being measured.
        __sanitizer_install_malloc_and_free_hooks(noteAllocation, noteFree);
#else
        // Ends the test here, so in other builds nothing below runs.
        QSKIP("Allocations are seen only in a build with the address sanitizer");
#endif
        // Tens of MB of well-formed entries under a digest that does not match: decoding them would take
        // memory in proportion to the file before the digest refuses it.
        ChatSummary summary;
        summary.fileName = QStringLiteral("0.json");
        summary.name = QStringLiteral("chat");
        const QByteArray one = ChatIndex::encode({summary});
        const QByteArray head = QByteArray("TalvoChatIndex 2\n");
        // Cuts the single entry out of an encoded index: what remains after the header line and
        // the four bytes of the count in front and the 32 bytes of digest at the end.
        const QByteArray entry = one.mid(head.size() + 4, one.size() - head.size() - 4 - 32);
        // As many copies as fit in 40 MiB. An entry of 64 bytes, for example, would give 41943040
        // / 64 = 655360 of them.
        const quint32 count = quint32((40 << 20) / entry.size());
        // The four zero bytes hold the place of the count, which is filled in on the next line.
        QByteArray damaged = head + QByteArray(4, '\0') + entry.repeated(count) + QByteArray(32, '\0');
        qToLittleEndian(count, damaged.data() + head.size());

        g_largestAllocation = 0;
        // Switched on after the large input has been built and off before the checks, so that
        // neither the input's own 40 MiB nor what the test macros allocate is counted.
        g_watchAllocations = true;
        const auto decoded = ChatIndex::decode(damaged);
        g_watchAllocations = false;
        QVERIFY(!decoded);
        QCOMPARE(decoded.error().message,
                 QStringLiteral("The chat index is damaged: its digest does not match its content"));
        // The limit of 1 MiB is far below the 40 MiB of input, so even one copy of the content
        // would break it, while small allocations for the error message fit.
        QVERIFY2(g_largestAllocation < size_t(1 << 20), qPrintable(QString::number(g_largestAllocation)));
        // The same bytes under their own digest decode in full.
        damaged.chop(32);
        // The hash is computed before it is appended, so it covers the header, the count and the
        // entries, just as the format requires.
        damaged += QCryptographicHash::hash(damaged, QCryptographicHash::Blake2b_256);
        const auto whole = ChatIndex::decode(damaged);
        QVERIFY(whole);
        // Shows that the refusal above was due to the digest alone. Comparing the last entry as
        // well proves that no entry boundary slipped on the way.
        QCOMPARE(whole->size(), qsizetype(count));
        QCOMPARE(whole->last(), summary);
    }

    void indexIsReadableByItsOwnerOnly()
    {
        ChatTestEnvironment env(QStringLiteral("chat-index-private"));
        const ChatData chat = storedChat(0);
        env.writeFile(env.chatPath(chat.id), chat.encode());
        // The listing writes the index as a side effect, which is what this test looks at.
        QVERIFY(ChatListing::read(env.chatsDir(), kMaxBytes));
        struct stat info
        {
        };
        const QString index = env.chatsDir() + u'/' + ChatIndex::fileName();
        QCOMPARE(::stat(QFile::encodeName(index).constData(), &info), 0);
        // The mask drops the file type bits and leaves the permissions. The index repeats chat
        // names, so group and others must get no access.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    // The values are chosen for what an encoding easily loses: signs, the top bit, precision and
    // characters outside ASCII.
    void indexRoundTripsEveryField()
    {
        ChatSummary full;
        full.fileName = QStringLiteral("a.json");
        full.size = 12345;
        // Larger than 2 to the power of 53, so passing it through a double would change the last
        // digits.
        full.modifiedNs = 1714557600123456789;
        // Negative, so the field has to keep its sign.
        full.changedNs = -1;
        // All 64 bits set; stored as a signed or shorter number it would not come back the same.
        full.inode = 0xFFFFFFFFFFFFFFFF;
        full.id = uuidString(QUuid::createUuid());
        // An accented letter and a character that takes two UTF-16 units, so counting characters
        // where bytes are meant would show.
        full.name = QStringLiteral("Übersicht 👋");
        full.modelName = QStringLiteral("llama3:latest");
        full.createdAt = testDate(10, 30, 5);
        full.associatedNoteId = QString();
        full.associatedMeetingNoteId = QStringLiteral("M");
        // An entry for an unreadable file has little more than its name and the problem; the
        // fields left at their defaults must come back as they were.
        ChatSummary damaged;
        damaged.fileName = QStringLiteral("b.json");
        damaged.problem = QStringLiteral("not a chat");
        const QList<ChatSummary> summaries{full, damaged};
        const auto decoded = ChatIndex::decode(ChatIndex::encode(summaries));
        QVERIFY(decoded);
        QCOMPARE(*decoded, summaries);
        // One byte too many at the end is refused rather than ignored.
        QVERIFY(!ChatIndex::decode(ChatIndex::encode(summaries) + "x"));
    }

    // Listing reads no messages; opening one chat reads its file alone; renaming a chat whose messages were
    // never read keeps them in its file.
    void aListedChatReadsItsMessagesWhenOpened()
    {
        ChatTestEnvironment env(QStringLiteral("chat-index-open"));
        QList<ChatData> stored = writeStoredChats(env, 3);
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(10000));
        // Newest first: position 0 is chat 2, 1 is chat 1 and 2 is chat 0. This is why "hello 2"
        // is expected from the first one below.
        const QList<ChatPtr> chats = manager.allFolder()->chats();
        QCOMPARE(chats.size(), 3);
        for (const ChatPtr& chat : chats)
            QVERIFY(!chat->messagesLoaded());

        // Selected at once; its file, which may hold megabytes of photos, is read on a worker.
        manager.selectChat(chats.at(0));
        QCOMPARE(manager.selectedChat(), chats.at(0));
        // Holds right after selecting because no events have been processed since; the messages
        // arrive once the loop runs again in the wait below.
        QVERIFY(!chats.at(0)->messagesLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(!chats.at(0)->isReadingInBackground(), 30000);
        QVERIFY(chats.at(0)->messagesLoaded());
        QCOMPARE(chats.at(0)->messages().size(), 1);
        QCOMPARE(chats.at(0)->messages().first().content, QStringLiteral("hello 2"));
        QVERIFY(!chats.at(1)->messagesLoaded());

        chats.at(1)->setName(QStringLiteral("renamed"));
        // Saves a chat whose messages are not in memory. Taking the empty list in memory for the
        // truth would wipe them from the file, so they are compared with the stored ones.
        QVERIFY(ChatStorage::saveChat(*chats.at(1)));
        const auto file = ChatStorage::readChatFile(chats.at(1)->id());
        QVERIFY(file && *file);
        QCOMPARE((*file)->name, QStringLiteral("renamed"));
        QCOMPARE((*file)->messages, stored.at(1).messages);
    }

    // A scan over every chat finds what is in the files without keeping their messages in memory.
    void aScanReadsTheFilesItNeedsAndKeepsNothing()
    {
        ChatTestEnvironment env(QStringLiteral("chat-index-scan"));
        QList<ChatData> stored = writeStoredChats(env, 5);
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(10000));
        // This chat differs from its file: memory says "hello X" and the file still says "hello
        // 1".
        ChatPtr inMemory = manager.findChat(stored.at(1).id);
        inMemory->setMessages({Message::make(inMemory->id(), QStringLiteral("user"),
                                             QStringLiteral("hello X"), LLMType::Local, testDate(1))});

        const QList<ChatPtr> found = manager.chatsWithMessage([](const Message& message) {
            // For chat 1 the condition fits both the text in memory and the one in the file, yet
            // the chat must come back once.
            return message.content == u"hello 3" || message.content == u"hello X" ||
                   message.content == u"hello 1";
        });
        QCOMPARE(found.size(), 2);
        // Results come newest first, so chat 3 stands before chat 1.
        QCOMPARE(found.at(0)->id(), stored.at(3).id);
        QCOMPARE(found.at(1)->id(), stored.at(1).id);
        // Chat 3 was found by reading its file, and the messages read for that were not kept in
        // the chat.
        QVERIFY(!found.at(0)->messagesLoaded());
    }

    // A note's chat is found among the stored chats through the chats index's note links, however it
    // belongs to the note: the chats of other notes or of none are not made into chats, and no chat file
    // is read, so opening a note costs the same with ten thousand chats as with ten.
    void aNotesChatIsFoundThroughTheIndex_data()
    {
        QTest::addColumn<QString>("name");
        // Which of the two link fields is set; empty means that the note's id in the chat's name
        // is the sole connection.
        QTest::addColumn<QString>("link");
        QTest::newRow("linked, renamed since") << "Budget"
                                               << "associatedMeetingNoteId";
        // The file's other link, which this program does not write, still finds its note.
        QTest::newRow("linked by the note key, renamed") << "Budget"
                                                         << "associatedNoteId";
        QTest::newRow("named for the note before links") << "Chat: Plan (%1)"
                                                         << "";
        QTest::newRow("its id anywhere in the name") << "About %1 and more"
                                                     << "";
    }
    void aNotesChatIsFoundThroughTheIndex()
    {
        QFETCH(QString, name);
        QFETCH(QString, link);
        ChatTestEnvironment env(QStringLiteral("chat-index-note"));
        writeStoredChats(env, 45);
        const QString noteId = uuidString(QUuid::createUuid());
        // The oldest chats, on the last page.
        ChatData noteChat = storedChat(-1);
        // The name is filled in just when it has a place for the id; arg() on a plain "Budget"
        // would log a warning.
        noteChat.name = name.contains(u'%') ? name.arg(noteId) : name;
        if (link == QLatin1String("associatedMeetingNoteId"))
            noteChat.associatedMeetingNoteId = noteId;
        else if (link == QLatin1String("associatedNoteId"))
            noteChat.associatedNoteId = noteId;
        env.writeFile(env.chatPath(noteChat.id), noteChat.encode());
        // Belongs to another note by both its link and its name, so a search that took just any
        // note's chat would be caught.
        ChatData otherNotes = storedChat(-2);
        otherNotes.associatedNoteId = uuidString(QUuid::createUuid());
        otherNotes.name = QStringLiteral("Chat: Other (%1)").arg(*otherNotes.associatedNoteId);
        env.writeFile(env.chatPath(otherNotes.id), otherNotes.encode());
        {
            FolderManager first;
            startOnceAndWait(first);
        }

        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        manager.start();
        QVERIFY(loaded.wait(20000));
        // One page of chats is turned into objects; the other 27 of the 47 are known from their
        // summaries.
        QCOMPARE(manager.storedChatsMade(), 20);
        NoteChatViewModel model(nullptr);
        model.setFolderManager(&manager);
        const ChatPtr found = model.findExistingChat(noteId);
        QVERIFY(found);
        QCOMPARE(found->id(), noteChat.id);
        // Found without reading its file; the messages still come later, when the chat is opened.
        QVERIFY(!found->messagesLoaded());
        const QList<ChatPtr> forNote = manager.chatsForNote(noteId);
        QCOMPARE(forNote.size(), 1);
        QCOMPARE(forNote.first(), found);
        // The one lookup that succeeded made one more chat, 20 + 1. chatsForNote returned that
        // same object and did not make a second.
        QCOMPARE(manager.storedChatsMade(), 21);
        // A note without a chat looks at nothing either.
        QVERIFY(!model.findExistingChat(uuidString(QUuid::createUuid())));
        QCOMPARE(manager.storedChatsMade(), 21);
    }

    // A second start lists the chats from the index at once, with the files that came or went since it
    // was written, and then checks the files: whatever changed behind the index shows then, in its place,
    // paging still reaches every chat once, and no chat file is written.
    void aWarmStartCatchesUpWithTheFiles_data()
    {
        QTest::addColumn<Behind>("behind");
        // The first page as shown before the files have been checked.
        QTest::addColumn<QStringList>("atOnce");
        // The whole list after the check, through the last page.
        QTest::addColumn<QStringList>("expected");

        QStringList newestFirst;
        for (int i = 24; i >= 0; --i)
            newestFirst.append(QStringLiteral("chat %1").arg(i));
        const auto without = [&newestFirst](const QString& name) {
            QStringList names = newestFirst;
            names.removeOne(name);
            return names;
        };
        QStringList renamed = newestFirst;
        renamed[0] = QStringLiteral("chat 24, renamed elsewhere");
        const QStringList added = QStringList{QStringLiteral("chat 25")} + newestFirst;
        const QStringList removed = without(QStringLiteral("chat 23"));
        // A page has 20 chats, so this is chat 24 down to chat 5.
        const QStringList indexed = newestFirst.mid(0, 20);
        QTest::newRow("nothing") << Behind::Nothing << indexed << newestFirst;
        QTest::newRow("renamed") << Behind::Renamed << indexed << renamed;
        // A deleted file is missing from the first list already, since the folder's names are
        // compared with the index at once. The page fills up from below and ends with chat 4.
        QTest::newRow("removed") << Behind::Removed << removed.mid(0, 20) << removed;
        // The new file is read at once because the index has nothing on it. It takes the top, and
        // the page ends with chat 6.
        QTest::newRow("added") << Behind::Added << added.mid(0, 20) << added;
        // The index still has good details for chat 22, so it is shown at first and goes once the
        // check has read the file.
        QTest::newRow("damaged") << Behind::Damaged << indexed << without(QStringLiteral("chat 22"));
        // At first in its old place at the top, then at the very end, behind chat 0.
        QTest::newRow("made older") << Behind::MadeOlder << indexed
                                    << without(QStringLiteral("chat 24")) + QStringList{"chat 24"};
    }
    void aWarmStartCatchesUpWithTheFiles()
    {
        QFETCH(Behind, behind);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, expected);

        ChatTestEnvironment env(QStringLiteral("chat-index-warm"));
        QList<ChatData> stored = writeStoredChats(env, 25);
        {
            FolderManager first;
            startOnceAndWait(first);
        }
        switch (behind) {
        case Behind::Nothing:
            break;
        case Behind::Renamed: {
            ChatData renamed = stored.at(24);
            renamed.name = QStringLiteral("chat 24, renamed elsewhere");
            env.writeFile(env.chatPath(renamed.id), renamed.encode());
            break;
        }
        case Behind::Removed:
            QVERIFY(QFile::remove(env.chatPath(stored.at(23).id)));
            break;
        case Behind::Added: {
            const ChatData added = storedChat(25);
            env.writeFile(env.chatPath(added.id), added.encode());
            break;
        }
        case Behind::Damaged:
            env.writeFile(env.chatPath(stored.at(22).id), "{");
            break;
        case Behind::MadeOlder: {
            ChatData older = stored.at(24);
            // One second before chat 0, which makes it the oldest of the 25.
            older.createdAt = testDate(0).addSecs(-1);
            env.writeFile(env.chatPath(older.id), older.encode());
            break;
        }
        }
        // Taken after the change and before the second start, so a later difference must have come
        // from the manager.
        const QMap<QString, QByteArray> files = chatFiles(env);

        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        QSignalSpy checked(&manager, &FolderManager::storedChatsChecked);
        manager.start();
        QVERIFY(loaded.wait(20000));
        // Listed as the index knew them, with the files new to it; the others are checked in the background.
        QCOMPARE(listedNames(manager.allFolder()->chats()), atOnce);
        QVERIFY(checked.wait(20000));

        // The check corrects the page that is already shown. With chat 22 gone, chat 4 moves up,
        // so the page is full again.
        QCOMPARE(listedNames(manager.allFolder()->chats()), expected.mid(0, 20));
        while (manager.chatLoader()->hasMoreContent())
            manager.chatLoader()->loadNextPage();
        // Pages are cut from a list that has shifted since the first one was shown, so a chat
        // listed twice or left out between two pages would appear here.
        QCOMPARE(listedNames(manager.allFolder()->chats()), expected);
        // The full list known to the manager has to agree with the paged one, names and order
        // alike.
        QCOMPARE(listedNames(manager.knownChats()), expected);
        QCOMPARE(chatFiles(env), files);
    }

    // A chat shown before the background check has caught up with its file writes nothing it did not read
    // from that file: a name given elsewhere since the index stays, a damaged file stays as it is.
    // Changed by the person in those first moments, it keeps the file's name and creation time.
    void aChatShownBeforeTheCheckKeepsItsFile_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<bool>("redatedAndChanged");
        QTest::newRow("renamed behind the index") << false << false;
        QTest::newRow("damaged behind the index") << true << false;
        QTest::newRow("renamed and re-dated behind the index, then changed") << false << true;
    }
    void aChatShownBeforeTheCheckKeepsItsFile()
    {
        QFETCH(bool, damaged);
        QFETCH(bool, redatedAndChanged);
        ChatTestEnvironment env(QStringLiteral("chat-index-shown-early"));
        QList<ChatData> stored = writeStoredChats(env, 25);
        {
            FolderManager first;
            startOnceAndWait(first);
        }
        ChatData renamed = stored.at(24);
        renamed.name = QStringLiteral("chat 24, renamed elsewhere");
        // Another creation date than the index has, so a save that used the index's details would
        // put the old date back into the file.
        if (redatedAndChanged)
            renamed.createdAt = testDate(0).addDays(-3);
        env.writeFile(env.chatPath(renamed.id), damaged ? QByteArray("{") : renamed.encode());
        QMap<QString, QByteArray> files = chatFiles(env);

        RecordingSender sender;
        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        QSignalSpy checked(&manager, &FolderManager::storedChatsChecked);
        manager.start();
        QVERIFY(loaded.wait(20000));
        // Chat 24 is on the first page as the index knew it, so it can be found before its file
        // has been checked.
        const ChatPtr chat = manager.findChat(renamed.id);
        QVERIFY(chat);
        {
            // What showing the chat does, and the time for a save to fall due.
            ChatViewModel shown(chat, &manager, sender);
            if (redatedAndChanged) {
                // A real change, which obliges the chat to be saved and must be merged with the
                // file's name, date and earlier message.
                chat->addMessage(Message::make(chat->id(), QStringLiteral("user"), QStringLiteral("more"),
                                               LLMType::Local, testDate(1)));
                chat->ensureSaved();
            }
            // Moves the test's own clock, so a delayed save falls due without real waiting.
            // Waiting for the writer then lets what was queued reach the disk before the check.
            env.scheduler.advance(0.2);
            ChatFileWriter::shared().waitForIdle();
            if (!damaged)
                QCOMPARE(chat->name(), renamed.name);
        }
        // wait() needs a new signal; if the check finished earlier, waiting now would run into the
        // timeout.
        if (checked.isEmpty())
            QVERIFY(checked.wait(20000));
        env.flushWrites();
        QMap<QString, QByteArray> after = chatFiles(env);
        if (redatedAndChanged) {
            const QString name = renamed.id + QStringLiteral(".json");
            // The changed file is taken out of both maps and judged by its content. What remains
            // in them is then compared byte for byte.
            const Result<ChatData> written = ChatData::decode(after.take(name));
            files.remove(name);
            QVERIFY(written);
            QCOMPARE(written->name, renamed.name);
            QCOMPARE(written->createdAt, renamed.createdAt);
            // The message from the file plus the added one, 1 + 1 = 2.
            QCOMPARE(written->messages.size(), renamed.messages.size() + 1);
        }
        QCOMPARE(after, files);
    }

    // A chat made and deleted after the check looked at the folder, before its result is applied, stays gone.
    void aChatMadeAndDeletedWhileTheFilesAreCheckedStaysGone()
    {
        ChatTestEnvironment env(QStringLiteral("chat-index-made-deleted"));
        writeStoredChats(env, 25);
        {
            FolderManager first;
            startOnceAndWait(first);
        }
        const QString indexPath = env.chatsDir() + u'/' + ChatIndex::fileName();
        const auto indexBytes = [&indexPath] {
            QFile file(indexPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray indexBefore = indexBytes();

        FolderManager manager;
        ChatPtr made;
        // Before the check starts: a chat is made, and shown in the list.
        connect(&manager, &FolderManager::localChatsLoaded, this, [&] {
            // Runs inside the signal, so the chat exists before loaded.wait() returns and before
            // the check lists the folder.
            made = *manager.addNewChat(QStringLiteral("made and deleted"));
            manager.allFolder()->insertChatAtFront(made);
        });
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        QSignalSpy checked(&manager, &FolderManager::storedChatsChecked);
        manager.start();
        QVERIFY(loaded.wait(20000));
        QVERIFY(made);
        const QString id = made->id();
        // The check has listed the folder with the new file in it once it writes the index again.
        QElapsedTimer waited;
        waited.start();
        // Sleeping instead of running the event loop matters: results sent to this thread stay
        // undelivered until the chat has been deleted, which is the moment this test is about.
        while (indexBytes() == indexBefore && waited.elapsed() < 20000)
            QThread::msleep(10);
        // Tells a change of the index from a loop that ran out of time.
        QVERIFY(indexBytes() != indexBefore);
        manager.deleteChat(made);
        // Gives up the test's own reference, so that it does not keep the deleted chat alive.
        made.reset();
        QVERIFY(!QFile::exists(env.chatPath(id)));
        if (checked.isEmpty())
            QVERIFY(checked.wait(20000));
        QVERIFY(!manager.findChat(id));
        QVERIFY(!listedNames(manager.knownChats()).contains(QStringLiteral("made and deleted")));
        env.flushWrites();
        // Looked at again after the queued writes are done, because a late save would bring the
        // file back.
        QVERIFY(!QFile::exists(env.chatPath(id)));
    }

    // What memory changed while the files were checked stays: a chat renamed here keeps its name over a
    // file renamed elsewhere, and an open chat whose file was damaged stays listed. The check writes
    // nothing.
    void chatsInUseKeepWhatMemoryHolds()
    {
        ChatTestEnvironment env(QStringLiteral("chat-index-in-use"));
        QList<ChatData> stored = writeStoredChats(env, 3);
        {
            FolderManager first;
            startOnceAndWait(first);
        }
        ChatData renamed = stored.at(2);
        renamed.name = QStringLiteral("renamed elsewhere");
        env.writeFile(env.chatPath(renamed.id), renamed.encode());
        // Chat 1 is damaged behind the index, which still lists it with good details, so it can be
        // found and opened below.
        env.writeFile(env.chatPath(stored.at(1).id), "{");
        const QMap<QString, QByteArray> files = chatFiles(env);

        FolderManager manager;
        QSignalSpy loaded(&manager, &FolderManager::localChatsLoaded);
        QSignalSpy checked(&manager, &FolderManager::storedChatsChecked);
        manager.start();
        QVERIFY(loaded.wait(20000));
        const ChatPtr renamedHere = manager.findChat(stored.at(2).id);
        // Done after the list appeared and before the check has been applied, so memory and file
        // now disagree about the name.
        renamedHere->setName(QStringLiteral("renamed here"));
        const ChatPtr open = manager.findChat(stored.at(1).id);
        manager.selectChat(open);
        QVERIFY(checked.wait(20000));

        QCOMPARE(listedNames(manager.allFolder()->chats()),
                 (QStringList{"renamed here", "chat 1", "chat 0"}));
        // The very same object must remain. Replacing it would leave whoever holds the old pointer
        // with a chat the manager no longer knows.
        QCOMPARE(manager.findChat(stored.at(2).id), renamedHere);
        QCOMPARE(manager.selectedChat(), open);
        // The damaged file is still "{" and the renamed one still has the name given elsewhere.
        QCOMPARE(chatFiles(env), files);
    }

    // Dates and ids are checked by hand for speed; they accept and refuse exactly what these patterns do.
    void directChecksMatchThePatterns_data()
    {
        QTest::addColumn<QString>("text");
        // Each text goes through both checks, so the dates are also refused as ids and the other
        // way round. Among them are near misses of the right length, such as a hyphen moved to the
        // end, a G as the last digit and a sign in place of the first digit of the year.
        for (const char* text : {"2024-05-01T10:00:00Z",
                                 "2024-05-01T10:00:00+02:00",
                                 "2024-05-01T10:00:00-23:59",
                                 "2024-02-29T23:59:59Z",
                                 "2023-02-29T10:00:00Z",
                                 "2024-13-01T10:00:00Z",
                                 "2024-05-01T24:00:00Z",
                                 "2024-05-01T10:60:00Z",
                                 "2024-05-01T10:00:60Z",
                                 "2024-05-01T10:00:00+24:00",
                                 "2024-05-01T10:00:00+02:60",
                                 "2024-05-01T10:00:00.5Z",
                                 "2024-05-01",
                                 "2024-05-01 10:00:00Z",
                                 "2024-05-01t10:00:00Z",
                                 "2024-05-01T10:00:00z",
                                 "2024-05-01T10:00:00",
                                 "2024-05-01T10:00:00+0200",
                                 "2024-05-01T10:00:00Z\n",
                                 " 2024-05-01T10:00:00Z",
                                 "0000-01-01T00:00:00Z",
                                 "+024-05-01T10:00:00Z",
                                 "2024-05-01T10:00:00+02:00Z",
                                 "2024-05-01T1a:00:00Z",
                                 "",
                                 "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9",
                                 "0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9",
                                 "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E",
                                 "0A1B2C3D4E5F-4061-8273-94A5B6C7D8E9-",
                                 "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8EG",
                                 "{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E}",
                                 "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\n",
                                 "0A1B2C3D-4E5F-4061-8273_94A5B6C7D8E9"})
            QTest::newRow(QByteArray(text).toPercentEncoding().constData()) << QString::fromUtf8(text);
        QTest::newRow("empty") << QString();
        // Digits by Unicode, but not for the pattern, where \d means 0 to 9 unless Unicode
        // properties are switched on. A check built on QChar::isDigit would let them through.
        QTest::newRow("Arabic-Indic digits") << QStringLiteral("٢٠٢٤-05-01T10:00:00Z");
        // The first character is a full-width zero. The length is the right 36, so the character
        // itself has to be refused.
        QTest::newRow("full-width hex") << QStringLiteral("０A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9").left(36);
    }

    void directChecksMatchThePatterns()
    {
        QFETCH(QString, text);
        // anchoredPattern ties the match to the true end of the text, so a trailing line break is
        // refused, where a plain $ would let it pass.
        static const QRegularExpression date(QRegularExpression::anchoredPattern(QStringLiteral(
            "(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(Z|([+-])(\\d{2}):(\\d{2}))")));
        static const QRegularExpression uuid(QRegularExpression::anchoredPattern(
            QStringLiteral("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}")));

        const QRegularExpressionMatch match = date.match(text);
        std::optional<QDateTime> expected;
        if (match.hasMatch()) {
            // The pattern checks just the shape; QDate and QTime refuse what does not exist, such
            // as 29 February 2023, the year 0, 24:00 or a 60th second.
            const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
            const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
            // For "Z" the groups of the offset are empty and toInt() gives 0, so no case of its
            // own is needed.
            const int hours = match.captured(9).toInt();
            const int minutes = match.captured(10).toInt();
            if (day.isValid() && time.isValid() && hours <= 23 && minutes <= 59) {
                const int sign = match.captured(8) == u"-" ? -1 : 1;
                // The offset is subtracted to reach UTC. 10:00:00+02:00 gives -7200 seconds and so
                // 08:00:00; 10:00:00-23:59 gives +86340 seconds and so 09:59:00 on the next day.
                expected = QDateTime(day, time, Qt::UTC).addSecs(-sign * (hours * 3600 + minutes * 60));
            }
        }
        // Compares optionals, so a refused text must yield no date at all and an accepted one the
        // same moment.
        QCOMPARE(ChatData::parseDate(text), expected);
        QCOMPARE(ChatData::isUuidText(text), uuid.match(text).hasMatch());
    }
};

// Starts a core application without a GUI; its event loop is what the signal spies wait on.
QTEST_GUILESS_MAIN(ChatIndexTest)
#include "tst_chat_index.moc"
