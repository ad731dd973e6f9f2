#include "account/AuthenticationManager.h"
#include "app/QuitOnSignal.h"
#include "app/StartupHeap.h"
#include "app/StartupTrace.h"
#include "app/StartupWarmUp.h"
#include "app/TalvoApp.h"
#include "app/wiring/MeetingTailKeeper.h"
#include "chat/FolderManager.h"
#include "defaults/UserDefaults.h"
#include "desktop_notifications/DesktopNotifier.h"
#include "main_window/MainWindow.h"
#include "paths/AppPaths.h"
#include "paths/PrivateFiles.h"
#include "scheduler/Scheduler.h"
#include "ui/SelectableTextAccessible.h"
#include "web_auth/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>
#include <QThreadPool>

namespace {
// How long a start waits for a Talvo that is quitting: its wait for a meeting's last words, and its end.
constexpr int quitTakesAtMost = int(MeetingTailKeeper::quitWaitLimit * 1000) + 30'000;
} // namespace

int main(int argc, char* argv[])
{
    StartupTrace::mark("main");
    // First, so that the allocations of everything below find their memory resident.
    StartupHeap heap;
    // Before anything is written: chats, notes, settings and the profile are the user's alone.
    PrivateFiles::restrictNewFiles();
    // Begun first, beside everything below; declared before the application, so it is joined after it goes.
    StartupWarmUp warmUp;
    QApplication app(argc, argv);
    StartupTrace::mark("QApplication made");
    const std::jthread sessionBus = StartupWarmUp::connectSessionBus();
    // Loaded once the first frame is painted (below): beside the start, they slowed it more than they saved.
    std::jthread imagePlugins;
    QApplication::setApplicationName(QStringLiteral("Talvo"));
    QApplication::setOrganizationDomain(QStringLiteral("talvo.com"));
    QApplication::setDesktopFileName(QStringLiteral("talvo"));
    QApplication::setApplicationVersion(QStringLiteral(TALVO_VERSION));
    SelectableTextAccessible::install();

    // One Talvo per user: a second start (the browser handing back a sign-in callback, a "talvo:" link, or
    // the launcher) passes its addresses to the running one and ends. A Talvo that is quitting takes nothing:
    // this start waits for it to end (it may be finishing a meeting's last words) and runs in its place. It
    // never runs beside another: one that neither answers nor ends is left as it is, and this start ends.
    const QList<QUrl> startUrls = SingleInstance::urlsFromArguments(QApplication::arguments());
    SingleInstance instance;
    // Whoever clicked the launcher sees no window meanwhile: a long wait and a start given up are told.
    DesktopNotifier startNotices;
    QObject::connect(&instance, &SingleInstance::waitingLongForQuit, &startNotices, [&startNotices] {
        startNotices.notify(QStringLiteral("Talvo"), SingleInstance::stillQuittingMessage());
    });
    switch (instance.claimOrHandOver(startUrls, {.quitMs = quitTakesAtMost})) {
    case SingleInstance::Start::run:
        break;
    case SingleInstance::Start::handedOver:
        return 0;
    case SingleInstance::Start::holderDoesNotAnswer:
        startNotices.notifyAndWait(QStringLiteral("Talvo"), SingleInstance::doesNotAnswerMessage(), 3000);
        return 1;
    }

    QuitOnSignal quitOnSignal;
    TalvoApp talvo({});
    StartupTrace::mark("services and window built");
    QObject::connect(
        talvo.mainWindow(), &MainWindow::pagePainted, &talvo,
        [&heap, &imagePlugins] {
            StartupTrace::mark("first paint");
            heap.release();
            imagePlugins = StartupWarmUp::loadImagePlugins();
        },
        Qt::SingleShotConnection);
    // A window that is not painted (kept off screen) does not keep the start's memory, nor the trims that
    // wait for it, for longer than the rest of the start waits for its paint.
    talvo.services().scheduler().after(TalvoApp::firstPaintWait, &talvo, [&heap] { heap.release(); });
    // What an earlier version (or another umask) left readable to others is tightened, off the main thread,
    // once the stored chats are listed and checked: both look at every file of the chats folder, and the list
    // is wanted first.
    QObject::connect(
        &talvo.services().folders(), &FolderManager::storedChatsChecked, &talvo,
        [] {
            QThreadPool::globalInstance()->start([] {
                // The person's own Markdown files keep the mode they gave them: other programs read them.
                const QString data = AppPaths::appData();
                PrivateFiles::tighten(data, {data + QStringLiteral("/LocalNotes"),
                                             data + QStringLiteral("/Templates"),
                                             data + QStringLiteral("/LocalMeetingNotes")});
                PrivateFiles::tighten(AppPaths::caches());
                PrivateFiles::tighten(QFileInfo(UserDefaults::defaultFilePath()).absolutePath());
            });
        },
        Qt::SingleShotConnection);
    talvo.listenTo(instance);
    // The window is laid out as it shows: its fonts come from the configuration the warm-up is reading.
    warmUp.waitForFonts();
    talvo.showMainWindow();
    StartupTrace::mark("window shown");
    // A start signed in reads its stored sign-in ahead. One that is not reads none; it deletes only what a
    // sign-out of this Talvo could not finish deleting.
    if (talvo.services().auth().isAuthenticated())
        warmUp.readSignInAhead();
    else
        talvo.services().auth().startSignedOut();
    if (!startUrls.isEmpty())
        talvo.handleIncomingURLs(startUrls);
    const int code = QApplication::exec();
    // From here on a new start is not handed over to this one, which is ending.
    instance.beginQuit();
    // A meeting or a dictation stopped a moment ago may still have words on their way to its note or field.
    talvo.services().finishMeetingsBeforeQuit();
    return code;
}
