// A long meeting and many meeting notes: every transcript passage rewrites the note's file, so the cost of
// one save at the end of a two-hour meeting, reading that file back, and listing a folder of notes, against
// their budgets. Usage: bench_meetings [passages] [notes]
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteStorage.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

namespace {

// The exit code. One report over budget sets it to 1, and later reports within budget do not clear
// it.
int g_status = 0;

void report(const char* what, double ms, double budgetMs)
{
    // Compares the unrounded time, so 20.004 ms against a budget of 20 prints as 20.00 and is
    // still over.
    const bool ok = ms <= budgetMs;
    g_status |= ok ? 0 : 1;
    QTextStream(stdout) << QStringLiteral("%1: %2 ms (budget %3 ms) %4\n")
                               .arg(QLatin1String(what))
                               .arg(ms, 0, 'f', 2)
                               .arg(budgetMs, 0, 'f', 0)
                               .arg(ok ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
}

// The number makes each passage different, so a lost, repeated or reordered one shows when the
// transcript is compared after reading.
QString passage(int n)
{
    return QStringLiteral("Passage %1: we agreed that the launch review moves to Thursday and that the beta "
                          "notes go out to every customer before the weekend, with the known issues listed.")
        .arg(n);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Over two hours, 1,500 passages are one every 4.8 seconds.
    const int passages = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1500;
    const int notes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 500;
    const QString root =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bench-meetings"));
    QDir(root).removeRecursively();
    // Declared before the note, which is given its address, so that it is destroyed after main's
    // reference to the note is gone.
    MeetingNoteStorage storage(root + QStringLiteral("/notes"));

    // One two-hour meeting: passages appended as the recording runs.
    const MeetingNotePtr note =
        MeetingNote::create(QStringLiteral("Launch review"), QStringLiteral("# Agenda"),
                            QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc(), &storage);
    QString transcript;
    for (int i = 0; i < passages; ++i)
        transcript += (i ? QStringLiteral("\n\n") : QString()) + passage(i);
    note->setTranscript(transcript);
    QElapsedTimer timer;
    const int rounds = 20;
    timer.start();
    for (int i = 0; i < rounds; ++i) {
        // The numbering goes on from the prepared transcript. Twenty more passages on 1,500 barely
        // change the file's size, so the rounds are comparable.
        note->addTranscript(passage(passages + i));
        // Waiting in each round keeps the write of that passage inside the timing.
        storage.waitForIdle();
    }
    // The mean of the rounds: 240 ms in all is reported as 12 ms.
    report("append one passage and write the whole file at the end of a long meeting",
           double(timer.nsecsElapsed()) / 1e6 / rounds, 20);
    const QString file = *storage.fileURL(note->id());
    QTextStream(stdout) << "file size: " << QFileInfo(file).size() / 1024 << " KiB\n";

    timer.restart();
    const auto read = storage.parseMeetingNoteFile(file);
    report("read that note back", double(timer.nsecsElapsed()) / 1e6, 50);
    // The expected text includes the passages added in the timed rounds. A mismatch fails at once,
    // whatever the budgets said.
    if (!read || read->data.transcript != note->transcript()) {
        QTextStream(stdout) << "the note did not read back as written\n";
        return 1;
    }

    // A folder of ordinary notes.
    MeetingNoteStorage folder(root + QStringLiteral("/many"));
    // These notes are written directly as data, without MeetingNote objects, and before the timer
    // restarts, so only the listing is measured.
    for (int i = 0; i < notes; ++i) {
        MeetingNoteData data;
        data.id = MeetingNoteFile::newId();
        data.title = QStringLiteral("Meeting %1").arg(i);
        data.content = QStringLiteral("## Notes\n\n- one\n- two\n");
        for (int p = 0; p < 40; ++p)
            data.transcript += (p ? QStringLiteral("\n\n") : QString()) + passage(p);
        data.createdAt = data.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-i);
        (void)folder.writeNoteFile(data, {});
    }
    timer.restart();
    const auto all = folder.readAllNotes();
    report("list a folder of meeting notes", double(timer.nsecsElapsed()) / 1e6, 1500);
    // A listing that failed is printed as 0 notes.
    QTextStream(stdout) << (all ? all->size() : 0) << " notes listed\n";
    QDir(root).removeRecursively();
    return g_status;
}
