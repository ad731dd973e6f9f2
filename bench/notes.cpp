// Notes: opening a 10,000-line note in the editor, restyling after a keystroke in it and in a line of
// 400 KB of marks, opening a note of one 20 MB line, a keystroke in a 20 MB note of long lines and in notes
// of 10,000 and 100,000 short lines with one long line among them, showing the first page of 10,000 stored
// notes (of about 4 KB each) in the notes list, and the resident memory of a fresh process with those notes
// listed, each against its budget.
#include "ResidentMemory.h"
#include "ThreadTime.h"
#include "notes/NoteManager.h"
#include "notes/NoteStorage.h"
#include "notes/NotesListModel.h"
#include "notes/NotesView.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextStream>

#include <algorithm>
#include <utility>

namespace {

// `split`, when given, tells where the main thread's time went: a figure over its budget on a busy machine
// shows whether the work grew or only waited.
bool report(const char* what, double ms, double budgetMs, const QString& split = {})
{
    const bool ok = ms <= budgetMs;
    QTextStream(stdout) << QStringLiteral("%1: %2 ms (budget %3 ms) %4%5\n")
                               .arg(QLatin1String(what))
                               .arg(ms, 0, 'f', 2)
                               .arg(budgetMs, 0, 'f', 0)
                               .arg(ok ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"))
                               .arg(split.isEmpty() ? QString() : QStringLiteral("; ") + split);
    return ok;
}

QString longNote(int lines)
{
    static const char* samples[] = {"## Section heading",
                                    "Some **bold** and *italic* text with `code` in it.",
                                    "- a list item with a [link](https://example.com)",
                                    "> a quoted line",
                                    "1. numbered ~~old~~ ==new==",
                                    "```",
                                    "int x = 42;",
                                    "```",
                                    "---",
                                    "Plain prose that goes on for a while, as notes do."};
    QStringList text;
    text.reserve(lines);
    for (int i = 0; i < lines; ++i)
        text << QString::fromLatin1(samples[i % 10]);
    return text.join(u'\n');
}

// The notes list as the application shows it, in this process alone: the notes read from the folder and
// the first page on screen.
void listNotes(NoteManager& manager, NotesView*& view)
{
    QEventLoop loop;
    QObject::connect(&manager, &NoteManager::notesChanged, &loop, &QEventLoop::quit);
    manager.loadNotes();
    loop.exec();
    view = new NotesView(manager);
    view->resize(300, 800);
    view->show();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ManualScheduler scheduler;
    if (argc == 3 && qstrcmp(argv[1], "--memory") == 0) {
        const QString root = QString::fromLocal8Bit(argv[2]);
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        NoteStorage storage;
        NoteManager manager(storage, scheduler, nullptr);
        // The same view over no notes first: what the list costs before any note is read.
        delete new NotesView(manager);
        QCoreApplication::processEvents();
        const long before = residentKiB();
        NotesView* view = nullptr;
        listNotes(manager, view);
        QTextStream(stdout) << manager.notes().size() << ' ' << residentKiB() << ' ' << before << '\n';
        delete view;
        return 0;
    }
    bool ok = true;

    {
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(900, 700);
        editor.show();
        const QString text = longNote(10000);
        QElapsedTimer timer;
        const ThreadTime started = ThreadTime::now();
        timer.start();
        editor.setMarkdown(text);
        QCoreApplication::processEvents();
        const double opened = double(timer.nsecsElapsed()) / 1e6;
        ok &= report("open a 10,000-line note", opened, 300, ThreadTime::split(started, opened));

        QTextCursor cursor(editor.document()->findBlockByNumber(5000));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        QList<double> samples;
        for (int i = 0; i < 101; ++i) {
            timer.restart();
            editor.textCursor().insertText(i % 2 ? QStringLiteral("*") : QStringLiteral("a"));
            samples << double(timer.nsecsElapsed()) / 1e6;
        }
        std::sort(samples.begin(), samples.end());
        ok &= report("restyle after a keystroke, median", samples.at(samples.size() / 2), 8);
    }

    // One line of 400 KB full of one kind of mark: each keystroke in it restyles and lays out again the piece
    // of the line it falls in; the line of plain words shows what that layout alone costs.
    for (const auto& [kind, mark] :
         {std::pair{"plain words, for comparison", "words "}, std::pair{"inline code", "`code` "},
          std::pair{"links", "[a](https://e.com) "}, std::pair{"bold", "**bold** "},
          std::pair{"italic", "*it* "}, std::pair{"strikethrough", "~~old~~ "},
          std::pair{"highlight", "==new== "}, std::pair{"autolinks", "<https://e.com> "},
          std::pair{"unclosed links", "[a]("}, std::pair{"unclosed bold", "**a "},
          std::pair{"open brackets", "["}}) {
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(900, 700);
        editor.show();
        const QString unit = QString::fromLatin1(mark);
        // The ends give every pattern something to close with far away.
        editor.setMarkdown(QStringLiteral("](") + unit.repeated(int(400 * 1024 / unit.size())) +
                           QStringLiteral("])"));
        QCoreApplication::processEvents();
        QTextCursor cursor(editor.document());
        cursor.movePosition(QTextCursor::End);
        editor.setTextCursor(cursor);
        QElapsedTimer timer;
        double worst = 0;
        for (int i = 0; i < 5; ++i) {
            timer.restart();
            editor.textCursor().insertText(QStringLiteral("a"));
            QCoreApplication::processEvents();
            worst = std::max(worst, double(timer.nsecsElapsed()) / 1e6);
        }
        const QByteArray what = QByteArray("keystroke in a 400 KB line of ") + kind + ", slowest of 5";
        ok &= report(what.constData(), worst, 100);
    }

    {
        // Pasted data of megabytes without a line break: it opens in pieces, not laid out whole.
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(900, 700);
        editor.show();
        const QString line = QStringLiteral("words ").repeated(20 * 1024 * 1024 / 6);
        QElapsedTimer timer;
        const ThreadTime started = ThreadTime::now();
        timer.start();
        editor.setMarkdown(line);
        QCoreApplication::processEvents();
        const double opened = double(timer.nsecsElapsed()) / 1e6;
        ok &= report("open a note of one 20 MB line", opened, 1000, ThreadTime::split(started, opened));
    }

    {
        // A note of 20 MB in lines of about 200 KB, each held in pieces: a key costs work near the caret, not
        // a copy of the whole note (the note's text is built when it is saved).
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(900, 700);
        editor.show();
        const QString line = QStringLiteral("words ").repeated(200 * 1024 / 6);
        QString text;
        for (int i = 0; text.size() < 20 * 1024 * 1024; ++i)
            text += QStringLiteral("## Section %1\n").arg(i) + line + u'\n';
        editor.setMarkdown(text);
        QCoreApplication::processEvents();
        QTextCursor cursor(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        QElapsedTimer timer;
        QList<double> samples;
        for (int i = 0; i < 21; ++i) {
            timer.restart();
            editor.textCursor().insertText(QStringLiteral("a"));
            QCoreApplication::processEvents();
            samples << double(timer.nsecsElapsed()) / 1e6;
        }
        std::sort(samples.begin(), samples.end());
        ok &= report("keystroke in a 20 MB note of long lines, median", samples.at(samples.size() / 2), 16);
    }

    // Many short lines and one line long enough to be held in pieces (a pasted log with one line of data,
    // say): a key costs the work of the change, not a walk through every line of the note.
    for (const auto& [what, lines] :
         {std::pair{"keystroke in a note of 10,000 short lines and one long, median", 10'000},
          std::pair{"keystroke in a note of 100,000 short lines and one long, median", 100'000}}) {
        RealTimeMarkdownEditor editor(scheduler);
        editor.resize(900, 700);
        editor.show();
        QStringList text = longNote(lines).split(u'\n');
        text.insert(lines / 2, QStringLiteral("data ").repeated(12'000 / 5));
        editor.setMarkdown(text.join(u'\n'));
        QCoreApplication::processEvents();
        QTextCursor cursor(editor.document()->findBlockByNumber(editor.document()->blockCount() / 2 + 2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        editor.setTextCursor(cursor);
        QElapsedTimer timer;
        QList<double> samples;
        for (int i = 0; i < 21; ++i) {
            timer.restart();
            editor.textCursor().insertText(QStringLiteral("a"));
            QCoreApplication::processEvents();
            samples << double(timer.nsecsElapsed()) / 1e6;
        }
        std::sort(samples.begin(), samples.end());
        ok &= report(what, samples.at(samples.size() / 2), 16);
    }

    {
        QTemporaryDir root;
        AppPaths::setRoots({root.path() + QStringLiteral("/data"), root.path() + QStringLiteral("/cache"),
                            root.path() + QStringLiteral("/run")});
        NoteStorage storage;
        QDir().mkpath(*storage.folder());
        const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        // About 4 KB of text each, as a page of a person's notes runs.
        const QString body = longNote(80);
        for (int i = 0; i < 10000; ++i) {
            const QString id = BaseNoteStorage::newNoteId();
            QFile file(*storage.fileURL(id));
            if (file.open(QIODevice::WriteOnly))
                file.write(NoteStorage::fileText({id, QStringLiteral("Note %1").arg(i),
                                                  QStringLiteral("Body %1\n").arg(i) + body, base.addSecs(i),
                                                  base.addSecs(i)}));
        }
        NoteManager manager(storage, scheduler, nullptr);
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        QObject::connect(&manager, &NoteManager::notesChanged, &loop, &QEventLoop::quit);
        manager.loadNotes();
        loop.exec();
        QTextStream(stdout) << QStringLiteral("read 10,000 note files: %1 ms (off the main thread)\n")
                                   .arg(double(timer.nsecsElapsed()) / 1e6, 0, 'f', 1);
        timer.restart();
        NotesView view(manager);
        view.resize(300, 800);
        view.show();
        QCoreApplication::processEvents();
        ok &= report("notes list shows its first page of 10,000 notes", double(timer.nsecsElapsed()) / 1e6,
                     100);
        if (view.model()->rowCount() != NotesListModel::pageSize) {
            QTextStream(stdout) << "unexpected row count\n";
            ok = false;
        }

        // In a fresh process, so that what this one made and dropped above is not counted.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), root.path()});
        child.waitForFinished(-1);
        const QList<QByteArray> answer = child.readAllStandardOutput().trimmed().split(' ');
        const double residentMiB = double(answer.value(1).toLong()) / 1024;
        const bool memoryOk = answer.value(0).toInt() == 10000 && residentMiB > 0 && residentMiB < 80;
        QTextStream(stdout) << QStringLiteral(
                                   "resident memory with 10,000 notes listed: %1 MiB (budget 80 MiB) %2\n")
                                   .arg(residentMiB, 0, 'f', 1)
                                   .arg(memoryOk ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"));
        // What the listed notes hold, less the program and its empty list: the part that grows with them.
        const double notesKiB = double(answer.value(1).toLong() - answer.value(2).toLong());
        QTextStream(stdout) << QStringLiteral("of which the 10,000 listed notes: %1 MiB, %2 bytes a note\n")
                                   .arg(notesKiB / 1024, 0, 'f', 1)
                                   .arg(notesKiB * 1024 / 10000, 0, 'f', 0);
        ok &= memoryOk;
        AppPaths::resetRoots();
    }
    return ok ? 0 : 1;
}
