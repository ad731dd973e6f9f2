// Types into a note as fast as it can, one line after another, and prints "saved <n>" each time the note's
// file holds line n. A test kills it with SIGKILL somewhere in between.
// Usage: note-crash-writer <data folder>
#include "notes/Note.h"
#include "notes/NoteStorage.h"
#include "paths/AppPaths.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    AppPaths::setRoots({args.at(1), args.at(1), args.at(1)});
    NoteStorage storage;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    Note note(storage, QStringLiteral("Crash test"), QStringLiteral("Typed before the crash."), now, now);
    int line = 0;
    const auto next = [&] {
        note.updateContent(note.content() + QStringLiteral("\nline %1 ").arg(++line).repeated(20));
    };
    QObject::connect(&note, &Note::saved, &app, [&] {
        std::printf("saved %d\n", line);
        std::fflush(stdout);
        next();
    });
    QObject::connect(&note, &Note::saveFailed, &app, [&] { QCoreApplication::exit(1); });
    next();
    return app.exec();
}
