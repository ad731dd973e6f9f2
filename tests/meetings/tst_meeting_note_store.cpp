// The meeting-note store as a person and other programs use it at once, against a model of the disk: random
// sequences of the person's steps (list, open, edit the title or the text, record a passage, delete, quit,
// start) and another program's (write, replace, delete, change the mode, write a file of its own with CR LF,
// a byte-order mark and front matter of its own, tag a file, make a link to it), on a real folder. After
// every step: every byte another program wrote is still there unless the person deleted or edited that very
// version; files the person never edited are byte-identical; after a quit every word the person typed or said
// is in some file; nothing is written outside the notes folder. The sequences the property found are kept as
// rows of the table test.
#include "../chat/ChatTestEnvironment.h"
#include "FileAttributes.h"
#include "MeetingFakes.h"
#include "PropertyCheck.h"
#include "chat/FolderManager.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "notes/BaseNoteStorage.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

enum Kind
{
    list,
    open,
    editTitle,
    editText,
    recordPassage,
    stopRecording,
    deleteNote,
    quitAndStart,
    otherAppends,
    otherReplaces,
    otherDeletes,
    otherChangesMode,
    otherWritesItsOwn,
    otherTags,
    otherLinks,
    kinds,
};

const char* const kindNames[kinds] = {"list",           "open",           "title",         "text",
                                      "passage",        "stop",           "delete",        "restart",
                                      "other-appends",  "other-replaces", "other-deletes", "other-chmod",
                                      "other-own-file", "other-tag",      "other-link"};

// One step: what, on which listed note (its place in the list, wrapped), with which number in its words.
struct Step
{
    int kind = list;
    int note = 0;
    int number = 0;
};

QString describe(const std::vector<Step>& steps)
{
    QStringList words;
    for (const Step& step : steps)
        words << QStringLiteral("%1:%2:%3")
                     .arg(QLatin1String(kindNames[step.kind]))
                     .arg(step.note)
                     .arg(step.number);
    return words.join(u' ');
}

std::vector<Step> parse(const QString& script)
{
    std::vector<Step> steps;
    for (const QString& word : script.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u':');
        Step step;
        for (int kind = 0; kind < kinds; ++kind)
            if (parts.value(0) == QLatin1String(kindNames[kind]))
                step.kind = kind;
        step.note = parts.value(1).toInt();
        step.number = parts.value(2).toInt();
        steps.push_back(step);
    }
    return steps;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One run of the program and the world it works in, with the model of what must be on the disk.
class Run
{
public:
    explicit Run(const QString& name)
        : m_env(name)
        , m_folder(m_env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
    {
        QDir().mkpath(m_folder);
        start();
    }
    ~Run()
    {
        if (m_manager)
            quit();
    }

    // Runs the steps, checking the model after each; the first problem found, or an empty text.
    QString play(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            take(step);
            noteListed();
            if (QString problem = check(false); !problem.isEmpty())
                return QStringLiteral("after %1: %2").arg(QLatin1String(kindNames[step.kind]), problem);
        }
        quit();
        return check(true);
    }

private:
    void start()
    {
        m_storage = std::make_unique<MeetingNoteStorage>(m_folder);
        MeetingNoteManager::Services services;
        services.storage = m_storage.get();
        services.recorder = &m_recorder;
        services.panel = &m_panel;
        services.folderManager = &m_folders;
        m_manager = std::make_unique<MeetingNoteManager>(services);
        m_manager->start();
        settle();
        noteListed();
    }

    void quit()
    {
        if (m_manager->isRecording() && m_manager->recordingMeetingNote())
            m_manager->stopRecording(m_manager->recordingMeetingNote());
        settle();
        m_manager.reset();
        m_storage->waitForIdle();
        m_storage.reset();
        m_env.settle();
        m_read.clear();
    }

    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            m_storage->waitForIdle();
            m_env.settle();
        }
    }

    MeetingNotePtr noteAt(int place) const
    {
        const QList<MeetingNotePtr>& notes = m_manager->meetingNotes();
        if (notes.isEmpty())
            return nullptr;
        return notes.at(place % notes.size());
    }

    QString pathOf(const MeetingNotePtr& note) const
    {
        return m_folder + u'/' + note->lastSavedFilename().value_or(note->id() + QStringLiteral(".md"));
    }

    // Notes new to the list show what their files hold now (a meeting note is read whole when listed).
    void noteListed()
    {
        if (!m_manager)
            return;
        for (const MeetingNotePtr& note : m_manager->meetingNotes())
            if (!m_read.contains(note))
                m_read.emplace(note, BaseNoteStorage::digestOf(readAll(pathOf(note))));
    }

    // The person acts on a note showing what it was read from: the other program's bytes of that version
    // are the person's to change from now on.
    void personTakes(const MeetingNotePtr& note)
    {
        const QString path = pathOf(note);
        const auto theirs = m_theirs.find(path);
        const auto read = m_read.find(note);
        if (theirs != m_theirs.end() && read != m_read.end() &&
            BaseNoteStorage::digestOf(theirs->second) == read->second)
            m_theirs.erase(theirs);
    }

    // Every file of the folder, one after the other (a link holds nothing of its own).
    QByteArray everything(const QString& leaving = {}) const
    {
        QByteArray all;
        QDirIterator files(m_folder, {QStringLiteral("*")}, QDir::Files | QDir::Hidden);
        while (files.hasNext())
            if (const QString path = files.next(); path != leaving && !QFileInfo(path).isSymLink())
                all += readAll(path) + '\n';
        return all;
    }

    // The file at `path` goes (the person deleted its note, or another program the file): what only it
    // held is no longer asked for.
    void dropWhatOnlyItHolds(const QString& path)
    {
        const QByteArray others = everything(path);
        std::erase_if(m_required, [&](const QString& words) { return !others.contains(words.toUtf8()); });
    }

    // The words of the title a note shows now (also as the version kept beside another program's).
    static QString titleWords(const MeetingNotePtr& note)
    {
        static const QRegularExpression words(QStringLiteral("w[0-9]+n[0-9]+e"));
        return words.match(note->title()).captured();
    }

    void take(const Step& step)
    {
        const QString words = QStringLiteral("w%1n%2e").arg(m_steps++).arg(step.number);
        MeetingNotePtr note = noteAt(step.note);
        switch (step.kind) {
        case list:
            m_manager->loadMeetingNotes();
            settle();
            break;
        case open:
            if (note)
                m_manager->openMeetingNote(note);
            break;
        case editTitle:
            if (note && !note->isReadOnly()) {
                personTakes(note);
                // A new title takes the old one's place: the old one is no longer asked for.
                m_required.erase(titleWords(note));
                note->updateTitle(words);
                m_required.insert(words);
            }
            break;
        case editText:
            if (note && !note->isReadOnly()) {
                personTakes(note);
                note->updateContent(note->content() + QStringLiteral("\n") + words);
                m_required.insert(words);
            }
            break;
        case recordPassage:
            if (!m_manager->isRecording() && note && !note->isReadOnly())
                m_manager->startRecording(note);
            if (const MeetingNotePtr recording = m_manager->recordingMeetingNote()) {
                personTakes(recording);
                m_manager->handleTranscriptionResult(words, QDateTime::currentDateTimeUtc());
                m_required.insert(words);
            }
            break;
        case stopRecording:
            if (const MeetingNotePtr recording = m_manager->recordingMeetingNote())
                m_manager->stopRecording(recording);
            break;
        case deleteNote:
            if (note) {
                personTakes(note);
                const QString path = pathOf(note);
                const QByteArray others = everything(path);
                m_manager->deleteMeetingNote(note);
                settle();
                // Gone by the person's delete: what only it held goes with it.
                if (!QFileInfo::exists(path)) {
                    std::erase_if(m_required,
                                  [&](const QString& words) { return !others.contains(words.toUtf8()); });
                    forgetLinksTo(path);
                    forgetTagsThatLeft();
                }
            }
            break;
        case quitAndStart:
            quit();
            start();
            break;
        case otherAppends:
        case otherReplaces:
            if (note && QFileInfo::exists(pathOf(note)) && !QFileInfo(pathOf(note)).isSymLink()) {
                const QString path = pathOf(note);
                QByteArray bytes = readAll(path) + "\nanother program's line " + words.toUtf8() + "\n";
                if (step.kind == otherReplaces) {
                    // Written beside, then moved over the file: a new file in its place.
                    const QString beside = path + QStringLiteral(".tmp");
                    writeAll(beside, bytes);
                    QFile::remove(path);
                    QFile::rename(beside, path);
                    m_modes.erase(path);
                    forgetTagsThatLeft();
                } else {
                    writeAll(path, bytes);
                }
                m_theirs[path] = bytes;
            }
            break;
        case otherDeletes:
            if (note && QFileInfo::exists(pathOf(note))) {
                // What that file held is gone by the other program's hand.
                dropWhatOnlyItHolds(pathOf(note));
                QFile::remove(pathOf(note));
                m_theirs.erase(pathOf(note));
                m_modes.erase(pathOf(note));
                forgetLinksTo(pathOf(note));
                forgetTagsThatLeft();
            }
            break;
        case otherChangesMode:
            if (note && QFileInfo::exists(pathOf(note)) && !QFileInfo(pathOf(note)).isSymLink()) {
                ::chmod(QFile::encodeName(pathOf(note)).constData(), 0640);
                m_modes[pathOf(note)] = 0640;
            }
            break;
        case otherWritesItsOwn: {
            const QString path = m_folder + QStringLiteral("/hand-%1.md").arg(m_steps);
            const QByteArray bytes = "\xEF\xBB\xBF---\r\nauthor: someone\r\ntitle: Hand " + words.toUtf8() +
                                     "\r\n---\r\nwritten by hand\r\n";
            writeAll(path, bytes);
            m_theirs[path] = bytes;
            break;
        }
        case otherTags:
            // A file manager tags the file.
            if (note && QFileInfo::exists(pathOf(note)) && !QFileInfo(pathOf(note)).isSymLink()) {
                m_tags.erase(FileAttributes::get(pathOf(note), FileAttributes::tags));
                const QByteArray tag = "tag" + QByteArray::number(m_steps);
                if (FileAttributes::set(pathOf(note), FileAttributes::tags, tag))
                    m_tags.insert(tag);
            }
            break;
        case otherLinks:
            // The person's file manager makes a link to the file in the folder.
            if (note && QFileInfo::exists(pathOf(note)) && !QFileInfo(pathOf(note)).isSymLink()) {
                const QString link = m_folder + QStringLiteral("/link-%1.md").arg(m_steps);
                if (QFile::link(QFileInfo(pathOf(note)).fileName(), link))
                    m_links[link] = pathOf(note);
            }
            break;
        default:
            break;
        }
        settle();
    }

    // The file at `path` went by the person's or another program's hand: a link there goes, and links to it
    // may lead nowhere.
    void forgetLinksTo(const QString& path)
    {
        std::erase_if(m_links, [&](const auto& link) { return link.first == path || link.second == path; });
    }
    // Every file's tags, each followed by ";".
    QByteArray allTags() const
    {
        QByteArray all;
        QDirIterator files(m_folder, {QStringLiteral("*")}, QDir::Files | QDir::Hidden);
        while (files.hasNext())
            if (const QString path = files.next(); !QFileInfo(path).isSymLink())
                all += FileAttributes::get(path, FileAttributes::tags) + ';';
        return all;
    }
    // Tags no file holds any more left with a file another program removed or the person deleted.
    void forgetTagsThatLeft()
    {
        const QByteArray all = allTags();
        std::erase_if(m_tags, [&](const QByteArray& tag) { return !all.contains(QByteArray(tag + ';')); });
    }

    QString check(bool quitted)
    {
        // The other programs' bytes.
        for (const auto& [path, bytes] : m_theirs) {
            if (!QFileInfo::exists(path)) {
                // Gone only by a delete the person asked for, of a note showing these bytes.
                return QStringLiteral("another program's file %1 is gone").arg(QFileInfo(path).fileName());
            }
            if (readAll(path) != bytes)
                return QStringLiteral("another program's file %1 was written over")
                    .arg(QFileInfo(path).fileName());
        }
        for (const auto& [path, mode] : m_modes) {
            struct stat info
            {
            };
            if (::stat(QFile::encodeName(path).constData(), &info) == 0 && (info.st_mode & 07777) != mode)
                return QStringLiteral("the mode of %1 was changed").arg(QFileInfo(path).fileName());
        }
        // Nothing outside the notes folder.
        QDirIterator entries(m_env.root + QStringLiteral("/data"),
                             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString entry = entries.next();
            if (!entry.startsWith(m_folder) && !m_folder.startsWith(entry))
                return QStringLiteral("%1 was written outside the notes folder").arg(entry);
        }
        // A file manager's tags and links stay.
        const QByteArray tags = allTags();
        for (const QByteArray& tag : m_tags)
            if (!tags.contains(QByteArray(tag + ';')))
                return QStringLiteral("the tag %1 is on no file").arg(QString::fromUtf8(tag));
        for (const auto& [link, target] : m_links)
            if (QFileInfo(link).symLinkTarget() != target || !QFileInfo(link).exists())
                return QStringLiteral("the link %1 no longer leads to %2")
                    .arg(QFileInfo(link).fileName(), QFileInfo(target).fileName());
        // Every word the person typed or said is in some file (the writes are done after each step, and
        // at a quit).
        const QByteArray all = everything();
        for (const QString& words : m_required)
            if (!all.contains(words.toUtf8()))
                return QStringLiteral("the person's \"%1\" is in no file%2")
                    .arg(words, quitted ? QStringLiteral(" after a quit") : QString());
        return {};
    }

    ChatTestEnvironment m_env;
    QString m_folder;
    FakeMeetingRecorder m_recorder;
    FakeMeetingPanel m_panel;
    FolderManager m_folders;
    std::unique_ptr<MeetingNoteStorage> m_storage;
    std::unique_ptr<MeetingNoteManager> m_manager;
    int m_steps = 0;
    // Path -> the bytes another program last wrote there, while nobody else may change them.
    std::map<QString, QByteArray> m_theirs;
    // Per note object, the digest of the bytes its file held when it was listed: what it shows.
    std::map<MeetingNotePtr, QByteArray> m_read;
    std::map<QString, mode_t> m_modes;
    // Tags another program gave files, and links it made, by link, to the files they lead to.
    std::set<QByteArray> m_tags;
    std::map<QString, QString> m_links;
    // The note objects (kept alive by the list or the history here) and what the person put in each.
    // What the person typed, said or gave as a title, while it is theirs to keep.
    std::set<QString> m_required;
};

} // namespace

class MeetingNoteStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sequences the property below found, each as it was shrunk.
    void sequencesFound_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::newRow("a plain day") << "text:0:1 passage:0:2 stop:0:0 restart:0:0 title:0:3";
        QTest::newRow("another program's line, then a new title") << "other-appends:0:0 title:0:0";
        QTest::newRow("another program's line, a new title, then a delete")
            << "other-appends:0:0 title:0:0 delete:0:0";
        QTest::newRow("another program's line, a new title, a restart, a new title")
            << "other-appends:0:0 title:0:0 other-own-file:0:0 restart:0:0 title:1:0";
        QTest::newRow("a new title, a restart, new titles around another program's line")
            << "title:0:0 restart:0:0 title:0:0 other-appends:0:0 title:0:0";
        QTest::newRow("a note kept beside twice, then another program deletes a file")
            << "other-appends:0:0 title:0:0 other-appends:3:0 text:3:0 other-deletes:0:0";
        // (Both listed notes are retitled: which of them the list shows first depends on their random ids.)
        QTest::newRow("a note recorded into after another program deleted its file, listed again, retitled")
            << "passage:0:0 other-deletes:0:0 list:0:0 passage:0:0 title:0:0 list:0:0 title:0:12 title:1:13";
        // A mistake of the model, kept: words read through a link taken for words of a file of their own.
        QTest::newRow("a link to a note, a new title, then another program deletes the file")
            << "other-link:0:0 title:0:0 other-deletes:0:0";
    }
    void sequencesFound()
    {
        QFETCH(QString, steps);
        Run run(QStringLiteral("meeting-store-row"));
        const QString problem = run.play(parse(steps));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void theStoreKeepsEveryonesBytes()
    {
        int runs = 0;
        const auto property = [&] {
            const std::vector<std::tuple<int, int, int>> drawn =
                *rc::gen::container<std::vector<std::tuple<int, int, int>>>(rc::gen::tuple(
                    // Every kind of step at every size (a range alone grows with the size).
                    rc::gen::resize(100, rc::gen::inRange(0, int(kinds))),
                    rc::gen::resize(100, rc::gen::inRange(0, 4)), rc::gen::inRange(0, 100)));
            std::vector<Step> steps;
            for (const auto& [kind, note, number] : drawn)
                steps.push_back({kind, note, number});
            Run run(QStringLiteral("meeting-store-%1").arg(runs++));
            const QString problem = run.play(steps);
            RC_LOG() << describe(steps).toStdString() << "\n";
            RC_ASSERT(problem.toStdString() == std::string());
        };
        TALVO_CHECK_PROPERTY("meeting-note store", 40, property);
    }
};

QTEST_GUILESS_MAIN(MeetingNoteStoreTest)
#include "tst_meeting_note_store.moc"
