// Chat records and the chat file: what is written, what is accepted, and what the store does with files it
// cannot trust.
#include "ChatTestEnvironment.h"
#include "LogCapture.h"
#include "SmallDisk.h"
#include "UnsafeEntry.h"

#include "chat/ChatData.h"
#include "chat/ChatStorage.h"
#include "chat/ChatStorageError.h"
#include "chat/FolderManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Upper case and without braces, because it is compared as it stands with ids read back and is
// also used to build file names.
const QString kChatId = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

// Builds a chat file around raw JSON. messageJson goes between the list brackets, so it may hold
// several objects joined by commas. extraTop lands directly before "messages" and must bring its
// own closing comma, as in "createdAt":null, with the comma included.
QByteArray chatJson(const QString& messageJson, const QString& extraTop = {})
{
    // One arg() call with three strings fills all places in a single pass: %1 is replaced both
    // times, and a percent sign inside the message text is not taken for a place marker.
    return QStringLiteral(
               R"({"id":"%1","name":"n","modelName":"m","assistant_id":"","thread_id":"%1",%2"messages":[%3]})")
        .arg(kChatId, extraTop, messageJson)
        .toUtf8();
}

// Holds just the four keys a message cannot do without; tests add or damage one thing at a time.
// Its thread_id differs from the chat's id, and decoding accepts that.
const QString kMinimalMessage =
    QStringLiteral(R"({"thread_id":"C","content":"hi","role":"user","created_at":"2024-05-01T10:00:00Z"})");

// Adds one raw "key":value pair to the minimal message by cutting off the closing brace and
// putting it back after the pair. The caller passes no comma.
QString withKey(const QString& keyAndValue)
{
    QString message = kMinimalMessage;
    message.chop(1);
    return message + u',' + keyAndValue + u'}';
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Tests that touch the disk make their own ChatTestEnvironment under a separate name.
// ChatFileWriter::shared() is one object for the whole process, so a test that leaves a failure
// handler or a failed chat in it has to clear that itself.
class ChatFilesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void minimalMessageGetsDefaultsAndIsWrittenInFull()
    {
        const auto data = ChatData::decode(chatJson(kMinimalMessage));
        // The message argument may be evaluated even when the check passes, so error() is asked
        // for only when there is no data.
        QVERIFY2(data, qPrintable(data ? QString() : data.error().message));
        QCOMPARE(data->messages.size(), 1);
        const Message& m = data->messages.first();
        QVERIFY(!m.id.isNull());
        QCOMPARE(m.llmType, LLMType::Cloud);
        QCOMPARE(m.messageType, MessageType::Text);
        QCOMPARE(m.messageMode, MessageMode::Chat);
        QVERIFY(m.isVisible);
        // Fields that are absent in the file stay unset instead of becoming empty values, which is
        // why none of them shows up among the written keys below.
        QVERIFY(!m.imageData && !m.functionCall && !m.toolCalls && !m.contentParts);

        const QJsonObject top = QJsonDocument::fromJson(data->encode()).object();
        QCOMPARE(top.value(QStringLiteral("assistant_id")).toString(), QString());
        QCOMPARE(top.value(QStringLiteral("thread_id")).toString(), kChatId);
        const QJsonObject written = top.value(QStringLiteral("messages")).toArray().first().toObject();
        // The list must match exactly: the four keys given plus five filled in by decoding.
        // Writing an unset optional field, or leaving out a default, fails here.
        QStringList keys = written.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({"content", "created_at", "id", "is_visible", "llm_type", "message_mode",
                                    "message_type", "role", "thread_id"}));
    }

    // A file written by an older version without message ids must read the same every time, or merging by id
    // would append the whole conversation again.
    void messageWithoutIdGetsTheSameIdAtEveryReading()
    {
        // The two messages differ only in their content, "hi" and "ho". The copy is needed because
        // replace() changes the string it is called on.
        const QByteArray json =
            chatJson(kMinimalMessage + u',' + QString(kMinimalMessage).replace("hi", "ho"));
        const auto first = ChatData::decode(json);
        const auto second = ChatData::decode(json);
        QVERIFY(first && second);
        QCOMPARE(first->messages.at(0).id, second->messages.at(0).id);
        // Rules out a fixed id for all messages without one, which would pass the comparison above
        // but make two messages look like one when merging.
        QVERIFY(first->messages.at(0).id != first->messages.at(1).id);
    }

    // Each row is one departure from what the reader accepts. Decoding must then return an error
    // for the whole file, not a chat with the bad part left out or replaced by a default.
    void damagedContentFailsTheWholeFile_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Turns 10:00:00Z into 10:00:00.5Z. Dates are written in whole seconds, and the reader
        // accepts no finer ones.
        QTest::newRow("fraction of a second") << chatJson(QString(kMinimalMessage).replace("00Z", "00.5Z"));
        QTest::newRow("date without time") << chatJson(QString(kMinimalMessage).replace("T10:00:00Z", ""));
        QTest::newRow("unknown llm type") << chatJson(withKey(R"("llm_type":"remote")"));
        // A missing message_mode gets a default, but an explicit null is refused. The same holds
        // for is_visible and id in the rows below.
        QTest::newRow("null message mode") << chatJson(withKey(R"("message_mode":null)"));
        QTest::newRow("null visibility") << chatJson(withKey(R"("is_visible":null)"));
        QTest::newRow("visibility as text") << chatJson(withKey(R"("is_visible":"true")"));
        QTest::newRow("null message id") << chatJson(withKey(R"("id":null)"));
        // QUuid itself parses the form with braces, so the reader has to be stricter than QUuid to
        // refuse this.
        QTest::newRow("message id not a UUID")
            << chatJson(withKey(R"("id":"{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}")"));
        QTest::newRow("bad base64") << chatJson(withKey(R"("image_data":"***")"));
        // The first message is good and the second lacks created_at. Keeping just the first would
        // lose a message at the next save.
        QTest::newRow("second message broken") << chatJson(
            kMinimalMessage + QStringLiteral(R"(,{"thread_id":"C","content":"x","role":"user"})"));
        // assistant_id may be empty but the key has to be there; the same goes for thread_id in
        // the next row.
        QTest::newRow("no assistant_id")
            << QStringLiteral(R"({"id":"%1","name":"n","modelName":"m","thread_id":"%1","messages":[]})")
                   .arg(kChatId)
                   .toUtf8();
        QTest::newRow("no thread_id")
            << QStringLiteral(R"({"id":"%1","name":"n","modelName":"m","assistant_id":"","messages":[]})")
                   .arg(kChatId)
                   .toUtf8();
        QTest::newRow("messages not a list")
            << QStringLiteral(
                   R"({"id":"%1","name":"n","modelName":"m","assistant_id":"","thread_id":"%1","messages":{}})")
                   .arg(kChatId)
                   .toUtf8();
        QTest::newRow("not an object") << QByteArray("[]");
        // Dropping the last ten bytes ends the text inside the date string, after T10: and before
        // its closing quote, as a half-written file might.
        QTest::newRow("cut off") << chatJson(kMinimalMessage).chopped(10);
    }
    void damagedContentFailsTheWholeFile()
    {
        QFETCH(QByteArray, json);
        QVERIFY(!ChatData::decode(json));
    }

    // The counterpart of the damaged rows: departures the reader puts up with. The second column
    // is the message date after reading, written back in UTC.
    void lenientValuesAreAccepted_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expectedCreatedAt");
        // Unlike a null message_mode, a null image counts as no image.
        QTest::newRow("null image") << chatJson(withKey(R"("image_data":null)")) << "2024-05-01T10:00:00Z";
        QTest::newRow("null createdAt")
            << chatJson(kMinimalMessage, R"("createdAt":null,)") << "2024-05-01T10:00:00Z";
        // Ten o'clock at two hours ahead of UTC is 08:00:00Z, so the offset is applied and not
        // just dropped.
        QTest::newRow("offset date") << chatJson(QString(kMinimalMessage).replace("00Z", "00+02:00"))
                                     << "2024-05-01T08:00:00Z";
        // One unknown key sits in the message and one at the top level, since both levels have to
        // ignore what they do not know.
        QTest::newRow("unknown keys")
            << chatJson(withKey(R"("extra":[1,2])"), R"("folder":"x",)") << "2024-05-01T10:00:00Z";
    }
    void lenientValuesAreAccepted()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expectedCreatedAt);
        const auto data = ChatData::decode(json);
        QVERIFY(data);
        QCOMPARE(ChatData::formatDate(data->messages.first().createdAt), expectedCreatedAt);
        const QByteArray again = data->encode();
        // Neither the null image nor the unknown key is carried over into the new file.
        QVERIFY(!again.contains("image_data"));
        QVERIFY(!again.contains("extra"));
        // The message had no id in the input. Encoding writes the one it was given, so the second
        // reading takes it from the file and the two values compare equal.
        QCOMPARE(*ChatData::decode(again), *data);
    }

    void everyFieldSurvivesWriteAndRead()
    {
        ChatData data;
        data.id = kChatId;
        data.name = QStringLiteral("Plan \"Q3\"");
        data.modelName = QStringLiteral("llama3:latest");
        data.associatedNoteId = QStringLiteral("note-1");
        data.associatedMeetingNoteId = QStringLiteral("meeting-1");
        data.createdAt = testDate(9);
        // The text mixes what JSON must escape (quotes, newline, tab) with umlauts, Chinese
        // characters and an emoji that takes two UTF-16 units.
        Message m = Message::make(kChatId, QStringLiteral("assistant"), QStringLiteral("a \"q\"\n\tä漢字😀"),
                                  LLMType::Local, testDate(10));
        m.messageType = MessageType::Image;
        // The length is given because the first byte is zero and would end a C string. Five bytes
        // make eight Base64 characters with one padding sign, AAH+/xA=, which also contains both +
        // and / and so tells the standard alphabet from the URL one.
        m.imageData = QByteArray("\x00\x01\xfe\xff\x10", 5); // Base64 with padding
        m.messageMode = MessageMode::Utility;
        m.functionCall = FunctionCall{QStringLiteral("f"), QStringLiteral("{\"a\":1}")};
        m.toolCalls = QList<ToolCall>{
            {QStringLiteral("t1"), QStringLiteral("function"), {QStringLiteral("g"), QString()}}};
        // One part carries text and the other an image address; in each the other field is unset
        // and must still be unset after reading.
        m.contentParts = QList<ContentPart>{{QStringLiteral("text"), QStringLiteral("x"), std::nullopt},
                                            {QStringLiteral("image_url"), std::nullopt,
                                             ImageURL{QStringLiteral("data:,"), QStringLiteral("low")}}};
        m.isVisible = false;
        Message empty =
            Message::make(kChatId, QStringLiteral("user"), QString(), LLMType::Cloud, testDate(11));
        // A list that is set but empty is not the same as no list. It is written as [] and must
        // come back as an empty list, or the comparison at the end fails.
        empty.toolCalls = QList<ToolCall>();
        data.messages = {m, empty};

        const QByteArray json = data.encode();
        QVERIFY(json.contains("\"tool_calls\":[]"));
        QVERIFY(json.contains("AAH+/xA="));
        // The file is a single line: the newline in the first message has to appear as an escape,
        // not as a raw byte.
        QVERIFY(!json.contains('\n'));
        const auto read = ChatData::decode(json);
        QVERIFY(read);
        QCOMPARE(*read, data);
    }

    // Ids are accepted in lower case but written in upper case, so that one id has one spelling in
    // the files.
    void idsAreWrittenUpperCaseAndDatesInWholeSeconds()
    {
        QString message = withKey(R"("id":"0a1b2c3d-4e5f-4061-8273-94a5b6c7d8e9")");
        const auto data = ChatData::decode(chatJson(message));
        QVERIFY(data);
        QVERIFY(data->encode().contains("\"id\":\"0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9\""));

        ChatData timed = *data;
        // 10:00:00.789 must be written as 10:00:00Z. The fraction is cut off; rounding would give
        // 10:00:01Z.
        timed.messages.first().createdAt = testDate(10).addMSecs(789);
        QVERIFY(timed.encode().contains("\"created_at\":\"2024-05-01T10:00:00Z\""));
    }

    void storeReadsGoodFilesAndLeavesTheRestUntouched()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-listing"));
        LogCapture logs;
        const QByteArray good = chatJson(kMinimalMessage);
        const QByteArray bad = QByteArrayLiteral("{\"id\": broken");
        // Well-formed JSON with every required key, so that the id is the reason for refusing it.
        // Used as a file name, it would lead two folders up from the chats folder.
        const QByteArray crafted =
            QStringLiteral(R"({"id":"../../outside","name":"n","modelName":"m","assistant_id":"",)"
                           R"("thread_id":"x","messages":[]})")
                .toUtf8();
        env.writeFile(env.chatsDir() + "/good.json", good);
        env.writeFile(env.chatsDir() + "/bad.json", bad);
        env.writeFile(env.chatsDir() + "/crafted.json", crafted);
        env.writeFile(env.chatsDir() + "/notes.txt", good);
        env.writeFile(env.chatsDir() + "/upper.JSON", good);

        const auto chats = ChatStorage::loadChats();
        QVERIFY(chats);
        QCOMPARE(chats->size(), 1);
        QCOMPARE(chats->first()->id(), kChatId);
        // The stored chat has no createdAt: it gets the time of loading.
        QCOMPARE(chats->first()->createdAt(), env.scheduler.now());
        QCOMPARE(chats->first()->updatedAt(), env.scheduler.now());

        // Saving the chat that came from good.json moves it to its id's name, and nothing else changes.
        QVERIFY(ChatStorage::saveChat(*chats->first()));
        QVERIFY(QFile::exists(env.chatPath(kChatId)));
        QVERIFY(!QFile::exists(env.chatsDir() + "/good.json"));
        QCOMPARE(env.readFile(env.chatsDir() + "/bad.json"), bad);
        QCOMPARE(env.readFile(env.chatsDir() + "/crafted.json"), crafted);
        // This is where "../../outside" would have ended up, counted from the chats folder.
        QVERIFY(!QFile::exists(env.root + "/data/outside.json"));
        QVERIFY(logs.contains(QStringLiteral("bad.json")));
        QVERIFY(logs.contains(QStringLiteral("crafted.json")));
    }

    // No folder yet is a normal first start and gives an empty list. Something else in the
    // folder's place is an error, so that a blocked store is not mistaken for an empty one.
    void folderStatesOfTheStore()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-folder"));
        auto missing = ChatStorage::loadChats();
        QVERIFY(missing && missing->isEmpty());
        env.writeFile(env.root + "/data/Talvo/LocalChats", "not a folder");
        const auto notAFolder = ChatStorage::loadChats();
        QVERIFY(!notAFolder);
        QCOMPARE(chatStorageErrorOf(notAFolder.error()), ChatStorageError::notAFolder);
        QCOMPARE(notAFolder.error().message,
                 QStringLiteral("Could not list the chats folder %1: it is not a folder")
                     .arg(env.root + "/data/Talvo/LocalChats"));
    }

    // fromStored takes the id as it is, so the check has to sit in the storage functions. Saving,
    // deleting and writing the plain data are each tried, since each turns the id into a path.
    void idThatIsNotAUuidNeverBecomesAPath()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-unsafe-id"));
        ChatData data;
        data.id = QStringLiteral("../../escaped");
        data.name = QStringLiteral("n");
        ChatPtr chat = Chat::fromStored(data, testDate(1), {});
        QVERIFY(!ChatStorage::saveChat(*chat));
        QVERIFY(!ChatStorage::deleteChat(*chat));
        const Result<void> written = ChatStorage::writeChatFile(data);
        QVERIFY(!written);
        QCOMPARE(written.error().domain, QStringLiteral("ChatStorage"));
        QCOMPARE(chatStorageErrorOf(written.error()), ChatStorageError::invalidChatId);
        QCOMPARE(written.error().message,
                 QStringLiteral("The chat id is not a valid identifier, so it is not used as a file name"));
        QVERIFY(!QFile::exists(env.root + "/escaped.json"));
        QVERIFY(!QFile::exists(env.root + "/data/escaped.json"));
    }

    // The file is read straight after saveChat returns, so the call must have finished writing by
    // then.
    void firstSaveCreatesTheFoldersAndDeletedChatsAreNotWritten()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-save"));
        LogCapture logs;
        ChatPtr chat = Chat::create(QStringLiteral("n"), QStringLiteral("m"), {}, testDate(8));
        QVERIFY(ChatStorage::saveChat(*chat));
        const QByteArray before = env.readFile(env.chatPath(chat->id()));
        QVERIFY(!before.isEmpty());

        // The name is changed before the chat is marked deleted, so a save that went through after
        // all would alter the bytes compared at the end.
        chat->setName(QStringLiteral("renamed"));
        chat->markDeleted();
        logs.clear();
        // Skipping a deleted chat counts as success; only the log line tells it from a real save.
        QVERIFY(ChatStorage::saveChat(*chat));
        QCOMPARE(logs.lines(),
                 QStringList{"[ChatStorage.saveChat] Skipping save for deleted chat id: " + chat->id()});
        QCOMPARE(env.readFile(env.chatPath(chat->id())), before);
    }

    // A chat that was never saved has nothing to remove, so the missing file is logged and not
    // treated as a failure.
    void deletingAChatWithoutAFileSucceeds()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-delete"));
        LogCapture logs;
        ChatPtr chat = Chat::create(QStringLiteral("n"), QStringLiteral("m"), {}, testDate(8));
        QVERIFY(ChatStorage::deleteChat(*chat));
        QCOMPARE(logs.lines(),
                 QStringList({"[ChatStorage] Attempting to delete chat file at " + env.chatPath(chat->id()),
                              "[ChatStorage] No chat file found to delete for chatId: " + chat->id() +
                                  " at " + env.chatPath(chat->id())}));
    }

    // A chat read from a file under another name is deleted with that file. When the file cannot go, the
    // delete says so and the chat stays listed: it would come back at the next start anyway.
    void aChatIsDeletedWithTheFileItWasReadFrom_data()
    {
        QTest::addColumn<bool>("removable");
        QTest::newRow("removable") << true;
        QTest::newRow("cannot be removed") << false;
    }
    void aChatIsDeletedWithTheFileItWasReadFrom()
    {
        QFETCH(bool, removable);
        ChatTestEnvironment env(QStringLiteral("chat-files-delete-source"));
        const QString source = env.chatsDir() + QStringLiteral("/old-name.json");
        // For the failing row a folder with another folder inside takes the file's place. It
        // cannot be removed as a file, and unlike a permission setting this also holds when the
        // tests run as root.
        if (removable)
            env.writeFile(source, chatJson(kMinimalMessage));
        else
            QVERIFY(QDir().mkpath(source + QStringLiteral("/in-the-way")));
        ChatData data;
        data.id = kChatId;
        data.name = QStringLiteral("n");
        data.modelName = QStringLiteral("m");
        ChatPtr chat = Chat::fromStored(data, testDate(1), source);
        QCOMPARE(bool(ChatStorage::deleteChat(*chat)), removable);
        QCOMPARE(QFileInfo::exists(source), !removable);

        // The store was asked directly above; now the same chat goes through the folder list. In
        // the removable row the file is already gone, which still counts as success, so the chat
        // leaves the list and is marked deleted. In the other row the failure keeps it listed and
        // not deleted.
        FolderManager folders;
        folders.allFolder()->insertChatAtFront(chat);
        folders.deleteChat(chat);
        QCOMPARE(folders.allFolder()->containsChat(kChatId), !removable);
        QCOMPARE(chat->isDeleted(), removable);
    }

    // The last state handed to the writer is the one on disk, however many saves were waiting.
    // Links, pipes and devices in the chats folder are skipped and reported, and never block the reading.
    void onlyRegularFilesAreRead()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-hostile"));
        LogCapture logs;
        env.writeFile(env.chatsDir() + "/good.json", chatJson(kMinimalMessage));
        // The link's target holds a valid chat, so its content gives no reason to refuse it.
        env.writeFile(env.root + "/outside.json", chatJson(kMinimalMessage));
        QVERIFY(QFile::link(env.root + "/outside.json", env.chatsDir() + "/outside-link.json"));
        // Reading /dev/zero never reaches an end, so the entry has to be refused before its
        // content is read.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), env.chatsDir() + "/zero.json"));
        QVERIFY(QFile::link(env.chatsDir() + "/missing", env.chatsDir() + "/dangling.json"));
        // A plain open for reading on a pipe without a writer waits for one. Should the reader
        // open it that way, the test would hang here instead of failing a check.
        QCOMPARE(::mkfifo(QFile::encodeName(env.chatsDir() + "/pipe.json").constData(), 0600), 0);
        QVERIFY(QFile::link(env.chatsDir() + "/pipe.json", env.chatsDir() + "/pipe-link.json"));

        const auto chats = ChatStorage::loadChats();
        QVERIFY(chats);
        QCOMPARE(chats->size(), 1);
        // All valid copies carry the same id, so the count alone does not show which file was
        // read; the source path does.
        QCOMPARE(QFileInfo(chats->first()->sourcePath()).fileName(), QStringLiteral("good.json"));
        for (const char* name :
             {"outside-link.json", "zero.json", "dangling.json", "pipe.json", "pipe-link.json"})
            QVERIFY2(logs.contains(QString::fromLatin1(name)), name);
    }

    // A chat file replaced by a link or a pipe is not saved through: the save says why and leaves it, and
    // what the link leads to, as they were.
    void aChatFileThatIsALinkOrAPipeIsLeftAsItIs_data() { UnsafeEntry::addRows(); }

    void aChatFileThatIsALinkOrAPipeIsLeftAsItIs()
    {
        QFETCH(QString, entry);
        QFETCH(QString, why);
        ChatTestEnvironment env(QStringLiteral("chat-files-link"));
        ChatPtr chat = Chat::create(QStringLiteral("n"), QStringLiteral("m"), {}, testDate(8));
        // Made after the chat because the path depends on its new id, and before the first save so
        // that the save meets the entry already in place.
        const UnsafeEntry unsafe(entry, env.chatPath(chat->id()), env.root, chatJson(kMinimalMessage));
        QVERIFY(unsafe.isMade());

        const Result<void> saved = ChatStorage::saveChat(*chat);
        QVERIFY(!saved);
        QVERIFY2(saved.error().message.contains(why), qPrintable(saved.error().message));
        QVERIFY2(unsafe.changes().isEmpty(), qPrintable(unsafe.changes()));
        // The writer outlives this test and remembers chats whose save failed, so this one is
        // dropped before the next test uses the writer.
        ChatFileWriter::shared().forget(chat->id());
    }

    // A backup copy of a chat under another name is not the chat: it is reported and never written over.
    void twoFilesWithOneChatIdAreBothKept()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-duplicate"));
        LogCapture logs;
        const QByteArray original = chatJson(kMinimalMessage);
        // The extra key is ignored on reading but makes the two files differ in their bytes, so an
        // overwritten backup would be noticed.
        const QByteArray backup = chatJson(kMinimalMessage, QStringLiteral(R"("note":"the backup",)"));
        env.writeFile(env.chatsDir() + "/" + kChatId + ".json", original);
        env.writeFile(env.chatsDir() + "/a-backup.json", backup);

        const auto chats = ChatStorage::loadChats();
        QVERIFY(chats);
        QCOMPARE(chats->size(), 1);
        // Of two files with one id, the one named after the id is taken.
        QCOMPARE(chats->first()->sourcePath(), env.chatPath(kChatId));
        QVERIFY(logs.contains(QStringLiteral("a-backup.json: holds the same chat id as")));
        chats->first()->setName(QStringLiteral("renamed"));
        QVERIFY(ChatStorage::saveChat(*chats->first()));
        // Saving removes a file under another name only if the chat was read from it, as good.json
        // was in the listing test. This chat came from its own file, so the backup stays.
        QCOMPARE(env.readFile(env.chatsDir() + "/a-backup.json"), backup);
    }

    // On a full disk the save fails with its cause, the earlier file stays, and the next save writes the
    // newest state once there is room again.
    void aFullDiskKeepsTheEarlierFileAndSaysWhy()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-full"));
        // Declared after env, so it is destroyed first, before the environment whose data folder
        // it covers. Where no such disk can be mounted, the test is skipped.
        SmallDisk disk(env.root + QStringLiteral("/data"));
        if (!disk.isMounted())
            QSKIP(SmallDisk::unavailable);

        ChatPtr chat = Chat::create(QStringLiteral("before"), QStringLiteral("m"), {}, testDate(8));
        QVERIFY(ChatStorage::saveChat(*chat));
        const QByteArray earlier = env.readFile(env.chatPath(chat->id()));
        QVERIFY(!earlier.isEmpty());
        QStringList causes;
        ChatFileWriter::shared().setFailureHandler(
            [&causes](const QString&, const Error& error) { causes.append(error.message); });
        // Declared after causes, so it runs first when the test ends, even after a failed check.
        // Otherwise the shared writer would keep a handler that refers to a list that no longer
        // exists.
        auto noHandler = qScopeGuard([] { ChatFileWriter::shared().setFailureHandler({}); });

        QVERIFY(disk.fill());
        // The long name makes the new file at least 100,000 bytes, so it cannot fit into some
        // small space left over on the full disk.
        chat->setName(QStringLiteral("after ") + QString(100'000, u'x'));
        const Result<void> saved = ChatStorage::saveChat(*chat);
        QVERIFY(!saved);
        QVERIFY2(saved.error().message.contains(QStringLiteral("No space left on device")),
                 qPrintable(saved.error().message));
        QCOMPARE(env.readFile(env.chatPath(chat->id())), earlier);
        // One failed save calls the handler once, and the chat stays on the writer's list of
        // failed chats until a later save succeeds.
        QCOMPARE(causes.size(), 1);
        QCOMPARE(ChatFileWriter::shared().failedChats(), std::vector<QString>{chat->id()});

        QVERIFY(disk.makeRoom());
        chat->setName(QStringLiteral("after"));
        QVERIFY(ChatStorage::saveChat(*chat));
        const auto stored = ChatStorage::readChatFile(chat->id());
        // Two checks, because the read can fail and can also succeed without finding a file.
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->name, QStringLiteral("after"));
        QVERIFY(ChatFileWriter::shared().failedChats().empty());
    }

    // Queues 200 states of one chat without waiting in between. The writer may skip some on the
    // way, but after the flush the file must hold the last name, 199, and no older state may land
    // after it.
    void newestStateWins()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-newest"));
        ChatPtr chat = Chat::create(QStringLiteral("n"), QStringLiteral("m"), {}, testDate(8));
        for (int i = 0; i < 200; ++i) {
            chat->setName(QString::number(i));
            ChatStorage::saveChatLater(*chat);
        }
        env.flushWrites();
        const auto stored = ChatStorage::readChatFile(chat->id());
        QVERIFY(stored && *stored);
        QCOMPARE((*stored)->name, QStringLiteral("199"));
    }

    // A save cut short by a crash or a kill leaves the earlier file as it was.
    void crashDuringSaveKeepsTheEarlierFile()
    {
        ChatTestEnvironment env(QStringLiteral("chat-files-crash"));
        const QByteArray earlier = chatJson(kMinimalMessage);
        env.writeFile(env.chatPath(kChatId), earlier);

        // The save runs in a separate process, so that it can be cut short without ending the test
        // itself.
        QProcess crasher;
        crasher.start(TestServices::buildDir() + "/tests/chat/chat-save-crasher",
                      {env.root + "/data", kChatId});
        QVERIFY(crasher.waitForFinished(30000));
        // A helper that stopped before trying to save would leave the file unchanged too, and the
        // checks below would then prove nothing.
        QCOMPARE(crasher.exitCode(), 9);

        QCOMPARE(env.readFile(env.chatPath(kChatId)), earlier);
        const auto chats = ChatStorage::loadChats();
        QVERIFY(chats);
        // Whatever the interrupted save left in the folder must not be read as a second chat.
        QCOMPARE(chats->size(), 1);
        QCOMPARE(chats->first()->name(), QStringLiteral("n"));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(ChatFilesTest)
#include "tst_chat_files.moc"
