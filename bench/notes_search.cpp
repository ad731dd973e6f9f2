// Searching among 10,000 stored notes (of about 4 KB each, listed without their texts as the application
// lists them): typing a three-letter search into the notes list, then opening the composer's note picker and
// typing three letters into its search. Each step of the main thread's event loop is timed (every event the
// application hands out, outermost only); the longest step is the longest the window could not answer.
// Budget: no step over 50 ms. The rows found are compared with a search that reads every note in full.
#include "app/StartupWarmUp.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/NoteMentionPicker.h"
#include "defaults/UserDefaults.h"
#include "notes/NoteChatPanelFactory.h"
#include "notes/NoteManager.h"
#include "notes/NoteStorage.h"
#include "notes/NotesListModel.h"
#include "notes/NotesView.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "scheduler/ManualScheduler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <ctime>

namespace {

// Times every event at the outermost level of dispatch: one step of the main thread's event loop.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = threadCpuMs();
        const QString what = QStringLiteral("event %1 to ").arg(int(event->type())) +
                             QString::fromLatin1(receiver->metaObject()->className());
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (ms > m_longest) {
            m_longest = ms;
            // The main thread's own time in the step tells its work from time the machine gave elsewhere.
            m_longestWhat =
                what + QStringLiteral(", %1 ms of it on the CPU").arg(threadCpuMs() - cpuBefore, 0, 'f', 1);
        }
        return handled;
    }

    void resetLongest()
    {
        m_longest = 0;
        m_longestWhat.clear();
    }
    double longest() const { return m_longest; }
    QString longestWhat() const { return m_longestWhat; }

private:
    static double threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    int m_depth = 0;
    double m_longest = 0;
    QString m_longestWhat;
};

bool report(const QString& what, double ms, double budgetMs, const QString& detail = {})
{
    const bool ok = ms <= budgetMs;
    QTextStream(stdout) << QStringLiteral("%1: %2 ms (budget %3 ms) %4%5\n")
                               .arg(what)
                               .arg(ms, 0, 'f', 2)
                               .arg(budgetMs, 0, 'f', 0)
                               .arg(ok ? QStringLiteral("ok") : QStringLiteral("OVER BUDGET"))
                               .arg(detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')');
    return ok;
}

// Runs the event loop for a while, as the time between two keys of a person typing.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Types the text into the field key by key, through the event loop.
void type(QWidget* field, const QString& text, int msBetweenKeys)
{
    for (const QChar c : text) {
        const int key = Qt::Key_A + (c.toLower().unicode() - u'a');
        QCoreApplication::postEvent(field, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(c)));
        QCoreApplication::postEvent(field,
                                    new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(c)));
        runFor(msBetweenKeys);
    }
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
    for (int i = 0; i < lines; ++i)
        text << QString::fromLatin1(samples[i % 10]);
    return text.join(u'\n');
}

} // namespace

int main(int argc, char** argv)
{
    TimedApplication app(argc, argv);
    // As the program does once its first frame is painted: the image plugins are loaded before anyone can
    // search, not in the first step that reads an image without naming its format.
    StartupWarmUp::loadImagePlugins().join();
    QTemporaryDir root;
    AppPaths::setRoots({root.path() + QStringLiteral("/data"), root.path() + QStringLiteral("/cache"),
                        root.path() + QStringLiteral("/run")});
    ManualScheduler scheduler;
    Scheduler::setShared(&scheduler);
    UserDefaults defaults(root.path() + QStringLiteral("/defaults.conf"));
    UserDefaults::setShared(&defaults);
    NotificationCenter center;
    NotificationCenter::setDefaultCenter(&center);
    bool ok = true;
    {
        NoteStorage storage;
        QDir().mkpath(*storage.folder());
        const QDateTime base(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        const QString body = longNote(80);
        // One note in seven holds the word searched for, deep in its text; one in thirteen in its title.
        for (int i = 0; i < 10000; ++i) {
            const QString id = BaseNoteStorage::newNoteId();
            const QString title =
                i % 13 == 0 ? QStringLiteral("Zebu %1").arg(i) : QStringLiteral("Note %1").arg(i);
            const QString text = QStringLiteral("Body %1\n").arg(i) + body +
                                 (i % 7 == 0 ? QStringLiteral("\nA ZEBRA at the end.") : QString());
            QFile file(*storage.fileURL(id));
            if (file.open(QIODevice::WriteOnly))
                file.write(NoteStorage::fileText({id, title, text, base.addSecs(i), base.addSecs(i)}));
        }
        NoteManager manager(storage, scheduler, nullptr);
        {
            QEventLoop loop;
            QObject::connect(&manager, &NoteManager::notesChanged, &loop, &QEventLoop::quit);
            manager.loadNotes();
            loop.exec();
        }

        NotesView view(manager);
        view.resize(300, 800);
        view.show();
        runFor(200);

        // Three letters, a fifth of a second apart, then until the rows hold every match.
        app.resetLongest();
        QElapsedTimer typing;
        typing.start();
        type(view.searchField(), QStringLiteral("zeb"), 200);
        const double typed = double(typing.nsecsElapsed()) / 1e6;
        if (view.model()->isSearching()) {
            QEventLoop loop;
            QObject::connect(view.model(), &NotesListModel::searchFinished, &loop, &QEventLoop::quit);
            QTimer::singleShot(10000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double found = double(typing.nsecsElapsed()) / 1e6 - typed;
        runFor(100);
        ok &= report(QStringLiteral("longest main-thread step typing a three-letter search in 10,000 notes"),
                     app.longest(), 50, app.longestWhat());
        QTextStream(stdout) << QStringLiteral("the search's rows complete %1 ms after the third key\n")
                                   .arg(std::max(0.0, found - 200), 0, 'f', 1);

        // The same search as it was done before, reading each note's whole text.
        QList<NotePtr> expected;
        for (const NotePtr& note : manager.notes())
            if (NotesListModel::matchesSearch(*note, QStringLiteral("zeb")))
                expected.append(note);
        std::stable_sort(expected.begin(), expected.end(),
                         [](const NotePtr& a, const NotePtr& b) { return a->updatedAt() > b->updatedAt(); });
        const bool same = view.model()->filteredNotes() == expected && expected.size() == 1429 + 770 - 110;
        QTextStream(stdout) << QStringLiteral("the search finds %1 notes, %2\n")
                                   .arg(view.model()->filteredNotes().size())
                                   .arg(same ? QStringLiteral("the same as a search reading every note")
                                             : QStringLiteral("NOT THE SAME as a search reading every note"));
        ok &= same;

        // The note picker of a chat's composer, over the same notes.
        NotesContextSource source(manager);
        ChatUiContext context{scheduler, center, defaults, nullptr, nullptr, nullptr, nullptr, &source};
        QWidget window;
        auto* composer = new ChatInputView(context, true, &window);
        window.resize(600, 200);
        window.show();
        runFor(200);
        app.resetLongest();
        QMetaObject::invokeMethod(composer, &ChatInputView::toggleMentionSelector, Qt::QueuedConnection);
        runFor(300);
        NoteMentionPicker* picker = composer->mentionPicker();
        const bool listed = picker && picker->filteredNotes().size() == 10000 &&
                            picker->list()->count() == NoteMentionPicker::pageSize;
        ok &= report(QStringLiteral("longest main-thread step opening the note picker over 10,000 notes"),
                     app.longest(), 50, app.longestWhat());
        if (!listed) {
            QTextStream(stdout) << "the note picker does not list every note\n";
            ok = false;
        }
        if (picker) {
            app.resetLongest();
            type(picker->searchField(), QStringLiteral("zeb"), 200);
            ok &= report(QStringLiteral("longest main-thread step typing three letters in the note picker"),
                         app.longest(), 50, app.longestWhat());
            picker->close();
        }
        manager.textIndex().waitForIdle();
    }
    UserDefaults::setShared(nullptr);
    NotificationCenter::setDefaultCenter(nullptr);
    Scheduler::setShared(nullptr);
    AppPaths::resetRoots();
    return ok ? 0 : 1;
}
