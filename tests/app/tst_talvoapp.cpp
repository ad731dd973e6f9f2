#include "AppFixture.h"

#include "account/UserProfile.h"
#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/StatusBarController.h"
#include "app/UpdateController.h"
#include "app/WindowManager.h"
#include "app/wiring/DictationWiring.h"
#include "audio/AudioDeviceMonitor.h"
#include "audio/SoundModule.h"
#include "chat/Chat.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatTranscriptView.h"
#include "chat_ui/ChatWindowController.h"
#include "chat_ui/MultilineTextField.h"
#include "dictation/AudioManager.h"
#include "input/GlobalHotkeyManager.h"
#include "llm/LLMManager.h"
#include "main_window/ChatDetailView.h"
#include "main_window/ChatsController.h"
#include "main_window/ChatsView.h"
#include "main_window/ContentController.h"
#include "main_window/ContentView.h"
#include "main_window/InitializationLoadingView.h"
#include "main_window/MainWindow.h"
#include "main_window/MeetingNotesListView.h"
#include "main_window/SidebarView.h"
#include "main_window/TemplateListView.h"
#include "meetings/MeetingNote.h"
#include "meetings/MeetingNoteDetailView.h"
#include "meetings/MeetingNoteManager.h"
#include "notes/NoteDetailView.h"
#include "notes/NoteManager.h"
#include "notes/NoteStorage.h"
#include "notes/NotesListModel.h"
#include "notes/NotesView.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "onboarding/OnboardingView.h"
#include "settings/SettingsListView.h"
#include "settings/SettingsView.h"
#include "settings/SignInView.h"
#include "ui/Alerts.h"
#include <QToolButton>

#include "../input/InsertionFakes.h"
#include "AnsweringAlerts.h"
#include "LogCapture.h"
#include "permissions/PermissionManager.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabBar>

// Counts how often something asked which field last took the focus (the first ask starts following it).
class FocusFollowingProbe : public FakeAccessibility
{
public:
    int followed = 0;
    std::optional<AccessibleElement> lastFocusedElement() override
    {
        ++followed;
        return std::nullopt;
    }
};

// What a probe says when the window's first paint event arrives.
class AtFirstPaint : public QObject
{
public:
    AtFirstPaint(QWidget* window, std::function<bool()> probe)
        : m_window(window)
        , m_probe(std::move(probe))
    {}
    std::optional<bool> seen;

protected:
    bool eventFilter(QObject* target, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(target);
        if (event->type() == QEvent::Paint && widget && widget->window() == m_window && !seen)
            seen = m_probe();
        return false;
    }

private:
    QWidget* m_window;
    std::function<bool()> m_probe;
};

// The application as it starts: its managers, the main window's pages, the tray menu, incoming addresses and
// the token timer, on virtual time with the account service on loopback.
class TalvoAppTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AppFixture> f;

    // A page's first frame as the X server shows it, and what it lacked when it was painted.
    struct Frame
    {
        TalvoApp::Page page;
        bool launched = false;
        QStringList missing;
    };

    // Whether the part of the screenshot under the widget holds anything drawn (more than one colour).
    static bool showsInk(const QImage& shot, const QWidget* widget)
    {
        const QRect area = QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()) & shot.rect();
        if (area.isEmpty())
            return false;
        const QRgb first = shot.pixel(area.topLeft());
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (shot.pixel(x, y) != first)
                    return true;
        return false;
    }

    // Records each page's first frame from the moment the main window first paints it.
    void recordFirstFrames(QList<Frame>& frames)
    {
        MainWindow* window = f->talvo->mainWindow();
        connect(window, &MainWindow::pagePainted, this, [this, window, &frames] {
            const QImage shot = window->screen()->grabWindow(window->winId()).toImage();
            Frame frame{f->talvo->currentPage(), f->talvo->hasFinishedLaunching(), {}};
            const auto expect = [&](const QWidget* widget, const QString& what) {
                if (!widget || !widget->isVisible() || !showsInk(shot, widget))
                    frame.missing << what;
            };
            if (qEnvironmentVariableIsSet("TALVO_FRAME_SHOTS"))
                shot.save(qEnvironmentVariable("TALVO_FRAME_SHOTS") +
                          QStringLiteral("/%1-frame-%2.png")
                              .arg(QLatin1String(QTest::currentTestFunction()))
                              .arg(frames.size()));
            if (frame.page == TalvoApp::Page::Onboarding) {
                auto* guide = window->findChild<OnboardingView*>();
                expect(guide ? guide->page() : nullptr, QStringLiteral("the guide's step"));
                if (guide && guide->page()) {
                    for (const QLabel* label : guide->page()->findChildren<QLabel*>())
                        if (label->isVisibleTo(guide) && !label->text().isEmpty())
                            expect(label, label->text());
                }
            } else if (frame.page == TalvoApp::Page::Loading) {
                auto* loading = qobject_cast<InitializationLoadingView*>(window->page());
                expect(loading, QStringLiteral("the loading screen"));
                if (loading) {
                    for (const QLabel* label : loading->findChildren<QLabel*>())
                        expect(label, label->text());
                }
            } else if (frame.page == TalvoApp::Page::Content) {
                auto* content = qobject_cast<ContentView*>(window->page());
                expect(content ? content->sidebar() : nullptr, QStringLiteral("the sidebar"));
                auto* notes = content ? content->contentColumn()->findChild<NotesView*>() : nullptr;
                expect(notes, QStringLiteral("the notes list"));
                if (notes) {
                    expect(notes->newNoteButton(), QStringLiteral("the new-note button"));
                    expect(notes->listView()->viewport(), QStringLiteral("the listed notes"));
                }
            }
            frames << frame;
        });
    }

    // Talvo started and signed in with the chats and notes on, two stored notes ("Note 0", the older, and
    // "Note 1") and its main window active; their ids in that order.
    ContentView* startWithTwoNotes(QStringList& ids)
    {
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        const QString folder = AppPaths::dataHome() + QStringLiteral("/Talvo/LocalNotes");
        if (!QDir().mkpath(folder))
            return nullptr;
        for (int i = 0; i < 2; ++i) {
            ids << BaseNoteStorage::newNoteId();
            const QDateTime date = QDateTime(QDate(2025, 2, 1), QTime(8, i), Qt::UTC);
            QFile file(folder + u'/' + ids.last() + QStringLiteral(".md"));
            if (!file.open(QIODevice::WriteOnly))
                return nullptr;
            file.write(NoteStorage::fileText({ids.last(), QStringLiteral("Note %1").arg(i),
                                              QStringLiteral("# Note %1\nText %1").arg(i), date, date}));
        }
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        if (!QTest::qWaitForWindowActive(f->talvo->mainWindow()))
            return nullptr;
        return f->talvo->mainWindow()->findChild<ContentView*>();
    }

    // Lets the chat column beside a note appear, as it does a moment after the note.
    void letTheNotesChatAppear(QWidget* page)
    {
        for (int i = 0; i < 10; ++i) {
            f->scheduler.advance(0.1);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(page->findChild<ChatInputView*>() && page->findChild<ChatInputView*>()->isVisible());
    }

    static QStringList visibleItems(QMenu* menu)
    {
        QStringList items;
        for (QAction* action : menu->actions()) {
            if (action->isVisible())
                items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        return items;
    }

private Q_SLOTS:
    void initTestCase() { TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server"); }

    void init() { f = std::make_unique<AppFixture>(QStringLiteral("talvoapp")); }

    void cleanup() { f.reset(); }

    // Qt's sound system and the sound server's libraries come with the sound module, which nothing a start
    // shows needs: it is loaded after the first frame, not before. A module once loaded stays, so each row
    // also runs in a process of its own (tst_talvoapp_sound_guide, tst_talvoapp_sound_content).
    void theSoundModuleWaitsForTheFirstFrame_data()
    {
        QTest::addColumn<bool>("firstStart");
        QTest::newRow("guide") << true;
        QTest::newRow("content") << false;
    }

    void theSoundModuleWaitsForTheFirstFrame()
    {
        if (SoundModule::wasAskedFor())
            QSKIP("An earlier test of this process loaded the sound module");
        QFETCH(bool, firstStart);
        if (firstStart)
            f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        f->create();
        // Notes whether the module was loaded when the window's first paint event arrives.
        AtFirstPaint firstPaint(f->talvo->mainWindow(), [] { return SoundModule::wasAskedFor(); });
        qApp->installEventFilter(&firstPaint);
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(firstPaint.seen, std::optional(false));
        QVERIFY(SoundModule::wasAskedFor());
    }

    // Asking the desktop for a tray may wait on the session bus: the tray item and its menu come after the
    // first frame, even when the start's queued calls run before it.
    void theTrayComesAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("firstStart");
        QTest::newRow("guide") << true;
        QTest::newRow("content") << false;
    }

    void theTrayComesAfterTheFirstFrame()
    {
        QFETCH(bool, firstStart);
        if (firstStart)
            f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        f->create();
        f->scheduler.runDue();
        StatusBarController& tray = f->talvo->statusBarController();
        AtFirstPaint firstPaint(f->talvo->mainWindow(), [&tray] { return tray.statusItem() != nullptr; });
        qApp->installEventFilter(&firstPaint);
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(firstPaint.seen, std::optional(false));
        QVERIFY(tray.statusItem());
        QVERIFY(tray.menu());
    }

    // Listening for the hotkeys (a second connection to the X server) and following other programs' focus
    // (the accessibility bus) begin after the first frame, which no dictation can come before.
    void theDesktopIsListenedToAfterTheFirstFrame_data()
    {
        QTest::addColumn<bool>("firstStart");
        QTest::newRow("guide") << true;
        QTest::newRow("content") << false;
    }

    void theDesktopIsListenedToAfterTheFirstFrame()
    {
        QFETCH(bool, firstStart);
        if (firstStart)
            f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        FocusFollowingProbe accessibility;
        Accessibility::setShared(&accessibility);
        const auto restore = qScopeGuard([] { Accessibility::setShared(nullptr); });
        f->create(true);
        GlobalHotkeyManager* hotkeys = f->talvo->services().dictation().hotkeyManager();
        QVERIFY(hotkeys);
        AtFirstPaint firstPaint(f->talvo->mainWindow(), [&accessibility, hotkeys] {
            return accessibility.followed > 0 || hotkeys->eventTap();
        });
        qApp->installEventFilter(&firstPaint);
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(firstPaint.seen, std::optional(false));
        QCOMPARE(accessibility.followed, 1);
        QVERIFY2(hotkeys->eventTap(), qPrintable(hotkeys->listenerProblem()));
        f->quit();
    }

    // Nothing on the first screen needs the sign-in's tokens: they are read from the keychain after the first
    // frame, and the stored sign-in still serves the first request.
    void theStoredSignInIsReadAfterTheFirstFrame()
    {
        f->tokens->setTokens(f->service.currentAccessToken(), f->service.currentRefreshToken(), 3600, 86400);
        LogCapture log;
        f->auth.reset();
        f->tokens = std::make_unique<TokenManager>();
        f->auth = std::make_unique<AuthenticationManager>(*f->tokens, *f->opener);
        f->create();
        AtFirstPaint firstPaint(f->talvo->mainWindow(), [&log] {
            return log.count(QStringLiteral("📂 Loading tokens from keychain...")) > 0;
        });
        qApp->installEventFilter(&firstPaint);
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(firstPaint.seen, std::optional(false));
        QCOMPARE(AccountFixture::validToken(*f->tokens).value(), f->service.currentAccessToken());
        QCOMPARE(f->service.refreshCount(), 0);
    }

    // What the services store as they are made (the hotkeys, the speech model) reaches the settings file
    // together once the launch is done, or as the application goes when it goes before that.
    void theStartsSettingsAreWrittenOnceTheLaunchIsDone_data()
    {
        QTest::addColumn<bool>("launched");
        QTest::newRow("launched") << true;
        QTest::newRow("quit before the launch") << false;
    }

    void theStartsSettingsAreWrittenOnceTheLaunchIsDone()
    {
        QFETCH(bool, launched);
        const auto onDisk = [this] {
            QFile file(f->defaults->filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        f->create();
        QVERIFY(f->defaults->has(DefaultsKeys::hotkeyConfigurations));
        QVERIFY(f->defaults->has(DefaultsKeys::selectedWhisperModel));
        QVERIFY(!onDisk().contains("hotkeyConfigurations"));
        QVERIFY(!onDisk().contains("SelectedWhisperModel"));
        if (launched) {
            f->talvo->showMainWindow();
            QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        } else {
            f->quit();
        }
        QVERIFY(onDisk().contains("hotkeyConfigurations"));
        QVERIFY(onDisk().contains("SelectedWhisperModel"));
        // Later changes are written at once again.
        f->defaults->set(DefaultsKeys::isNotesEnabled, true);
        QVERIFY(onDisk().contains("isNotesEnabled=true"));
    }

    // Not ready as the window shows (the recorder still setting up its sound), the start shows the loading
    // screen in the window's first frame, and its page once ready.
    void aStartNotReadyAsTheWindowShowsShowsTheLoadingScreen()
    {
        f->defaults->setValue(QStringLiteral("streamingModeEnabled"), false);
        LogCapture log;
        f->create();
        f->talvo->audioManager().setupAudioEngine();
        // A start may still be ready as its window shows: the loading screen is made only when it is not.
        QVERIFY(!f->talvo->mainWindow()->findChild<InitializationLoadingView*>());
        QList<Frame> frames;
        recordFirstFrames(frames);
        f->talvo->showMainWindow();
        QTRY_VERIFY(!frames.isEmpty());
        QCOMPARE(frames.first().page, TalvoApp::Page::Loading);
        QVERIFY2(frames.first().missing.isEmpty(), qPrintable(frames.first().missing.join(u'|')));
        QCOMPARE(log.count(QStringLiteral("📱 APP: Showing the loading screen")), 1);
        f->scheduler.advance(1.0);
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::SignIn);
        // Gone before the frames it records.
        f->quit();
    }

    void withoutASpeechModelTheLoadingScreenEndsAtOnce()
    {
        f->defaults->setValue(QStringLiteral("streamingModeEnabled"), false);
        LogCapture log;
        f->start();
        // No speech model is installed: the first readiness check decides so at once, and the loading
        // screen does not wait for a readiness that cannot come.
        f->scheduler.advance(0.5);
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::SignIn);
        QVERIFY(f->talvo->isInitialized());
        QCOMPARE(f->defaults->boolValue(QStringLiteral("streamingModeEnabled")), true);
        f->scheduler.advance(1.0);
        QCOMPARE(log.count(QStringLiteral("🔄 TalvoApp: Re-verifying TranscriptionResultHandler connection")),
                 1);
    }

    void developmentResetStartsSignedOutAtTheFirstRunGuide()
    {
        UserProfile profile;
        profile.id = 42;
        profile.email = QStringLiteral("ada@example.org");
        profile.username = QStringLiteral("ada");
        profile.provider = QStringLiteral("google");
        profile.provider_id = QStringLiteral("g-42");
        profile.created_at = QStringLiteral("2024-01-01T00:00:00Z");
        f->defaults->set(DefaultsKeys::currentUserProfile, profile.toJson());
        f->defaults->set(DefaultsKeys::simulateFirstLaunch, true);
        // The application builds its own account objects, after the reset.
        TalvoApp::Options options;
        options.startHotkeys = false;
        f->talvo = std::make_unique<TalvoApp>(std::move(options));
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        f->scheduler.advance(1.0);
        QVERIFY(!f->talvo->services().auth().isAuthenticated());
        QVERIFY(!f->defaults->has(DefaultsKeys::currentUserProfile));
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::Onboarding);
    }

    void firstRunGuideComesBeforeSignIn()
    {
        f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        f->start();
        f->scheduler.advance(11);
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::Onboarding);
        f->auth->completeFirstTimeAuthentication();
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::SignIn);
    }

    // The window comes on screen with the guide whole, before the updater, the model server and the panels
    // start.
    void theGuideIsWholeInTheFirstFrame()
    {
        f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        f->defaults->setValue(QStringLiteral("streamingModeEnabled"), false);
        LogCapture log;
        f->create();
        QList<Frame> frames;
        recordFirstFrames(frames);
        f->talvo->showMainWindow();
        QTRY_VERIFY(!frames.isEmpty());
        QVERIFY(!frames.first().launched);
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        QVERIFY(log.contains(QStringLiteral("🔧 Initializing updater...")));
        f->scheduler.advance(0.5);
        const auto guide = [&frames] {
            return std::find_if(frames.cbegin(), frames.cend(),
                                [](const Frame& frame) { return frame.page == TalvoApp::Page::Onboarding; });
        };
        QTRY_VERIFY(guide() != frames.cend());
        QVERIFY2(guide()->missing.isEmpty(), qPrintable(guide()->missing.join(u'|')));
    }

    // Signed in, the content's first frame holds the sidebar and the section with its notes.
    void theContentIsWholeInItsFirstFrame()
    {
        f->defaults->setValue(QStringLiteral("isChatEnabled"), false);
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        const QString folder = AppPaths::dataHome() + QStringLiteral("/Talvo/LocalNotes/");
        QDir().mkpath(folder);
        for (int i = 0; i < 3; ++i) {
            const QString id = BaseNoteStorage::newNoteId();
            const QDateTime date(QDate(2025, 3, 1), QTime(8, i), Qt::UTC);
            QFile file(folder + id + QStringLiteral(".md"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(NoteStorage::fileText(
                {id, QStringLiteral("Note %1").arg(i), QStringLiteral("Text"), date, date}));
        }
        f->start();
        QTRY_COMPARE(f->talvo->services().notes().notes().size(), 3);
        QList<Frame> frames;
        recordFirstFrames(frames);
        f->scheduler.advance(11);
        f->signIn();
        QTRY_VERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().page, TalvoApp::Page::Content);
        QVERIFY2(frames.last().missing.isEmpty(), qPrintable(frames.last().missing.join(u'|')));
    }

    void signingInSwitchesToTheContentAndTheTrayMenuFollows()
    {
        f->start();
        f->scheduler.advance(11);
        StatusBarController& tray = f->talvo->statusBarController();
        QVERIFY(tray.menu());
        QCOMPARE(visibleItems(tray.menu()), (QStringList{"Open Talvo", "Sign In", "-", "Quit"}));

        f->auth->signInWithGoogle();
        QCOMPARE(f->opener->opened.size(), 1);
        // The browser hands the callback to the running Talvo, as a second start would forward it.
        f->talvo->handleIncomingURLs({f->callback()});
        QTRY_COMPARE(f->completed, 1);
        f->scheduler.runDue();
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::Content);
        QCOMPARE(visibleItems(tray.menu()),
                 (QStringList{"Open Talvo", "Settings...", "-", "Sign Out", "Quit"}));

        tray.logOutItem()->trigger();
        f->scheduler.runDue();
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::SignIn);
        QCOMPARE(visibleItems(tray.menu()), (QStringList{"Open Talvo", "Sign In", "-", "Quit"}));
    }

    // The tray's "Open Talvo" and a click on its icon bring back a minimised main window, maximised again if
    // it was, and in front.
    void theTrayBringsBackAMinimisedWindow_data()
    {
        QTest::addColumn<bool>("byIcon");
        QTest::addColumn<bool>("maximised");
        QTest::newRow("Open Talvo") << false << false;
        QTest::newRow("a click on the icon") << true << false;
        QTest::newRow("Open Talvo, maximised before") << false << true;
    }
    void theTrayBringsBackAMinimisedWindow()
    {
        QFETCH(bool, byIcon);
        QFETCH(bool, maximised);
        f->start();
        f->scheduler.advance(11);
        StatusBarController& tray = f->talvo->statusBarController();
        QVERIFY(tray.statusItem() && tray.openItem());
        QWidget* window = f->talvo->mainWindow();
        QVERIFY(window->isVisible());
        window->setWindowState(maximised ? Qt::WindowMinimized | Qt::WindowMaximized : Qt::WindowMinimized);
        QVERIFY(window->isMinimized());
        if (byIcon)
            Q_EMIT tray.statusItem()->activated(QSystemTrayIcon::Trigger);
        else
            tray.openItem()->trigger();
        f->scheduler.runDue();
        QTRY_VERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
        QCOMPARE(window->isMaximized(), maximised);
    }

    // Signed out, the tray's "Sign In" opens a window of its own, titled "Sign In", whose whole content is
    // the sign-in page; its button starts the sign-in in the browser, each use opens another window, and the
    // windows stay when the sign-in completes while the menu follows.
    void theTraysSignInWindowHostsTheSignInPage()
    {
        f->start();
        f->scheduler.advance(11);
        StatusBarController& tray = f->talvo->statusBarController();
        QList<QPointer<QWidget>> opened;
        connect(&tray, &StatusBarController::windowOpened, this, [&](QWidget* w) { opened.append(w); });

        tray.signInItem()->trigger();
        f->scheduler.runDue();
        QCOMPARE(opened.size(), 1);
        QPointer<QWidget> window = opened.first();
        QVERIFY(window->isWindow());
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Sign In"));
        QVERIFY(qobject_cast<SignInView*>(window));
        QAbstractButton* google = nullptr;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->text() == QStringLiteral("Continue with Google"))
                google = button;
        QVERIFY(google);
        google->click();
        QCOMPARE(f->opener->opened.size(), 1);

        tray.signInItem()->trigger();
        f->scheduler.runDue();
        QCOMPARE(opened.size(), 2);
        QVERIFY(opened.last() != window);
        QVERIFY(opened.last()->isVisible());

        f->talvo->handleIncomingURLs({f->callback()});
        QTRY_COMPARE(f->completed, 1);
        f->scheduler.runDue();
        QCOMPARE(visibleItems(tray.menu()),
                 (QStringList{"Open Talvo", "Settings...", "-", "Sign Out", "Quit"}));
        QVERIFY(window && window->isVisible());
        // Closed, each window goes.
        for (const QPointer<QWidget>& each : std::as_const(opened))
            each->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!opened.first() && !opened.last());
    }

    void aNoteTypedInTheNotesSectionIsThereAfterARestart()
    {
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        auto openNotes = [this] {
            f->scheduler.advance(11);
            if (f->talvo->currentPage() != TalvoApp::Page::Content) {
                f->signIn();
            }
            auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
            QVERIFY(content);
            content->controller().setSelectedItem(SidebarItem::notes);
            f->scheduler.runDue();
        };
        f->start();
        openNotes();
        auto* list = f->talvo->mainWindow()->findChild<NotesView*>();
        QVERIFY(list);
        QTest::mouseClick(list->newNoteButton(), Qt::LeftButton);
        NoteManager& notes = f->talvo->services().notes();
        QTRY_VERIFY(notes.selectedNote());
        const QString id = notes.selectedNote()->id();
        auto* page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
        QVERIFY(page);
        QTRY_COMPARE(page->note(), notes.selectedNote());
        QTest::keyClicks(page->editor(), QStringLiteral("# Plan"));
        // While anything listens on the accessibility bus, keys reach the program through the bus's registry.
        QTRY_COMPARE(page->editor()->markdown(), QStringLiteral("# Plan"));
        f->scheduler.advance(0.3);
        f->quit();

        const QString file =
            AppPaths::dataHome() + QStringLiteral("/Talvo/LocalNotes/") + id + QStringLiteral(".md");
        QFile stored(file);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY(stored.readAll().endsWith("# Plan"));

        f->start();
        QTRY_COMPARE(f->talvo->services().notes().notes().size(), 1);
        openNotes();
        page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
        QVERIFY(page);
        QTRY_VERIFY(page->note());
        QCOMPARE(page->note()->id(), id);
        QCOMPARE(page->editor()->markdown(), QStringLiteral("# Plan"));
        // The chat composers offer the note as context.
        NoteContextSource* offered = f->talvo->services().windows().chatUiContext().notes;
        QVERIFY(offered);
        QCOMPARE(offered->noteContextItems().value(0).id, id);
        // The meeting notes come after it, as meeting notes.
        const QList<MeetingNotePtr>& meetings = f->talvo->services().meetingNotes().meetingNotes();
        QTRY_VERIFY(!meetings.isEmpty());
        const QList<NoteContextItem> items = offered->noteContextItems();
        QCOMPARE(items.size(), 1 + meetings.size());
        QCOMPARE(items.at(1).id, meetings.first()->id());
        QVERIFY(items.at(1).isMeeting);
    }

    // A note clicked in the list is there to be written in: what is typed next goes into its text, even once
    // the chat beside it has appeared, and is in its file when the program quits at once.
    void aNoteClickedInTheListTakesTheTypingUpToAQuickQuit()
    {
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        const QString folder = AppPaths::dataHome() + QStringLiteral("/Talvo/LocalNotes");
        QVERIFY(QDir().mkpath(folder));
        QStringList ids;
        for (int i = 0; i < 2; ++i) {
            ids << BaseNoteStorage::newNoteId();
            const QDateTime date = QDateTime(QDate(2025, 2, 1), QTime(8, i), Qt::UTC);
            QFile file(folder + u'/' + ids.last() + QStringLiteral(".md"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(NoteStorage::fileText({ids.last(), QStringLiteral("Note %1").arg(i),
                                              QStringLiteral("Text %1").arg(i), date, date}));
        }
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::notes);
        f->scheduler.runDue();
        NoteManager& notes = f->talvo->services().notes();
        QTRY_COMPARE(notes.notes().size(), 2);
        auto* list = f->talvo->mainWindow()->findChild<NotesView*>();
        auto* page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
        QVERIFY(list && page);
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        QTRY_VERIFY(page->note());
        // The newest note is shown; the older one is clicked.
        QCOMPARE(page->note()->id(), ids.at(1));
        QListView* rows = list->listView();
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                          rows->visualRect(list->model()->index(list->model()->rowOf(ids.at(0)))).center());
        QCOMPARE(page->note()->id(), ids.at(0));
        // The note's chat appears beside it a moment later.
        for (int i = 0; i < 10; ++i) {
            f->scheduler.advance(0.1);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(page->findChild<ChatInputView*>() && page->findChild<ChatInputView*>()->isVisible());
        QWidget* focused = f->talvo->mainWindow()->focusWidget();
        QCOMPARE(focused, static_cast<QWidget*>(page->editor()));
        QTest::keyClick(focused, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(focused, QStringLiteral(" Buy milk"));
        QTRY_VERIFY(page->editor()->markdown().endsWith(QStringLiteral("Text 0 Buy milk")));
        f->quit();

        QFile stored(folder + u'/' + ids.at(0) + QStringLiteral(".md"));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QVERIFY2(stored.readAll().endsWith("Text 0 Buy milk"), qPrintable(stored.fileName()));
    }

    // Entering Notes from the sidebar with the arrow key leaves the keyboard on the sidebar, so the next
    // arrow key goes on through the sections; a click gives it to the notes list. Either way the chat column
    // that opens beside the note a moment later does not take it.
    void enteringNotesPutsTheKeyboardWhereThePersonWent_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::newRow("click") << false;
        QTest::newRow("arrow key") << true;
    }
    void enteringNotesPutsTheKeyboardWhereThePersonWent()
    {
        QFETCH(bool, byKey);
        QStringList ids;
        ContentView* content = startWithTwoNotes(ids);
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::chats);
        QListView* sidebar = content->sidebar()->list();
        const int notesRow = int(content->sidebar()->visibleItems().indexOf(SidebarItem::notes));
        const int chatsRow = int(content->sidebar()->visibleItems().indexOf(SidebarItem::chats));
        QCOMPARE(notesRow, chatsRow + 1);
        if (byKey) {
            sidebar->setFocus(Qt::TabFocusReason);
            QTRY_COMPARE(f->talvo->mainWindow()->focusWidget(), static_cast<QWidget*>(sidebar));
            QTest::keyClick(sidebar, Qt::Key_Down);
        } else {
            QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {},
                              sidebar->visualRect(sidebar->model()->index(notesRow, 0)).center());
        }
        // While anything listens on the accessibility bus, keys reach the program through the bus's registry.
        QTRY_COMPARE(content->controller().selectedItem(), SidebarItem::notes);
        auto* page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
        auto* list = content->contentColumn()->findChild<NotesView*>();
        QVERIFY(page && list);
        QTRY_VERIFY(page->note());
        letTheNotesChatAppear(page);
        QWidget* expected = byKey ? static_cast<QWidget*>(sidebar) : list->listView();
        QCOMPARE(f->talvo->mainWindow()->focusWidget(), expected);
    }

    // A section clicked in the sidebar is one to work in: the keyboard goes into it, to the open chat's
    // message box in Chats (what is typed next is there) and to the section's list elsewhere, also after the
    // column beside a note appears.
    void aClickedSectionTakesTheKeyboard_data()
    {
        QTest::addColumn<SidebarItem>("section");
        QTest::addColumn<SidebarItem>("from");
        QTest::newRow("Chats") << SidebarItem::chats << SidebarItem::templates;
        QTest::newRow("Meeting Notes") << SidebarItem::meetingNotes << SidebarItem::chats;
        QTest::newRow("Templates") << SidebarItem::templates << SidebarItem::chats;
        QTest::newRow("Settings") << SidebarItem::settings << SidebarItem::chats;
    }
    void aClickedSectionTakesTheKeyboard()
    {
        QFETCH(SidebarItem, section);
        QFETCH(SidebarItem, from);
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        const QDateTime date(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        const ChatPtr stored = Chat::create(QStringLiteral("Plans"), QStringLiteral("gpt-4o"), {}, date);
        stored->appendMessageDirectly(Message::make(stored->id(), QStringLiteral("user"),
                                                    QStringLiteral("Hello"), LLMType::Cloud, date));
        QVERIFY(ChatStorage::saveChat(*stored));
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        f->scheduler.runDue();
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
        QVERIFY(content);
        content->controller().setSelectedItem(from);
        f->scheduler.runDue();
        SidebarView* sidebar = content->sidebar();
        if (section == SidebarItem::settings) {
            QTest::mouseClick(sidebar->settingsButton(), Qt::LeftButton);
        } else {
            const int row = int(sidebar->visibleItems().indexOf(section));
            QVERIFY(row >= 0);
            QTest::mouseClick(sidebar->list()->viewport(), Qt::LeftButton, {},
                              sidebar->list()->visualRect(sidebar->list()->model()->index(row, 0)).center());
        }
        QCOMPARE(content->controller().selectedItem(), section);
        for (int i = 0; i < 10; ++i) {
            f->scheduler.advance(0.1);
            QCoreApplication::processEvents();
        }
        QWidget* column = content->contentColumn();
        switch (section) {
        case SidebarItem::chats: {
            auto* composer = content->detailColumn()->findChild<ChatInputView*>();
            QVERIFY(composer);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(composer->field()));
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("next steps"));
            QTRY_COMPARE(composer->text(), QStringLiteral("next steps"));
            break;
        }
        case SidebarItem::meetingNotes: {
            auto* list = qobject_cast<MeetingNotesListView*>(column);
            QVERIFY(list);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list->list()));
            break;
        }
        case SidebarItem::templates: {
            auto* list = qobject_cast<TemplateListView*>(column);
            QVERIFY(list);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list->list()));
            break;
        }
        case SidebarItem::settings: {
            auto* list = column->findChild<SettingsListView*>();
            QVERIFY(list);
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(list->list()));
            break;
        }
        case SidebarItem::notes:
            break;
        }
        QCOMPARE(content->controller().selectedItem(), section);
    }

    // A new meeting note, made with the list's button or Ctrl+N, is there to be written in: the keyboard goes
    // to its notes, also from the transcript of the note shown before, and what is typed next is in them. So
    // does a note clicked in the list.
    void aNewMeetingNoteTakesTheKeyboard_data()
    {
        QTest::addColumn<bool>("shortcut");
        QTest::addColumn<bool>("fromTranscript");
        QTest::newRow("New Note") << false << false;
        QTest::newRow("Ctrl+N") << true << false;
        QTest::newRow("Ctrl+N from the transcript") << true << true;
    }
    void aNewMeetingNoteTakesTheKeyboard()
    {
        QFETCH(bool, shortcut);
        QFETCH(bool, fromTranscript);
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::meetingNotes);
        f->scheduler.runDue();
        auto* list = f->talvo->mainWindow()->findChild<MeetingNotesListView*>();
        auto* page = f->talvo->mainWindow()->findChild<MeetingNoteDetailView*>();
        QVERIFY(list && page);
        QTRY_VERIFY(page->meetingNote());
        const MeetingNotePtr before = page->meetingNote();
        letTheNotesChatAppear(page);
        if (fromTranscript) {
            QTabBar* tabs = page->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
            QCOMPARE(page->selectedTab(), MeetingNoteDetailView::MeetingTab::transcript);
        }
        if (shortcut) {
            QWidget* focused = f->talvo->mainWindow()->focusWidget();
            QTest::keyClick(focused ? focused : f->talvo->mainWindow(), Qt::Key_N, Qt::ControlModifier);
        } else {
            QTest::mouseClick(list->newNoteButton(), Qt::LeftButton);
        }
        QTRY_VERIFY(page->meetingNote() != before);
        const MeetingNotePtr made = page->meetingNote();
        QVERIFY(made);
        QCOMPARE(made->title(), QStringLiteral("New Note"));
        letTheNotesChatAppear(page);
        QTRY_COMPARE(f->talvo->mainWindow()->focusWidget(), static_cast<QWidget*>(page->editor()));
        QCOMPARE(page->selectedTab(), MeetingNoteDetailView::MeetingTab::notes);
        QTest::keyClicks(page->editor(), QStringLiteral("Buy milk"));
        QTRY_COMPARE(made->content(), QStringLiteral("Buy milk"));
        QCOMPARE(before->content().contains(QStringLiteral("Buy milk")), false);

        // Another new note, then the first one clicked in the list: the keyboard goes to the end of its
        // notes.
        QTest::mouseClick(list->newNoteButton(), Qt::LeftButton);
        QTRY_VERIFY(page->meetingNote() != made);
        letTheNotesChatAppear(page);
        if (fromTranscript) {
            QTabBar* tabs = page->tabBar();
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        }
        QTRY_VERIFY(list->shownNotes().indexOf(made) >= 0);
        const int row = list->shownNotes().indexOf(made);
        QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                          list->list()->visualItemRect(list->list()->item(row)).center());
        QTRY_COMPARE(page->meetingNote(), made);
        letTheNotesChatAppear(page);
        QTRY_COMPARE(f->talvo->mainWindow()->focusWidget(), static_cast<QWidget*>(page->editor()));
        QCOMPARE(page->selectedTab(), MeetingNoteDetailView::MeetingTab::notes);
        QTest::keyClicks(page->editor(), QStringLiteral(" and eggs"));
        QTRY_COMPARE(made->content(), QStringLiteral("Buy milk and eggs"));
    }

    // A note clicked in the list opens with the caret at the end of its text, or where the person left it
    // when it was open before, never in front of its heading: a Delete pressed next deletes nothing of it.
    // With the list focused from the keyboard, Delete asks about the note instead.
    void aClickedNoteOpensWithTheCaretAtTheEndOrWhereItWasLeft()
    {
        QStringList ids;
        ContentView* content = startWithTwoNotes(ids);
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::notes);
        f->scheduler.runDue();
        QTRY_COMPARE(f->talvo->services().notes().notes().size(), 2);
        auto* list = f->talvo->mainWindow()->findChild<NotesView*>();
        auto* page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
        QVERIFY(list && page);
        QTRY_VERIFY(page->note());
        QListView* rows = list->listView();
        const auto click = [&](const QString& id) {
            QTest::mouseClick(rows->viewport(), Qt::LeftButton, {},
                              rows->visualRect(list->model()->index(list->model()->rowOf(id))).center());
        };
        click(ids.at(0));
        QCOMPARE(page->note()->id(), ids.at(0));
        letTheNotesChatAppear(page);
        RealTimeMarkdownEditor* editor = page->editor();
        QCOMPARE(f->talvo->mainWindow()->focusWidget(), static_cast<QWidget*>(editor));
        QTest::keyClick(editor, Qt::Key_Delete);
        QCOMPARE(editor->markdown(), QStringLiteral("# Note 0\nText 0"));
        QCOMPARE(editor->textCursor().position(), int(editor->markdown().size()));

        // The caret left after "# Note" comes back there when the note is opened again.
        editor->placeCaret(6);
        click(ids.at(1));
        QCOMPARE(page->note()->id(), ids.at(1));
        QCOMPARE(editor->textCursor().position(), int(editor->markdown().size()));
        click(ids.at(0));
        QCOMPARE(editor->textCursor().position(), 6);

        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        rows->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(rows->hasFocus());
        QTest::keyClick(rows, Qt::Key_Delete);
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Delete \"Note 0\"?")});
        QCOMPARE(f->talvo->services().notes().notes().size(), 2);
        QCOMPARE(editor->markdown(), QStringLiteral("# Note 0\nText 0"));
    }

    // Signed out and in again with a note on screen, the note keeps its one chat: the page looks its chat up
    // once the stored chats are listed anew, so it neither makes a second, empty chat nor keeps the chat
    // object of before the sign-out.
    void aNoteOnScreenKeepsItsChatAcrossASignOutAndIn()
    {
        f->defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        const QString folder = AppPaths::dataHome() + QStringLiteral("/Talvo/LocalNotes");
        QVERIFY(QDir().mkpath(folder));
        const QString id = BaseNoteStorage::newNoteId();
        const QDateTime date(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC);
        {
            QFile file(folder + u'/' + id + QStringLiteral(".md"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(
                NoteStorage::fileText({id, QStringLiteral("Plan"), QStringLiteral("Text"), date, date}));
        }
        const auto showNotes = [this] {
            auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
            QVERIFY(content);
            content->controller().setSelectedItem(SidebarItem::notes);
            f->scheduler.runDue();
        };
        const auto pagesChat = [this, &id]() -> ChatPtr {
            auto* page = f->talvo->mainWindow()->findChild<NoteDetailView*>();
            return page && page->note() && page->note()->id() == id ? page->chatViewModel().chat() : nullptr;
        };
        const QString chats = AppPaths::dataHome() + QStringLiteral("/Talvo/LocalChats");
        const auto chatFiles = [&chats] {
            return QDir(chats).entryList({QStringLiteral("*.json")}, QDir::Files);
        };
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        showNotes();
        QTRY_VERIFY((f->scheduler.advance(0.1), pagesChat()));
        const ChatPtr before = pagesChat();
        QTRY_COMPARE((f->scheduler.advance(0.1), chatFiles().size()), 1);

        f->talvo->statusBarController().logOutItem()->trigger();
        f->scheduler.runDue();
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::SignIn);
        f->signIn();
        showNotes();
        QTRY_VERIFY((f->scheduler.advance(0.1), pagesChat() && pagesChat() != before));
        QCOMPARE(pagesChat()->id(), before->id());
        QCOMPARE(f->talvo->services().folders().findChat(before->id()), pagesChat());
        for (int i = 0; i < 10; ++i)
            f->scheduler.advance(0.1);
        QCOMPARE(pagesChat()->id(), before->id());
        QCOMPARE(chatFiles().size(), 1);
    }

    // With no dock, the tray is the way back to a closed main window, and its settings are the main window's.
    void theTrayBringsBackTheMainWindowAndItsSettings()
    {
        f->start();
        f->scheduler.advance(11);
        f->auth->signInWithGoogle();
        f->talvo->handleIncomingURLs({f->callback()});
        QTRY_COMPARE(f->completed, 1);
        f->scheduler.runDue();
        QCOMPARE(f->talvo->currentPage(), TalvoApp::Page::Content);
        StatusBarController& tray = f->talvo->statusBarController();
        QVERIFY(tray.statusItem());
        QList<QPointer<QWidget>> opened;
        connect(&tray, &StatusBarController::windowOpened, this, [&](QWidget* w) { opened.append(w); });
        QMainWindow* window = f->talvo->mainWindow();
        auto* content = window->findChild<ContentView*>();
        QVERIFY(content);

        window->close();
        QVERIFY(!window->isVisible());
        Q_EMIT tray.statusItem()->activated(QSystemTrayIcon::Trigger);
        QVERIFY(window->isVisible());

        window->close();
        tray.openItem()->trigger();
        QVERIFY(window->isVisible());

        window->close();
        tray.settingsItem()->trigger();
        f->scheduler.runDue();
        QVERIFY(window->isVisible());
        QCOMPARE(content->controller().selectedItem(), SidebarItem::settings);

        // Asked for from a chat, the settings come up over the main window, which comes to the front.
        window->close();
        f->center.post(QStringLiteral("openSettingsTab"),
                       {{QStringLiteral("object"), QStringLiteral("LLM")}});
        f->scheduler.runDue();
        QVERIFY(window->isVisible());
        QVERIFY(content->controller().showSettings());
        // No second, different settings window of the tray's own.
        QVERIFY(opened.isEmpty());
    }

    // The frame kept as an update was installed brings the new copy's window back where the person had it,
    // once: the next start places it afresh.
    void theFrameKeptForAnUpdateIsWhereTheNextStartOpens()
    {
        QByteArray kept;
        QRect where;
        {
            MainWindow elsewhere;
            elsewhere.setGeometry(QRect(QPoint(140, 90), MainWindow::kMinimumSize + QSize(60, 40)));
            elsewhere.show();
            QVERIFY(QTest::qWaitForWindowExposed(&elsewhere));
            where = elsewhere.geometry();
            kept = elsewhere.saveGeometry();
        }
        f->defaults->set(DefaultsKeys::windowFrames, {{QStringLiteral("mainWindow"), kept},
                                                      {QStringLiteral("updateWindow"), QByteArray("x")}});
        f->start();
        QMainWindow* window = f->talvo->mainWindow();
        QTRY_COMPARE(window->geometry(), where);
        QCOMPARE(f->defaults->get(DefaultsKeys::windowFrames).keys(),
                 QStringList{QStringLiteral("updateWindow")});
    }

    // Each showing of the main window waits for readiness again and checks the key listener 3 s later; the
    // loading screen never comes back, and a working listener is kept, so a chord being pressed goes on.
    void aReopenedWindowChecksTheListenerAgainAndKeepsIt()
    {
        LogCapture log;
        f->start(true);
        f->scheduler.advance(11);
        GlobalHotkeyManager* hotkeys = f->talvo->services().dictation().hotkeyManager();
        QVERIFY(hotkeys);
        const KeyListener* listener = hotkeys->eventTap();
        QVERIFY(listener);
        QSignalSpy pages(f->talvo.get(), &TalvoApp::pageChanged);
        const TalvoApp::Page page = f->talvo->currentPage();

        f->talvo->mainWindow()->close();
        f->talvo->showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(f->talvo->mainWindow()));
        f->scheduler.advance(TalvoApp::eventTapCheckDelay + 0.1);
        QCOMPARE(log.count(QStringLiteral("📱 APP: Main window appeared")), 2);
        QVERIFY(pages.isEmpty());
        QCOMPARE(f->talvo->currentPage(), page);
        QVERIFY(hotkeys->eventTap() == listener);
        QCOMPARE(log.count(QStringLiteral("❌ Event tap is nil")), 0);
    }

    // In the real window, Tab goes round the sidebar, the list and the open chat, in that order.
    void tabGoesThroughTheColumnsInOrder()
    {
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        f->start();
        f->scheduler.advance(11);
        f->signIn();
        f->scheduler.runDue();
        auto* content = qobject_cast<ContentView*>(f->talvo->mainWindow()->page());
        QVERIFY(content);
        content->chatsController().createNewChat();
        f->scheduler.advance(1);
        QTRY_VERIFY(content->detailColumn()->findChild<QPlainTextEdit*>());
        f->talvo->showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        // A page put into a shown window shows on the next turn of the event loop.
        QTRY_VERIFY(content->isVisible());

        const auto columnOf = [&](QWidget* w) {
            const QList<QWidget*> columns{content->sidebar(), content->contentColumn(),
                                          content->detailColumn()};
            for (int i = 0; i < columns.size(); ++i) {
                if (columns[i]->isAncestorOf(w))
                    return i;
            }
            return -1;
        };
        QWidget* first = content->sidebar()->list();
        first->setFocus(Qt::TabFocusReason);
        QWidget* focused = first;
        QList<int> visited;
        QStringList names;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(focused, Qt::Key_Tab);
            QTRY_VERIFY(QApplication::focusWidget() != focused);
            focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (focused == first)
                break;
            visited.append(columnOf(focused));
            names.append(QString::number(visited.last()) + u':' + focused->metaObject()->className());
        }
        QVERIFY2(focused == first && std::is_sorted(visited.begin(), visited.end()) && !visited.isEmpty() &&
                     visited.first() == 0 && visited.contains(1) && visited.contains(2),
                 qPrintable(names.join(u' ')));
    }

    // From the message box of a long stored chat with code in its answers, Tab and Shift+Tab go on through
    // the window and come back to the sidebar: neither the messages nor their code blocks keep the keyboard.
    void tabFromALongChatsMessageBoxReachesTheSidebar_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }
    void tabFromALongChatsMessageBoxReachesTheSidebar()
    {
        QFETCH(bool, backwards);
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        const QDateTime date(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        const ChatPtr stored =
            Chat::create(QStringLiteral("Code review"), QStringLiteral("gpt-4o"), {}, date);
        for (int i = 0; i < 60; ++i) {
            const bool asked = i % 2 == 0;
            const QString text =
                asked ? QStringLiteral("What does step %1 do?").arg(i / 2)
                      : QStringLiteral(
                            "Step %1 counts up:\n\n```cpp\nint step%1(int n)\n{\n    return n + %1;\n}\n"
                            "```\n\nAnd in the shell:\n\n```sh\necho %1\n```")
                            .arg(i / 2);
            stored->appendMessageDirectly(
                Message::make(stored->id(), asked ? QStringLiteral("user") : QStringLiteral("assistant"),
                              text, LLMType::Cloud, date.addSecs(i)));
        }
        QVERIFY(ChatStorage::saveChat(*stored));
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        f->scheduler.runDue();
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::chats);
        f->scheduler.runDue();
        QTRY_VERIFY(content->detailColumn()->findChild<ChatTranscriptView*>());
        auto* transcript = content->detailColumn()->findChild<ChatTranscriptView*>();
        QTRY_VERIFY(transcript->messageViews().size() >= 20);
        auto* composer = content->detailColumn()->findChild<ChatInputView*>();
        QVERIFY(composer);
        QTRY_VERIFY(composer->isVisible());
        QTest::mouseClick(composer->field()->viewport(), Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(composer->field()));

        QWidget* sidebar = content->sidebar()->list();
        QWidget* focused = composer->field();
        QStringList visited;
        int inTranscript = 0;
        for (int press = 0; press < 150 && focused != sidebar; ++press) {
            QTest::keyClick(focused, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QTRY_VERIFY2(QApplication::focusWidget() && QApplication::focusWidget() != focused,
                         qPrintable(visited.join(u'\n')));
            focused = QApplication::focusWidget();
            inTranscript += transcript->isAncestorOf(focused) || focused == transcript ? 1 : 0;
            visited << QStringLiteral("%1 \"%2\"")
                           .arg(QLatin1String(focused->metaObject()->className()), focused->accessibleName());
        }
        QVERIFY2(focused == sidebar, qPrintable(visited.join(u'\n')));
        // Backwards the way to the sidebar passes the messages above the box; forwards it leaves them alone.
        if (backwards)
            QVERIFY2(inTranscript > 0, qPrintable(visited.join(u'\n')));
        else
            QVERIFY2(inTranscript == 0, qPrintable(visited.join(u'\n')));
        QCOMPARE(content->controller().selectedItem(), SidebarItem::chats);
    }

    // A chat clicked in the list is the one written in: what is typed next goes into its message box (the
    // list's letter search would open another chat with it), the same chat stays shown, and Delete edits the
    // text there instead of asking to delete the chat.
    void aClickedChatTakesTheTyping()
    {
        f->defaults->setValue(QStringLiteral("isChatEnabled"), true);
        const QDateTime date(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
        const QStringList names{QStringLiteral("Plans"), QStringLiteral("New Chat"), QStringLiteral("Notes")};
        for (int i = 0; i < names.size(); ++i) {
            const ChatPtr stored = Chat::create(names.at(i), QStringLiteral("gpt-4o"), {}, date.addSecs(i));
            stored->appendMessageDirectly(Message::make(stored->id(), QStringLiteral("user"),
                                                        QStringLiteral("Hello"), LLMType::Cloud,
                                                        date.addSecs(i)));
            QVERIFY(ChatStorage::saveChat(*stored));
        }
        f->start();
        f->scheduler.advance(11);
        if (f->talvo->currentPage() != TalvoApp::Page::Content)
            f->signIn();
        f->scheduler.runDue();
        QVERIFY(QTest::qWaitForWindowActive(f->talvo->mainWindow()));
        auto* content = f->talvo->mainWindow()->findChild<ContentView*>();
        QVERIFY(content);
        content->controller().setSelectedItem(SidebarItem::chats);
        f->scheduler.runDue();
        auto* chats = content->findChild<ChatsView*>();
        QVERIFY(chats);
        QListView* list = chats->list();
        QTRY_COMPARE(list->model()->rowCount(), names.size());
        int row = -1;
        for (int i = 0; i < list->model()->rowCount(); ++i)
            if (list->model()->index(i, 0).data().toString() == QLatin1String("Plans"))
                row = i;
        QVERIFY(row >= 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
        const auto shownChat = [content] {
            auto* detail = qobject_cast<ChatDetailView*>(content->detailColumn());
            return detail && detail->chat() ? detail->chat()->name() : QString();
        };
        QTRY_COMPARE(shownChat(), QStringLiteral("Plans"));
        auto* composer = content->detailColumn()->findChild<ChatInputView*>();
        QVERIFY(composer);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(composer->field()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("n"));
        QTRY_COMPARE(composer->text(), QStringLiteral("n"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        f->scheduler.runDue();
        QTRY_COMPARE(composer->text(), QString());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(shownChat(), QStringLiteral("Plans"));
        QCOMPARE(list->model()->rowCount(), names.size());
    }

    void addressesAreHandledByScheme_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("unhandled");
        QTest::newRow("own scheme") << "talvo://open" << false;
        QTest::newRow("other scheme") << "https://example.org/?token=secret" << true;
        // Schemes are case-insensitive: this is the callback scheme, and with no sign-in pending it is
        // dropped.
        QTest::newRow("callback nobody asked for")
            << "COM.TALVO.OAUTH:/oauthredirect?access_token=secret" << false;
    }

    void addressesAreHandledByScheme()
    {
        QFETCH(QString, address);
        QFETCH(bool, unhandled);
        f->start();
        LogCapture log;
        f->talvo->handleIncomingURLs({QUrl(address)});
        QCOMPARE(log.contains(QStringLiteral("Unhandled URL: ")), unhandled);
        QVERIFY(!log.contains(QStringLiteral("secret")));
        QCOMPARE(f->completed, 0);
        QVERIFY(f->talvo->mainWindow()->isVisible());
    }

    void tokenTimerRunsEveryMinuteUntilSignOut()
    {
        f->start();
        LogCapture log;
        f->scheduler.advance(59);
        QCOMPARE(log.count(QStringLiteral("⏰ Timer triggered token refresh...")), 0);
        f->scheduler.advance(1);
        QCOMPARE(log.count(QStringLiteral("⏰ Timer triggered token refresh...")), 1);
        QTRY_VERIFY(log.contains(QStringLiteral("❌ Error refreshing token: ")));
        QVERIFY(f->talvo->delegate().isTokenRefreshTimerRunning());
        f->center.post(QStringLiteral("userDidLogout"));
        f->center.post(QStringLiteral("userDidLogout"));
        QVERIFY(!f->talvo->delegate().isTokenRefreshTimerRunning());
        f->scheduler.advance(120);
        QCOMPARE(log.count(QStringLiteral("⏰ Timer triggered token refresh...")), 1);
    }

    // The microphones are followed from the end of the start on: a device that comes or goes is noticed.
    void theMicrophonesAreFollowedOnceTheStartIsDone()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio");
        f->create(false);
        AudioDeviceMonitor& monitor = f->talvo->services().deviceMonitor();
        QVERIFY(!monitor.followsSoundServer());
        f->talvo->showMainWindow();
        QTRY_VERIFY(f->talvo->hasFinishedLaunching());
        QTRY_VERIFY(monitor.followsSoundServer());
    }

    // The updater is about to replace the program: no token refresh may start in the middle of the install.
    void anUpdateInstallStopsTheTokenTimer()
    {
        f->start();
        LogCapture log;
        QVERIFY(f->talvo->delegate().isTokenRefreshTimerRunning());
        UpdateItem item;
        item.versionString = QStringLiteral("9.9");
        Q_EMIT f->talvo->delegate().updateController()->updater()->willInstallUpdate(item);
        QVERIFY(!f->talvo->delegate().isTokenRefreshTimerRunning());
        f->scheduler.advance(120);
        QCOMPARE(log.count(QStringLiteral("⏰ Timer triggered token refresh...")), 0);
    }

    void quittingStopsTheTimerAndTheModelServer()
    {
        f->start();
        LogCapture log;
        f->talvo->delegate().applicationWillTerminate();
        QVERIFY(!f->talvo->delegate().isTokenRefreshTimerRunning());
        QVERIFY(log.lines().contains(QStringLiteral("📱 Stopping local LLM service")));
    }

    void hotkeysThatCannotWorkAreExplainedOnce()
    {
        class CountingAlerts : public Alerts
        {
        public:
            void warning(QWidget*, const QString& message, const QString& text) override
            {
                shown << message + u':' + text;
            }
            QStringList shown;
        } alerts;
        Alerts::setShared(&alerts);
        qputenv("WAYLAND_DISPLAY", "wayland-test");
        f->start(true);
        f->scheduler.advance(5);
        qunsetenv("WAYLAND_DISPLAY");
        Alerts::setShared(nullptr);
        QCOMPARE(alerts.shown.size(), 1);
        QVERIFY(alerts.shown.first().startsWith(QStringLiteral("Hotkeys Are Unavailable:")));
        QVERIFY(alerts.shown.first().size() > 30);
    }

    // The guide's microphone and accessibility pages explain a missing permission themselves: no box on
    // top of them. Elsewhere, and for what no page of the guide shows, the box says it.
    void aPermissionIsExplainedOnceWhereThePersonIs_data()
    {
        QTest::addColumn<bool>("guide");
        QTest::addColumn<int>("pane");
        QTest::addColumn<bool>("boxed");
        QTest::newRow("guide, microphone") << true << int(PermissionPane::microphone) << false;
        QTest::newRow("guide, accessibility") << true << int(PermissionPane::accessibility) << false;
        QTest::newRow("guide, speech detection") << true << int(PermissionPane::speechRecognition) << true;
        QTest::newRow("past the guide, microphone") << false << int(PermissionPane::microphone) << true;
    }

    void aPermissionIsExplainedOnceWhereThePersonIs()
    {
        QFETCH(bool, guide);
        QFETCH(int, pane);
        QFETCH(bool, boxed);
        if (guide)
            f->defaults->setValue(QStringLiteral("isFirstTimeUser"), true);
        f->start();
        f->scheduler.advance(11);
        QCOMPARE(f->talvo->currentPage() == TalvoApp::Page::Onboarding, guide);
        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        Q_EMIT f->talvo->services().permissions().explanationNeeded(
            PermissionPane(pane), PermissionManager::explanation(PermissionPane(pane)));
        QCOMPARE(alerts.asked, boxed ? QStringList{QStringLiteral("Permission Needed")} : QStringList{});
    }

    void popOutChatCentresOnTheMainWindowWhateverIsActive()
    {
        f->start();
        f->talvo->mainWindow()->setGeometry(100, 100, 1000, 700);
        QWidget settings;
        settings.setWindowTitle(QStringLiteral("Settings"));
        settings.setGeometry(700, 300, 400, 300);
        settings.show();
        QApplication::setActiveWindow(&settings);
        QCOMPARE(QApplication::activeWindow(), &settings);

        WindowManager& windows = f->talvo->services().windows();
        windows.openChatWindow(Chat::create(QStringLiteral("Popped"), QStringLiteral("gpt-4o"), {},
                                            QDateTime::currentDateTimeUtc()));
        QVERIFY(windows.windowController());
        // A frame of odd size has no middle pixel: the two middles may differ by one.
        const QPoint offset = windows.windowController()->window()->geometry().center() -
                              f->talvo->mainWindow()->frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
        windows.closeChatWindow();
    }

    // Quitting with a pop-out chat window open: the window goes before the notes its views were handed.
    void quittingClosesThePopOutBeforeTheNotesGo()
    {
        f->start();
        WindowManager& windows = f->talvo->services().windows();
        windows.openChatWindow(Chat::create(QStringLiteral("Popped"), QStringLiteral("gpt-4o"), {},
                                            QDateTime::currentDateTimeUtc()));
        QPointer<ChatWindowController> popOut = windows.windowController();
        QVERIFY(popOut);
        bool openWhenTheNotesWent = false;
        connect(&f->talvo->services().meetingNotes(), &QObject::destroyed, this,
                [&] { openWhenTheNotesWent = !popOut.isNull(); });
        f->talvo.reset();
        QVERIFY(popOut.isNull());
        QVERIFY(!openWhenTheNotesWent);
    }

    // What a service says while the services go down at quit reaches nothing of the application, whose
    // window and pages are gone by then.
    void aServiceSpeakingWhileGoingDownReachesNothing()
    {
        f->start();
        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        UserDefaults* defaults = &f->talvo->services().defaults();
        bool spoke = false;
        connect(&f->talvo->services().llmManager(), &QObject::destroyed, this, [&] {
            Q_EMIT defaults->writeFailed();
            spoke = true;
        });
        f->talvo.reset();
        QVERIFY(spoke);
        QCOMPARE(alerts.asked, QStringList{});
    }

    // A service may turn the event loop while it goes down (the sound system does as its microphone closes):
    // what was queued for the application by then, a first paint reported or a delay that comes due, runs
    // nothing of it.
    void callsQueuedBeforeTheQuitRunNothingWhileTheServicesGoDown()
    {
        f->create();
        f->talvo->showMainWindow();
        Q_EMIT f->talvo->mainWindow()->pagePainted();
        bool turned = false;
        connect(&f->talvo->services().llmManager(), &QObject::destroyed, this, [&] {
            QCoreApplication::processEvents();
            turned = true;
        });
        f->talvo.reset();
        QVERIFY(turned);
    }

    void chatWindowIsCentredOnTheMainWindow()
    {
        QCOMPARE(WindowManager::centredChatFrame(QRect(100, 100, 1300, 800)), QRect(525, 240, 450, 520));
        QCOMPARE(WindowManager::centredChatFrame(QRect(0, 0, 300, 300)), QRect(-75, -110, 450, 520));
    }
};

QTEST_MAIN(TalvoAppTest)
#include "tst_talvoapp.moc"
