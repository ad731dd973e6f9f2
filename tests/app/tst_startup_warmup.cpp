// The warm-up begun before the application object, as Talvo starts: whatever other threads use Qt before the
// application exists, the thread that makes the application stays Qt's main thread, and the font
// configuration is read once.
#include "app/StartupWarmUp.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <latch>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The argument that makes this program start as a second Talvo does, to hand its addresses on: the warm-up,
// the application object, and straight out.
constexpr char startAndGo[] = "--start-and-go";

// Counts the events an application-wide filter is shown.
class EventCounter : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        ++seen;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class StartupWarmUpTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The platform's event reader (the X server's, on its own thread) wakes the dispatcher Qt names for its
    // main thread when events arrive: any other, and a click, a key or a window manager's close waits for the
    // application's next timer.
    void theEventsOfTheWindowSystemWakeTheApplication()
    {
        QVERIFY(QAbstractEventDispatcher::instance());
        QCOMPARE(QCoreApplication::eventDispatcher(), QAbstractEventDispatcher::instance());
    }

    // The main window finds its first painted frame through such a filter.
    void anApplicationWideFilterSeesTheApplicationsEvents()
    {
        EventCounter counter;
        qApp->installEventFilter(&counter);
        QObject receiver;
        QEvent event(QEvent::User);
        QCoreApplication::sendEvent(&receiver, &event);
        qApp->removeEventFilter(&counter);
        QCOMPARE(counter.seen, 1);
    }

    // A start that ends at once (a second start handing its addresses to the running Talvo) while the
    // warm-up still reads a font configuration that is slow to read (a large fonts folder not yet in the
    // cache): the application's font database, going, does not read it a second time beside the warm-up.
    void aStartThatEndsAtOnceReadsTheFontsOnce()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("fonts")));
        for (int i = 0; i < 400; ++i) {
            QFile file(dir.filePath(QStringLiteral("fonts/font-%1.ttf").arg(i)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a font");
        }
        const QString configuration = dir.filePath(QStringLiteral("fonts.conf"));
        QFile conf(configuration);
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(
            QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>%1</dir>\n<cachedir>%2</cachedir>\n"
                           "</fontconfig>\n")
                .arg(dir.filePath(QStringLiteral("fonts")), dir.filePath(QStringLiteral("cache")))
                .toUtf8());
        conf.close();

        const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watcher >= 0);
        const auto closeWatcher = qScopeGuard([watcher] { ::close(watcher); });
        // Closes watched too: the kernel merges an event into the one before it when they are alike.
        QVERIFY(inotify_add_watch(watcher, QFile::encodeName(configuration).constData(),
                                  IN_OPEN | IN_CLOSE_NOWRITE) >= 0);

        QProcess start;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), configuration);
        start.setProcessEnvironment(environment);
        start.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        start.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(startAndGo)});
        QVERIFY(start.waitForFinished(60000));
        QCOMPARE(start.exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.exitCode(), 0);

        int reads = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t length; (length = ::read(watcher, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                reads += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        QCOMPARE(reads, 1);
    }
};

int main(int argc, char* argv[])
{
    if (argc > 1 && qstrcmp(argv[1], startAndGo) == 0) {
        StartupWarmUp warmUp;
        QApplication app(argc, argv);
        return 0;
    }
    StartupWarmUp warmUp;
    // A thread that uses Qt before the application exists, as the warm-up's reading of the sign-in does (it
    // loads its library through Qt), made to come first and to last until the application is made.
    std::latch used(1);
    std::latch applicationMade(1);
    std::jthread early([&] {
        QObject object;
        used.count_down();
        applicationMade.wait();
    });
    used.wait();
    QApplication app(argc, argv);
    applicationMade.count_down();
    StartupWarmUpTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup_warmup.moc"
