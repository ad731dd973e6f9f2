/*
 * Runs the HUD's floating panels on a live X server and judges them from outside the process:
 * xdotool supplies pointer and keyboard input, xprop reports window states and stacking order, and
 * screen grabs show the pixels. A second process with a text field plays the application whose
 * focus must survive. Scheduled work in the panels moves on when a test advances its environment's
 * scheduler, while the window manager and X server work in real time, so tests mix scheduler
 * advances with polling and short real waits. Tests that start a compositor stop it again, because
 * others require that none is running.
 */
#include "ChatFakes.h"
#include "ChatTestEnvironment.h"
#include "HudFakes.h"
#include "XdoTool.h"
#include "chat/ChatCreationService.h"
#include "chat/FolderManager.h"
#include "chat_ui/ChatInputView.h"
#include "hud/TextInputHUDController.h"
#include "hud/TextInputHUDWindow.h"
#include "ui/Alerts.h"

#include "hud/AudioHUDService.h"
#include "hud/HUDAnimatedIcon.h"
#include "hud/HUDMainController.h"
#include "hud/HUDWindow.h"
#include "hud/MeetingHUDController.h"
#include "hud/MeetingHUDView.h"
#include "hud/MeetingHUDWindow.h"
#include "hud/NonActivatingPanel.h"
#include "hud/SelectedTextOverlayController.h"
#include "windows/FloatingPanel.h"
#include "windows/X11WindowStates.h"

#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <memory>

namespace {

// Blocks until the program ends, so commands issued one after another keep their order. A program
// that fails to start or runs past 10 seconds gives an empty string. The exit code and error
// output are not looked at, so callers notice a failed command only by its missing effect.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Returns the text xprop prints for the property, name and type included, so callers search it
// with contains() instead of comparing it whole.
QString windowProperty(WId window, const QString& property)
{
    return run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), property});
}

// The other application: a text field that reports what it holds.
class TextFieldApp
{
public:
    // Starts the process without waiting for its window; focus() does that. The title is also the
    // search key for the window, which is why each use in these tests passes a distinct one.
    explicit TextFieldApp(const QString& title)
        : m_title(title)
    {
        m_process.setProgram(TestServices::buildDir() + QStringLiteral("/tests/hud/hud-text-field"));
        m_process.setArguments({title});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child explicitly, since xdotool can find and activate only X11 windows.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_process.setProcessEnvironment(env);
        m_process.start();
    }
    ~TextFieldApp()
    {
        // Asks politely first and kills only after 3 seconds, so a hung field cannot stay on the
        // display and disturb the next test.
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
    }

    // Waits for the field's window and gives it the focus.
    bool focus()
    {
        (void)QTest::qWaitFor([&] { return !(m_window = XdoTool::findWindow(m_title)).isEmpty(); }, 5000);
        // The result of the wait is dropped on purpose: if no window turned up, m_window is empty
        // and the outcome of the activation is what the caller checks.
        return XdoTool::activate(m_window);
    }

    // The window id as decimal text, empty until focus() has found the window. Tests compare it
    // with XdoTool::activeWindow() and convert it with toULongLong().
    QString window() const { return m_window; }

    // Gives the latest content the field has reported. With "TEXT:on" and "TEXT:one" on successive
    // lines, lastIndexOf finds the second marker, mid() skips its 5 characters and section() cuts
    // at the line end, giving "one". Before any report it is a null string. The output arrives
    // with a delay, so callers poll.
    QString text()
    {
        // Reading drains the process's buffer, so the output is collected in m_output; otherwise a
        // second call without new output would lose the last report.
        m_output += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        const qsizetype at = m_output.lastIndexOf(QStringLiteral("TEXT:"));
        return at < 0 ? QString() : m_output.mid(at + 5).section('\n', 0, 0);
    }

private:
    QString m_title;
    QProcess m_process;
    QString m_window;
    QString m_output;
};

// One floating panel of the product, made and shown the way the product does it, in its own test world.
class ShownPanel
{
public:
    // Sets up exactly one environment: the chat one for "text-input", the HUD one for the other
    // kinds. The environment comes before any controller. The meeting and text-input controllers
    // are made here, while the recording and overlay ones wait until show().
    explicit ShownPanel(const QString& kind)
        : m_kind(kind)
    {
        if (kind == QLatin1String("text-input")) {
            m_chat = std::make_unique<ChatTestEnvironment>(QStringLiteral("x11-shown-") + kind);
            m_creation.setFolderManager(&m_folders);
            m_creation.setWindowOpener(&m_opener);
            m_textInput = std::make_unique<TextInputHUDController>(
                ChatUiContext{m_chat->scheduler, m_chat->center, m_chat->defaults, &m_folders, &m_sender,
                              nullptr, nullptr, nullptr, &m_creation},
                m_alerts);
            // Leaves m_hud null for this kind; advance() relies on one of the two environments
            // being present.
            return;
        }
        m_hud = std::make_unique<HudEnvironment>(QStringLiteral("x11-shown-") + kind);
        if (kind == QLatin1String("meeting"))
            m_meeting = std::make_unique<MeetingHUDController>(&m_audio);
    }

    // Shows the panel by the path its kind uses, then advances the scheduler where the showing
    // depends on it. A repeated call reuses the meeting or text-input controller, and so tests the
    // same panel again, but builds a new recording or overlay controller.
    void show()
    {
        if (m_textInput) {
            m_textInput->showAnimated();
            m_chat->advance(0.5);
        } else if (m_kind == QLatin1String("recording")) {
            m_recording = std::make_unique<HUDMainController>(&m_audio, &m_auth);
            m_recording->showAnimated();
        } else if (m_meeting) {
            m_meeting->show();
        } else {
            m_overlay = std::make_unique<SelectedTextOverlayController>(QStringLiteral("some selected text"));
            m_overlay->show(QRect(200, 300, 428, 82));
            m_hud->scheduler().advance(0.3);
        }
    }

    // Hides only the text-input and meeting kinds. The others have no branch here, so for them the
    // wait below would run into its timeout.
    void hide()
    {
        if (m_textInput) {
            m_textInput->hideAnimated();
            m_chat->advance(0.5);
        } else if (m_meeting) {
            m_meeting->hide();
        }
        // A failure here is recorded but returns only from this helper; the calling test goes on
        // to its next line.
        QTRY_VERIFY(!window()->isVisible());
    }

    TextInputHUDController* textInput() const { return m_textInput.get(); }
    // Moves the scheduler of whichever environment this kind has; no real time passes.
    void advance(double seconds)
    {
        if (m_chat)
            m_chat->advance(seconds);
        else
            m_hud->scheduler().advance(seconds);
    }

    // Null for the recording and overlay kinds until show() has made their controller, so callers
    // fetch the window after showing.
    QWidget* window() const
    {
        if (m_textInput)
            return m_textInput->window();
        if (m_recording)
            return m_recording->window();
        if (m_meeting)
            return m_meeting->window();
        return m_overlay ? m_overlay->window() : nullptr;
    }

private:
    struct NoAlerts : Alerts
    {
        void warning(QWidget*, const QString&, const QString&) override {}
    };

    QString m_kind;
    // Members are destroyed in reverse order, so the declaration order matters: the controllers at
    // the end go first, while the fakes, services and environments they were given still exist.
    // m_creation is built from m_sender and must stay below it.
    std::unique_ptr<HudEnvironment> m_hud;
    std::unique_ptr<ChatTestEnvironment> m_chat;
    FakeSignInState m_auth;
    FakeRecordingState m_audio;
    FolderManager m_folders;
    RecordingSender m_sender;
    RecordingWindowOpener m_opener;
    ChatCreationService m_creation{m_sender};
    NoAlerts m_alerts;
    std::unique_ptr<HUDMainController> m_recording;
    std::unique_ptr<MeetingHUDController> m_meeting;
    std::unique_ptr<SelectedTextOverlayController> m_overlay;
    std::unique_ptr<TextInputHUDController> m_textInput;
};

// Where each window stands in the window manager's stacking order, bottom to top (-1: not listed).
QList<qsizetype> stackingPlaces(const QList<qulonglong>& windows)
{
    // xprop prints the ids as a hexadecimal list after a '#', such as "# 0x1400003, 0x1600007".
    // Taking the part after '#' and splitting at the commas leaves one id per entry, with a
    // leading space that trimmed() removes.
    const QString stacking = run(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
    const QStringList ids = stacking.section('#', 1).split(',', Qt::SkipEmptyParts);
    QList<qsizetype> places(windows.size(), -1);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // Base 16 accepts the 0x prefix. If 0x1600007 is the second entry and the first window
        // asked for, places[0] becomes 1; listed windows nobody asked about give -1 and are
        // skipped.
        const qsizetype at = windows.indexOf(ids[i].trimmed().toULongLong(nullptr, 16));
        if (at >= 0)
            places[at] = i;
    }
    return places;
}

// Moves the shown panel over the middle of `background` and reads its four corners from the screen: true
// when each is the colour of the window below.
bool cornersShow(ShownPanel& shown, QWidget& background, const QColor& below, const QString& name)
{
    QWidget* window = shown.window();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    const QPoint middle = background.mapToGlobal(background.rect().center());
    // move() takes the top left corner, so half the panel's size is subtracted from the target.
    // The background must be larger than the panel, or the corners would lie over something else.
    window->move(middle - window->rect().center());
    // Polls for up to 2 seconds (100 times 20 ms), as the window manager carries out the move
    // asynchronously. Running out of tries is no failure in itself; the corner colours decide.
    for (int i = 0; i < 100 && window->geometry().center() != middle; ++i)
        QTest::qWait(20);
    // The geometry can be right before the pixels are, so this leaves time for both windows to be
    // repainted.
    QTest::qWait(300);
    const QRect frame = window->geometry();
    // Window 0 is the whole screen, so the grab holds what is really visible there, including the
    // window below where the panel is cut or transparent. Grabbing the widget would not show that.
    const QImage screen = QGuiApplication::primaryScreen()
                              ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                              .toImage();
    Screenshots::save(screen, QStringLiteral("hud"), name);
    // Goes through all four corners even after a mismatch, so the log names each wrong one.
    bool all = true;
    for (const QPoint corner : {QPoint(0, 0), QPoint(frame.width() - 1, 0), QPoint(0, frame.height() - 1),
                                QPoint(frame.width() - 1, frame.height() - 1)}) {
        if (screen.pixelColor(corner) != below) {
            qWarning() << name << "corner" << corner << "shows" << screen.pixelColor(corner) << "not"
                       << below;
            all = false;
        }
    }
    return all;
}

// A plain window of one colour that counts the clicks it gets.
class ColouredWindow : public QWidget
{
public:
    // Fills the window through its palette with one exact colour, because the tests compare screen
    // pixels with that colour without tolerance.
    explicit ColouredWindow(const QColor& colour)
    {
        setWindowTitle(QStringLiteral("TalvoBackground"));
        QPalette p = palette();
        p.setColor(QPalette::Window, colour);
        setPalette(p);
        setAutoFillBackground(true);
    }
    int clicks = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// Counts the mouse presses that reach a window itself (its children pass theirs on to it).
class PressCounter : public QObject
{
public:
    explicit PressCounter(QWidget* window)
        : m_window(window)
    {
        // A filter on the application sees the events of all its objects, so presses can be
        // counted without subclassing the panel. Qt drops the filter when this object is
        // destroyed.
        qApp->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A press that a child ignores is delivered again to its parent and passes this filter
        // once per receiver. Matching the window alone counts such a click once, and leaves out
        // presses that a child keeps.
        if (event->type() == QEvent::MouseButtonPress && watched == m_window)
            ++count;
        // Only observes: returning true would swallow the event and change the behaviour under
        // test.
        return false;
    }

private:
    QWidget* m_window;
};

// Sends real key events to whichever window has the focus, 20 ms apart. It names no target, and
// that is how the tests find out who holds the keyboard.
void type(const QString& text)
{
    run(QStringLiteral("xdotool"), {"type", "--delay", "20", text});
}

} // namespace

// The tests share one pointer, one keyboard focus and one window stack with everything else on the
// display, so they cannot run beside other programs that use the same display.
class PanelsX11Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        TALVO_REQUIRE_SERVICE(TestServices::hasDisplay(), "an X server");
        // Checks that the platform set in main() took effect; window ids and X11 properties would
        // mean nothing on another one.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }

    // The text-input panel has no row because it takes the keyboard by design; its own test is at
    // the end of the class.
    void panelsNeverTakeTheFocusOfAnotherApplication_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::newRow("recording panel") << "recording";
        QTest::newRow("meeting panel") << "meeting";
        QTest::newRow("selected-text overlay") << "overlay";
    }

    void panelsNeverTakeTheFocusOfAnotherApplication()
    {
        QFETCH(QString, panel);
        HudEnvironment env(QStringLiteral("x11-focus"));
        TextFieldApp field(QStringLiteral("TalvoField-") + panel);
        QVERIFY(field.focus());
        type(QStringLiteral("one"));
        // Proves that typing reaches the field before a panel appears, so a later failure can be
        // put down to the panel.
        QTRY_COMPARE(field.text(), QStringLiteral("one"));

        FakeSignInState auth;
        FakeRecordingState audio;
        AudioHUDService service(&auth);
        std::unique_ptr<MeetingHUDController> meeting;
        std::unique_ptr<SelectedTextOverlayController> overlay;
        QWidget* window = nullptr;
        if (panel == QLatin1String("recording")) {
            service.showHUD(false, &audio);
            env.scheduler().runDue();
            window = service.notchIndicatorController()->window();
        } else if (panel == QLatin1String("meeting")) {
            meeting = std::make_unique<MeetingHUDController>(&audio);
            meeting->show();
            window = meeting->window();
        } else {
            overlay = std::make_unique<SelectedTextOverlayController>(QStringLiteral("some selected text"));
            overlay->show(QRect(600, 800, 428, 82));
            env.scheduler().advance(0.3);
            window = overlay->window();
        }
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Stolen focus would show up only after a moment, and an absence cannot be polled for, so
        // the test waits a fixed time before looking.
        QTest::qWait(200);
        QCOMPARE(XdoTool::activeWindow(), field.window());
        // Looks at the same thing from inside: Qt must not regard any window of this process as
        // active either.
        QVERIFY(!QApplication::activeWindow());

        // A click on the panel leaves the focus where it was.
        const QPoint centre = window->geometry().center();
        run(QStringLiteral("xdotool"),
            {"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
        QTest::qWait(200);
        QCOMPARE(XdoTool::activeWindow(), field.window());
        // The field is not focused again first, so these keys arrive only if the click left the
        // focus alone.
        type(QStringLiteral(" two"));
        QTRY_COMPARE(field.text(), QStringLiteral("one two"));
        QVERIFY(!QApplication::activeWindow());
    }

    void theRecordingPanelFloatsOnEveryDesktopAboveOtherWindows()
    {
        HudEnvironment env(QStringLiteral("x11-above"));
        FakeSignInState auth;
        FakeRecordingState audio;
        HUDMainController controller(&audio, &auth);
        controller.showAnimated();
        QWidget* panel = controller.window();
        QVERIFY(QTest::qWaitForWindowExposed(panel));

        TextFieldApp other(QStringLiteral("TalvoNormalWindow"));
        QVERIFY(other.focus());
        // Put the normal window right over the panel and raise it.
        const QPoint at = panel->geometry().topLeft();
        // Starts 20 px above and to the left of the panel, so that the two windows overlap and
        // their stacking order matters.
        run(QStringLiteral("xdotool"), {"windowmove", "--sync", other.window(), QString::number(at.x() - 20),
                                        QString::number(at.y() - 20)});
        run(QStringLiteral("xdotool"), {"windowraise", other.window()});
        QTest::qWait(300);

        const QString states = windowProperty(panel->winId(), QStringLiteral("_NET_WM_STATE"));
        for (const char* state :
             {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
            QVERIFY2(states.contains(QLatin1String(state)), qPrintable(states));
        // On every desktop: window managers say so with the sticky state or with the "all desktops" number
        // (openbox does the latter).
        const QString desktop = windowProperty(panel->winId(), QStringLiteral("_NET_WM_DESKTOP"));
        // 4294967295 is 0xFFFFFFFF, the desktop number that stands for all desktops.
        QVERIFY2(states.contains(QLatin1String("_NET_WM_STATE_STICKY")) ||
                     desktop.contains(QStringLiteral("4294967295")),
                 qPrintable(states + QLatin1Char(' ') + desktop));

        // Stacking order, bottom to top: the panel comes after the raised normal window.
        const QString stacking = run(QStringLiteral("xprop"), {"-root", "_NET_CLIENT_LIST_STACKING"});
        const QStringList ids = stacking.section('#', 1).split(',', Qt::SkipEmptyParts);
        qsizetype panelIndex = -1, otherIndex = -1;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            const qulonglong id = ids[i].trimmed().toULongLong(nullptr, 16);
            if (id == panel->winId())
                panelIndex = i;
            // The field's id is decimal text while xprop lists hexadecimal, so both are compared
            // as numbers.
            if (id == other.window().toULongLong())
                otherIndex = i;
        }
        // Checked before the order: with the other window unlisted its index would be -1, and the
        // comparison below would pass without proving anything.
        QVERIFY2(panelIndex >= 0 && otherIndex >= 0, qPrintable(stacking));
        QVERIFY2(panelIndex > otherIndex, qPrintable(stacking));
    }

    void aDraggedPositionIsRestoredOnTheNextShowing()
    {
        HudEnvironment env(QStringLiteral("x11-drag"));
        FakeSignInState auth;
        FakeRecordingState audio;
        QPoint dropped;
        {
            // The inner scope destroys this controller before the second one is made, so the
            // second can learn the position only from the stored defaults.
            HUDMainController first(&audio, &auth);
            first.showAnimated();
            QWidget* panel = first.window();
            QVERIFY(QTest::qWaitForWindowExposed(panel));
            const QPoint start = panel->geometry().center();
            int frameWrites = 0;
            // Counts changes to this one key; the comparison adds 1 for a match and 0 for other
            // keys.
            connect(&env.defaults(), &UserDefaults::changed, panel,
                    [&](const QString& key) { frameWrites += key == QLatin1String("HUDWindowFrame"); });
            run(QStringLiteral("xdotool"),
                {"mousemove", "--sync", QString::number(start.x()), QString::number(start.y())});
            run(QStringLiteral("xdotool"), {"mousedown", "1"});
            // Five steps of 60 px left and 80 px up end 300 and 400 px from the start, the offset
            // compared after the loop. Several moves are needed to show that the steps in between
            // write nothing.
            for (int step = 1; step <= 5; ++step) {
                run(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(start.x() - 60 * step),
                                                QString::number(start.y() - 80 * step)});
                // The event loop has to run between the moves, or the panel would not handle them
                // one by one.
                QTest::qWait(30);
            }
            QTRY_COMPARE(panel->geometry().center(), start - QPoint(300, 400));
            // The settings file is written when the drag ends, not at every step.
            QCOMPARE(frameWrites, 0);
            run(QStringLiteral("xdotool"), {"mouseup", "1"});
            QTRY_COMPARE(frameWrites, 1);
            dropped = panel->pos();
            // Reads the stored frame back and polls it, tying the single write to the place where
            // the panel was dropped.
            QTRY_COMPARE(QPoint(env.defaults().value("HUDWindowFrame").toMap().value("x").toInt(),
                                env.defaults().value("HUDWindowFrame").toMap().value("y").toInt()),
                         dropped);
            first.close();
        }
        HUDMainController second(&audio, &auth);
        second.showAnimated();
        QVERIFY(QTest::qWaitForWindowExposed(second.window()));
        QCOMPARE(second.window()->pos(), dropped);
    }

    // The selected text shown with the text-input panel stays above that panel under a real window manager:
    // when another window is raised over both, and when the panel is raised again over that window.
    void theSelectedTextStaysAboveItsPanel()
    {
        ShownPanel shown(QStringLiteral("text-input"));
        shown.show();
        QWidget* panel = shown.window();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        shown.textInput()->setSelectedText(QStringLiteral("some selected text"));
        // The overlay belonging to the text is looked up only after the scheduler has moved on.
        shown.advance(0.5);
        QVERIFY(shown.textInput()->overlay());
        QWidget* overlay = shown.textInput()->overlay()->window();
        QVERIFY(QTest::qWaitForWindowExposed(overlay));

        TextFieldApp other(QStringLiteral("TalvoWindowOverThePanel"));
        QVERIFY(other.focus());
        // Reaches 20 px left of the panel and 60 px above it, so that the other window also covers
        // the space over the panel where the selected text can be.
        const QPoint at = panel->geometry().topLeft() - QPoint(20, 60);
        run(QStringLiteral("xdotool"),
            {"windowmove", "--sync", other.window(), QString::number(at.x()), QString::number(at.y())});
        run(QStringLiteral("xdotool"), {"windowraise", other.window()});
        // Talvo raises its panel, as when it is brought back.
        panel->raise();
        // Qt and xdotool talk to the X server over separate connections. Without this sync the
        // raise could still sit in Qt's buffer when xdotool sends its move, and the ordering used
        // below would not hold. That move shifts the window by one pixel so that there is a real
        // change to wait for.
        QGuiApplication::sync();
        // The window manager handles requests in order: once this move is done, the raises are too.
        run(QStringLiteral("xdotool"),
            {"windowmove", "--sync", other.window(), QString::number(at.x() + 1), QString::number(at.y())});

        const QList<qsizetype> places =
            stackingPlaces({other.window().toULongLong(), panel->winId(), overlay->winId()});
        const QString seen = QStringLiteral("other %1, panel %2, selected text %3")
                                 .arg(places[0])
                                 .arg(places[1])
                                 .arg(places[2]);
        // An unlisted window has place -1, which could pass as the lowest one in the order check,
        // so it is ruled out first.
        QVERIFY2(!places.contains(-1), qPrintable(seen));
        QVERIFY2(places[0] < places[1] && places[1] < places[2], qPrintable(seen));
    }

    // The meeting panel is dragged by its backdrop, with the real pointer; hidden and shown again in the same
    // run, it is where it was dragged to.
    void theMeetingPanelStaysWhereItWasDragged()
    {
        HudEnvironment env(QStringLiteral("x11-meeting-drag"));
        FakeRecordingState audio;
        MeetingHUDController meeting(&audio);
        meeting.show();
        QWidget* panel = meeting.window();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const QPoint start = panel->pos();
        // The view reports the backdrop in its own coordinates; adding the view's offset in the
        // panel gives panel coordinates, which can then be mapped to the screen.
        const QRect backdrop =
            meeting.view()->backdropRect().translated(meeting.view()->mapTo(panel, QPoint()));
        const QPoint grab = panel->mapToGlobal(backdrop.center());
        run(QStringLiteral("xdotool"),
            {"mousemove", "--sync", QString::number(grab.x()), QString::number(grab.y())});
        run(QStringLiteral("xdotool"), {"mousedown", "1"});
        for (int step = 1; step <= 4; ++step) {
            const QPoint by(70 * step, 90 * step);
            run(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(grab.x() + by.x()),
                                            QString::number(grab.y() + by.y())});
            // Waits at each step until the panel has moved exactly as far as the pointer. The last
            // step is 4 times (70, 90), the (280, 360) used for the drop position.
            QTRY_COMPARE(panel->pos(), start + by);
        }
        run(QStringLiteral("xdotool"), {"mouseup", "1"});
        const QPoint dropped = start + QPoint(280, 360);
        // The release arrives asynchronously. Hiding the panel before it is handled would test an
        // interrupted drag instead of a finished one.
        QTRY_VERIFY(!static_cast<FloatingPanel*>(panel)->isDragging());
        meeting.hide();
        QTRY_VERIFY(!panel->isVisible());
        meeting.show();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QCOMPARE(panel->pos(), dropped);
        // The screen agrees: the backdrop is where it was let go, and the pointer brought back there finds
        // the panel.
        PressCounter presses(panel);
        const QPoint onBackdrop = grab + QPoint(280, 360);
        // Takes the pointer away first, so that it has to come back onto the panel from outside.
        run(QStringLiteral("xdotool"), {"mousemove", "--sync", "10", "10"});
        run(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(onBackdrop.x()),
                                        QString::number(onBackdrop.y()), "click", "1"});
        QTRY_COMPARE(presses.count, 1);
        // A plain click must not count as a drag and shift the panel.
        QCOMPARE(panel->pos(), dropped);
    }

    // The meeting panel draws a small backdrop in the middle of its window: what the screen shows around it
    // is the window below, and a click there reaches that window.
    void theMeetingPanelIsOnlyItsBackdrop_data()
    {
        QTest::addColumn<bool>("compositor");
        QTest::newRow("no compositor") << false;
        QTest::newRow("compositor") << true;
    }
    void theMeetingPanelIsOnlyItsBackdrop()
    {
        QFETCH(bool, compositor);
        HudEnvironment env(QStringLiteral("x11-meeting-shape"));
        QProcess compositing;
        // Also runs when a check fails and the test returns early. It waits until the compositor
        // is gone from the display, since later tests begin by requiring that there is none.
        // Declared after the process, it runs before the process object is destroyed.
        auto stopCompositing = qScopeGuard([&] {
            if (compositing.state() == QProcess::NotRunning)
                return;
            compositing.terminate();
            compositing.waitForFinished(3000);
            QTRY_VERIFY_WITH_TIMEOUT(!X11WindowStates::hasCompositor(), 5000);
        });
        if (compositor) {
            compositing.start(QStringLiteral("xcompmgr"), {});
            QVERIFY(compositing.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(X11WindowStates::hasCompositor(), 5000);
        }
        // In the row without a compositor this catches one that was already running, which would
        // make the row test the wrong case.
        QCOMPARE(X11WindowStates::hasCompositor(), compositor);

        const QColor below(200, 30, 40);
        ColouredWindow background(below);
        background.setGeometry(200, 200, 400, 300);
        background.show();
        QVERIFY(QTest::qWaitForWindowExposed(&background));

        FakeRecordingState audio;
        MeetingHUDController meeting(&audio);
        meeting.show();
        QWidget* panel = meeting.window();
        const QPoint middle = background.mapToGlobal(background.rect().center());
        panel->move(middle - panel->rect().center());
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QTRY_COMPARE(panel->geometry().center(), middle);
        QTest::qWait(300);

        // Read back from the screen, not from the widget.
        const QRect frame = panel->geometry();
        const QImage screen = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                  .toImage();
        QVERIFY(Screenshots::save(screen, QStringLiteral("hud"),
                                  compositor ? QStringLiteral("screen-meeting-compositor")
                                             : QStringLiteral("screen-meeting-no-compositor")));
        const QRect backdrop =
            meeting.view()->backdropRect().translated(meeting.view()->mapTo(panel, QPoint()));
        // Blended, the icon's soft glow may reach past the backdrop; nothing else is drawn there.
        const int glow = compositor ? HUDAnimatedIcon::kHaloMargin + 1 : 1;
        const QRect drawn = backdrop.adjusted(-glow, -glow, glow, glow);
        int outsideWrong = 0;
        // Every pixel outside the allowed area must have exactly the background's colour. Counting
        // the wrong ones makes the failure message show how large the fault is.
        for (int y = 0; y < screen.height(); ++y) {
            for (int x = 0; x < screen.width(); ++x) {
                if (!drawn.contains(x, y) && screen.pixelColor(x, y) != below)
                    ++outsideWrong;
            }
        }
        QCOMPARE(outsideWrong, 0);
        // Without this, a panel that drew nothing at all would pass the pixel count above.
        QVERIFY(screen.pixelColor(backdrop.center()) != below);

        // A click 5 px inside the panel's corner, far from the backdrop, is not the panel's. Where the panel
        // is cut, it reaches the window below; blended, the window manager's frame around the panel decides
        // where it goes (openbox keeps it), but the panel itself takes the pointer only on its backdrop.
        PressCounter presses(panel);
        const QPoint corner = frame.topLeft() + QPoint(5, 5);
        run(QStringLiteral("xdotool"),
            {"mousemove", "--sync", QString::number(corner.x()), QString::number(corner.y()), "click", "1"});
        if (!compositor)
            QTRY_COMPARE(background.clicks, 1);
        else
            QVERIFY(!X11WindowStates::inputShape(panel->windowHandle()).contains(QPoint(5, 5)));
        // A click on the backdrop is the panel's.
        const QPoint onBackdrop = panel->mapToGlobal(backdrop.center());
        run(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(onBackdrop.x()),
                                        QString::number(onBackdrop.y()), "click", "1"});
        // The counter has been watching since before the corner click, so a total of one covers
        // both: this click arrived and the earlier one did not.
        QTRY_COMPARE(presses.count, 1);
        QCOMPARE(panel->geometry().center(), middle);
    }

    // Each floating panel as the screen shows it without a compositor, over a light window: its corners are
    // that window, never black.
    void panelsOnTheScreenWithoutACompositor_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::newRow("recording panel") << "recording";
        QTest::newRow("meeting panel") << "meeting";
        QTest::newRow("selected-text overlay") << "overlay";
        QTest::newRow("text-input panel") << "text-input";
    }
    void panelsOnTheScreenWithoutACompositor()
    {
        QFETCH(QString, panel);
        // A compositor left running would blend the panels, and the cut shape would go untested.
        QVERIFY(!X11WindowStates::hasCompositor());
        const QColor below(235, 235, 225);
        ColouredWindow background(below);
        background.setGeometry(100, 100, 700, 400);
        background.show();
        QVERIFY(QTest::qWaitForWindowExposed(&background));

        ShownPanel shown(panel);
        shown.show();
        QVERIFY(cornersShow(shown, background, below,
                            QStringLiteral("screen-") + panel + QStringLiteral("-no-compositor")));
    }

    // A panel made while no compositor ran follows one that starts later, and its going again: its corners
    // show the window below each time it is shown, blended or cut.
    void panelsFollowTheCompositor_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::newRow("meeting panel") << "meeting";
        QTest::newRow("text-input panel") << "text-input";
    }
    void panelsFollowTheCompositor()
    {
        QFETCH(QString, panel);
        QVERIFY(!X11WindowStates::hasCompositor());
        const QColor below(235, 235, 225);
        ColouredWindow background(below);
        background.setGeometry(100, 100, 700, 400);
        background.show();
        QVERIFY(QTest::qWaitForWindowExposed(&background));
        // The same object serves all three showings, so its window is first shown without a
        // compositor and has to adapt later.
        ShownPanel shown(panel);
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window()));
        shown.hide();

        QProcess compositor;
        compositor.start(QStringLiteral("xcompmgr"), {});
        QVERIFY(compositor.waitForStarted());
        // Covers early returns while the compositor runs. It is dismissed further down, where the
        // test stops the process itself and checks the result.
        auto stop = qScopeGuard([&] {
            compositor.terminate();
            compositor.waitForFinished(3000);
        });
        // A started process is not yet a compositor; the panel is shown only once the display
        // reports one, since it is the showing that must pick up the change.
        QTRY_VERIFY_WITH_TIMEOUT(X11WindowStates::hasCompositor(), 5000);
        shown.show();
        QVERIFY(cornersShow(shown, background, below,
                            QStringLiteral("screen-") + panel + QStringLiteral("-compositor-started")));
        shown.hide();

        stop.dismiss();
        compositor.terminate();
        QVERIFY(compositor.waitForFinished(3000));
        QTRY_VERIFY_WITH_TIMEOUT(!X11WindowStates::hasCompositor(), 5000);
        shown.show();
        QVERIFY(cornersShow(shown, background, below,
                            QStringLiteral("screen-") + panel + QStringLiteral("-compositor-stopped")));
    }

    void roundedShapeOnlyWithoutACompositor()
    {
        FloatingPanel panel;
        panel.setCornerRadius(16);
        panel.resize(340, 68);
        panel.present();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(!X11WindowStates::hasCompositor());
        // An empty mask in Qt means an unclipped widget, so this has to be checked before the
        // points. With a radius of 16 the corner pixel (0, 0) is cut away, while (170, 34), the
        // middle of the 340 by 68 panel, stays.
        QVERIFY(!panel.mask().isEmpty());
        QVERIFY(!panel.mask().contains(QPoint(0, 0)));
        QVERIFY(panel.mask().contains(QPoint(170, 34)));
        panel.hide();

        QProcess compositor;
        compositor.start(QStringLiteral("xcompmgr"), {});
        QVERIFY(compositor.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(X11WindowStates::hasCompositor(), 5000);
        // Presenting the same panel again must drop the earlier mask; under a compositor the
        // window stays unclipped.
        panel.present();
        QVERIFY(panel.mask().isEmpty());
        compositor.terminate();
        QVERIFY(compositor.waitForFinished(3000));
        QTRY_VERIFY_WITH_TIMEOUT(!X11WindowStates::hasCompositor(), 5000);
    }
    // The text-input panel is the one panel typed into: it takes the keyboard, sends on Return, and gives
    // the keyboard back to the application the user was in.
    void theTextInputPanelTakesTheKeyboardAndGivesItBack()
    {
        ChatTestEnvironment env(QStringLiteral("x11-text-input"));
        FolderManager folders;
        RecordingSender sender;
        RecordingWindowOpener opener;
        ChatCreationService creation(sender);
        creation.setFolderManager(&folders);
        creation.setWindowOpener(&opener);
        // Counts warnings instead of showing them, so the end of the test can verify that sending
        // raised none.
        struct NoAlerts : Alerts
        {
            void warning(QWidget*, const QString&, const QString&) override { ++count; }
            int count = 0;
        } alerts;
        TextFieldApp field(QStringLiteral("TalvoField-text-input"));
        QVERIFY(field.focus());
        type(QStringLiteral("one"));
        QTRY_COMPARE(field.text(), QStringLiteral("one"));

        TextInputHUDController panel(ChatUiContext{env.scheduler, env.center, env.defaults, &folders, &sender,
                                                   nullptr, nullptr, nullptr, &creation},
                                     alerts);
        panel.showAnimated();
        env.advance(0.3);
        // The window id is turned into decimal text, the form in which the active window is
        // reported.
        const QString panelWindow = QString::number(panel.window()->winId());
        QTRY_COMPARE(XdoTool::activeWindow(), panelWindow);
        env.advance(0.3);
        type(QStringLiteral("hi there"));
        QTRY_COMPARE(panel.newMessage(), QStringLiteral("hi there"));
        run(QStringLiteral("xdotool"), {"key", "Return"});
        // Each failed poll also advances the scheduler by 0.05, because waiting in real time alone
        // would not run scheduled work. The comma expression yields false, so polling goes on;
        // once a request exists, the right side is skipped and the scheduler stays put.
        QTRY_VERIFY(!sender.requests.isEmpty() || (env.advance(0.05), false));
        QCOMPARE(sender.requests.first().content, QStringLiteral("hi there"));
        // Here the scheduler advances on each poll, before the state is read, until the panel has
        // finished hiding.
        QTRY_VERIFY(
            (env.advance(0.05), panel.displayState() == TextInputHUDController::DisplayState::hidden));
        QVERIFY(!panel.window()->isVisible());
        // The test does not focus the field itself; the panel has to hand the keyboard back.
        QTRY_COMPARE(XdoTool::activeWindow(), field.window());
        type(QStringLiteral("two"));
        // The field still held "one", so "onetwo" shows that the new keys arrive and that none of
        // "hi there" ended up in the field.
        QTRY_COMPARE(field.text(), QStringLiteral("onetwo"));
        QCOMPARE(alerts.count, 0);
    }
};

int main(int argc, char** argv)
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    HudTest::useReadableFont();
    PanelsX11Test test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_panels_x11.moc"
