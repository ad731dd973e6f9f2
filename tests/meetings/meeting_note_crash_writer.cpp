// Records a meeting into a note as fast as it can, one transcript passage after another, and prints
// "saved <n>" each time the file holds passage n. A test kills it with SIGKILL somewhere in between.
// Usage: meeting-note-crash-writer <folder> <note id>
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteStorage.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    MeetingNoteStorage storage(args.at(1));
    MeetingNoteData data;
    data.id = args.at(2);
    data.title = QStringLiteral("Crash test");
    data.content = QStringLiteral("Notes written before the meeting.");
    data.createdAt = data.updatedAt = QDateTime::currentDateTimeUtc();
    const MeetingNotePtr note = MeetingNote::fromStorage(data, {}, &storage);
    int passage = 0;
    const auto next = [&] {
        note->addTranscript(QStringLiteral("passage %1 ").arg(++passage).repeated(20));
    };
    QObject::connect(note.get(), &MeetingNote::saved, &app, [&] {
        std::printf("saved %d\n", passage);
        std::fflush(stdout);
        next();
    });
    QObject::connect(note.get(), &MeetingNote::saveFailed, &app, [&] { QCoreApplication::exit(1); });
    next();
    return app.exec();
}
