/*
 * Drives the main window's widgets with synthetic clicks, keys and posted notifications, then
 * checks which section, page, focus or drawn colour comes out. Tests that need chats, switches or
 * a clock build a ChatWorld of their own, and they set it up before they make a view, so the view
 * starts from that state. Delayed work moves on when a test advances or runs the world's
 * scheduler, which keeps fades and checks repeatable. Small fakes for the URL opener, clipboard,
 * permissions and chat windows answer at once and keep what they were asked. Objects lent to a
 * view are declared before it, so they outlive it.
 */
#include "AnsweringAlerts.h"
#include "ChatFakes.h"
#include "DrawnColour.h"
#include "MainWindowFixture.h"
#include "Screenshots.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatWindowOpener.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatUiContext.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/MultilineTextField.h"
#include "main_window/ChatDetailView.h"
#include "main_window/ChatListModel.h"
#include "main_window/ChatsView.h"
#include "main_window/ContentController.h"
#include "main_window/ContentView.h"
#include "main_window/HoverCardButton.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/RenameDialog.h"
#include "main_window/SidebarView.h"
#include "main_window/SupportView.h"
#include "pasteboard/Pasteboard.h"
#include "permissions/PermissionManager.h"
#include "settings/SettingsItem.h"
#include "settings/SettingsListView.h"
#include "ui/Theme.h"
#include "web_auth/UrlOpener.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

// Lets a whole list of sidebar rows be a test data column, which QTest carries as a registered
// type. The macro has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(QList<SidebarItem>)

namespace {

// Keeps each URL it is asked to open and answers with a value the test chooses, so a test can read
// the exact mail link and can also play a desktop that opens nothing.
class RecordingOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override
    {
        // Recorded before the answer is given, so a refused URL is in the list as well.
        urls.append(url);
        return opens;
    }
    QList<QUrl> urls;
    bool opens = true;
};

// A clipboard that is one snapshot in memory. The selection half holds nothing: its reads report
// no text and its writes are dropped.
class MemoryPasteboard : public Pasteboard
{
public:
    ClipboardSnapshot snapshot() const override { return current; }
    void restore(const ClipboardSnapshot& snapshot) override { current = snapshot; }
    // Replaces the whole list of formats, so anything held before is gone: a clipboard with
    // text/html has only text/plain after this. The support page test relies on that.
    void setTransientText(const QString& text) override
    {
        current.formats = {{QStringLiteral("text/plain"), text.toUtf8()}};
    }
    bool holdsTransientText(const QString&) const override { return false; }
    // No text/plain format gives nullopt, which is not the same as text that is present but empty.
    std::optional<QString> text() const override
    {
        if (!current.hasFormat(QStringLiteral("text/plain")))
            return std::nullopt;
        return QString::fromUtf8(current.data(QStringLiteral("text/plain")));
    }
    void clear() override { current = {}; }
    std::optional<QString> selectionText() const override { return std::nullopt; }
    quint64 selectionOwner() const override { return 0; }
    void setTransientSelectionText(const QString&) override {}
    bool holdsTransientSelectionText(const QString&) const override { return false; }
    void restoreSelectionText(const std::optional<QString>&) override {}
    ClipboardSnapshot current;
};

// Permissions as the test sets them.
struct SetPermissions : PermissionProvider
{
    // Read afresh on each call, so a test that keeps a pointer to this object can grant or take
    // away a permission between two checks.
    bool microphone = true;
    bool speech = true;
    bool accessibility = true;

    int microphoneStatus() override { return microphone ? 3 : 2; }
    int speechRecognitionStatus() override { return speech ? 3 : 0; }
    // The answer is called before the prompt returns, so a test needs no turn of the event loop to
    // see the result.
    void promptMicrophone(std::function<void(bool)> answer) override { answer(microphone); }
    void promptSpeechRecognition(std::function<void(int)> answer) override
    {
        answer(speechRecognitionStatus());
    }
    bool isAccessibilityTrusted() override { return accessibility; }
    // Reports the same value twice, through the callback and then as the return value; the
    // callback runs first.
    bool requestAccessibilityTrust(std::function<void(bool)> settled) override
    {
        settled(accessibility);
        return accessibility;
    }
    bool openSettings(PermissionPane) override { return true; }
};

// Opens no window and only notes the request. The same chat asked for twice gives two entries, so
// the size of the list counts the requests.
class CountingOpener : public ChatWindowOpener
{
public:
    void openChatWindow(const ChatPtr& chat) override { opened.append(chat); }
    QList<ChatPtr> opened;
};

// Changes colours only when dark is true. With false the widget gets its own palette back, so this
// cannot turn a dark widget light again.
void setDark(QWidget& widget, bool dark)
{
    QPalette palette = widget.palette();
    if (dark) {
        palette.setColor(QPalette::Window, QColor(36, 36, 38));
        palette.setColor(QPalette::Base, QColor(28, 28, 30));
        palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
        palette.setColor(QPalette::Text, QColor(235, 235, 240));
        palette.setColor(QPalette::Button, QColor(58, 58, 60));
        palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    }
    widget.setPalette(palette);
}

// Saves a picture of the widget when TALVO_SCREENSHOTS names a folder.
void shoot(QWidget& widget, const QString& name)
{
    // Unset and empty are treated alike: no picture is taken.
    const QString dir = qEnvironmentVariable("TALVO_SCREENSHOTS");
    if (dir.isEmpty())
        return;
    // Creates the folder with its parents first, because saving a picture does not create missing
    // folders.
    QDir().mkpath(dir);
    widget.grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

} // namespace

class TestMainWindowViews : public QObject
{
    Q_OBJECT

    struct Window
    {
        // The sixth entry, the chat creation service, is null here. Tests that press New Chat in
        // the chats section therefore build a ContentView of their own with a service in that
        // place.
        Window(ChatWorld& world, bool signedIn = true)
            : view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                    nullptr, nullptr, signedIn, nullptr, nullptr},
                   sections())
        {
            view.resize(1150, 600);
        }
        // Static, so the constructor can call it before any member exists, and so tests with their
        // own ContentView can start from these factories and add to them.
        static ContentView::Sections sections()
        {
            ContentView::Sections sections;
            sections.signIn = [] {
                return new QLabel(QStringLiteral("sign-in page"));
            };
            // The label carries the requested tab, so a test can read which one arrived: "LLM"
            // gives "settings:LLM", and no tab gives just "settings:".
            sections.settingsSheet = [](const std::optional<QString>& tab) {
                return new QLabel(QStringLiteral("settings:") + tab.value_or(QString()));
            };
            return sections;
        }
        // Declared before the view, which holds its address. Members are destroyed in reverse
        // order, so the opener is still there while the view goes away.
        CountingOpener opener;
        ContentView view;
    };

private Q_SLOTS:
    // The row names give the chat switch and then the notes switch. Meeting notes and templates
    // are expected in each row, whatever the switches say.
    void sidebarFollowsTheSwitches_data()
    {
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("notes");
        QTest::addColumn<QList<SidebarItem>>("rows");
        QTest::newRow("F,F") << false << false
                             << QList<SidebarItem>{SidebarItem::meetingNotes, SidebarItem::templates};
        QTest::newRow("T,F") << true << false
                             << QList<SidebarItem>{SidebarItem::chats, SidebarItem::meetingNotes,
                                                   SidebarItem::templates};
        QTest::newRow("T,T") << true << true
                             << QList<SidebarItem>{SidebarItem::chats, SidebarItem::notes,
                                                   SidebarItem::meetingNotes, SidebarItem::templates};
    }
    void sidebarFollowsTheSwitches()
    {
        QFETCH(bool, chat);
        QFETCH(bool, notes);
        QFETCH(QList<SidebarItem>, rows);
        ChatWorld world(QStringLiteral("sidebar-rows"));
        // Set before the window is built and without a notification, so this tests the rows the
        // sidebar starts with. The change while it is running has a test of its own.
        world.setSwitches(chat, notes);
        Window window(world);
        window.view.show();
        QCOMPARE(window.view.sidebar()->visibleItems(), rows);
        // The settings button is not one of the list's rows, so it is checked separately and must
        // show for any switches.
        QVERIFY(window.view.sidebar()->settingsButton()->isVisible());
    }

    // Notes and meeting notes are two different things: each row has a name and a symbol of its own.
    void sidebarRowsAreToldApart()
    {
        ChatWorld world(QStringLiteral("sidebar-names"));
        world.setSwitches(true, true);
        Window window(world);
        window.view.show();
        QAbstractItemModel* model = window.view.sidebar()->list()->model();
        QStringList titles;
        // A set, so that two rows with the same symbol collapse into one entry.
        QSet<QString> symbols;
        for (int row = 0; row < model->rowCount(); ++row) {
            titles.append(model->index(row, 0).data().toString());
            symbols.insert(model->index(row, 0).data(ListRowDelegate::symbolRole).toString());
        }
        QCOMPARE(titles, (QStringList{"Chats", "Notes", "Meeting Notes", "Templates"}));
        // Four rows need four different symbols. If notes and meeting notes shared one, this would
        // compare 3 with 4.
        QCOMPARE(symbols.size(), titles.size());
    }

    // Turns off the section that is on screen. The selection has to move to one that still exists,
    // and the rows and the title have to move with it.
    void sidebarFollowsASwitchedOffNotesSection()
    {
        ChatWorld world(QStringLiteral("sidebar-notes-off"));
        world.setSwitches(true, true);
        Window window(world);
        window.view.show();
        window.view.controller().setSelectedItem(SidebarItem::notes);
        world.setSwitches(false, false);
        // Changing the switches alone is not what the view listens for; this notification is. The
        // checks follow without a turn of the event loop or the scheduler, so the change must be
        // complete when post returns.
        world.env.center.post(QStringLiteral("FeatureFlagsChanged"));
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::meetingNotes);
        QCOMPARE(window.view.sidebar()->visibleItems(),
                 (QList<SidebarItem>{SidebarItem::meetingNotes, SidebarItem::templates}));
        QCOMPARE(window.view.contentTitle(), QStringLiteral("Meeting Notes"));
    }

    // A switch turned on or off rebuilds only a section that stands behind it: the page on screen of any
    // other section stays, and with it its scroll position and the keyboard's place (the switches themselves
    // are on a Settings page).
    void aFeatureSwitchLeavesTheOtherSectionsColumnsInPlace_data()
    {
        // The section travels as a plain int and is cast back in the test, so the enum itself need
        // not be registered as a column type.
        QTest::addColumn<int>("shownItem");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("notes");
        QTest::addColumn<bool>("rebuilt");
        // Both switches start on in the test, so the two values in a row are the state after the
        // change, and a false marks the one that was turned off.
        QTest::newRow("settings, chat off") << int(SidebarItem::settings) << false << true << false;
        QTest::newRow("settings, notes off") << int(SidebarItem::settings) << true << false << false;
        QTest::newRow("meeting notes, both off") << int(SidebarItem::meetingNotes) << false << false << false;
        QTest::newRow("templates, chat off") << int(SidebarItem::templates) << false << true << false;
        QTest::newRow("notes, chat off") << int(SidebarItem::notes) << false << true << false;
        QTest::newRow("chats, notes off") << int(SidebarItem::chats) << true << false << false;
        // Only these last two rows turn off the section that is on screen, so only they expect a
        // new column.
        QTest::newRow("chats, chat off") << int(SidebarItem::chats) << false << true << true;
        QTest::newRow("notes, notes off") << int(SidebarItem::notes) << true << false << true;
    }
    void aFeatureSwitchLeavesTheOtherSectionsColumnsInPlace()
    {
        QFETCH(int, shownItem);
        const auto shown = SidebarItem(shownItem);
        QFETCH(bool, chat);
        QFETCH(bool, notes);
        QFETCH(bool, rebuilt);
        ChatWorld world(QStringLiteral("switch-columns"));
        world.setSwitches(true, true);
        ContentView::Sections sections = Window::sections();
        // With these two factories added, Settings has a real list and a detail label, so its
        // columns can be followed like those of the other sections.
        sections.settingsList = [](ContentController& controller) {
            return new SettingsListView(controller);
        };
        sections.settingsDetail = [](const QVariant& item) {
            return new QLabel(QStringLiteral("page:") + item.value<SettingsItem>().title);
        };
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, nullptr,
                          nullptr, nullptr, true, nullptr, nullptr},
                         std::move(sections));
        view.resize(1150, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.controller().setSelectedItem(shown);
        // Lets work that the change of section put off for up to half a second run, so the columns
        // noted next are the settled ones.
        world.env.scheduler.advance(0.5);
        // A QPointer turns null when its widget is destroyed. That tells a replaced page from a
        // kept one without touching freed memory, even if a new widget were given the old address.
        const QPointer<QWidget> content = view.contentColumn();
        const QPointer<QWidget> detail = view.detailColumn();
        // Only the content column is required here. The detail pointer may be null, and the
        // comparison further down allows for that.
        QVERIFY(content);

        world.setSwitches(chat, notes);
        world.env.center.post(QStringLiteral("FeatureFlagsChanged"));
        world.env.scheduler.advance(0.5);
        // Widgets dropped with deleteLater are destroyed only when this event is delivered.
        // Without this line a replaced column would still be alive and the null check below would
        // see it as kept.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(content.isNull(), rebuilt);
        // For a destroyed column data() is null while the view has a new widget, so the two
        // differ. For a kept one they must be the same widget.
        QCOMPARE(view.contentColumn() != content.data(), rebuilt);
        // When detail is null both sides are true and the line passes. It decides something only
        // while the old detail widget is alive: then the view must show another one exactly when a
        // rebuild is expected.
        QCOMPARE(!detail || view.detailColumn() != detail.data(), rebuilt || !detail);
        // After a rebuild the selection may have moved to another section, so it is compared only
        // where the page had to stay.
        if (!rebuilt)
            QCOMPARE(view.controller().selectedItem(), shown);
    }

    // Follows a choice from the settings list through the controller to the detail column, first
    // for the page shown by default and then for a clicked row.
    void settingsListChoosesThePageOfTheDetailColumn()
    {
        ChatWorld world(QStringLiteral("settings-list"));
        ContentView::Sections sections = Window::sections();
        sections.settingsList = [](ContentController& controller) {
            return new SettingsListView(controller);
        };
        sections.settingsDetail = [](const QVariant& item) {
            return new QLabel(QStringLiteral("page:") + item.value<SettingsItem>().title);
        };
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, nullptr,
                          nullptr, nullptr, true, nullptr, nullptr},
                         std::move(sections));
        view.resize(1150, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.controller().setSelectedItem(SidebarItem::settings);
        auto* list = view.contentColumn()->findChild<SettingsListView*>();
        QVERIFY(list);
        // Waits, because the list may choose its first page only after the section has been shown.
        QTRY_COMPARE(qobject_cast<QLabel*>(view.detailColumn())->text(), QStringLiteral("page:Overview"));
        QStringList titles;
        for (int i = 0; i < list->list()->count(); ++i)
            titles << list->list()->item(i)->text();
        QCOMPARE(titles, (QStringList{"Overview", "Dictation", "Hotkeys", "LLM Settings", "App Settings",
                                      "Support"}));

        // An item view takes its mouse input on the viewport, and visualItemRect is given in the
        // viewport's coordinates. Row 2 is the third title, Hotkeys.
        QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                          list->list()->visualItemRect(list->list()->item(2)).center());
        QCOMPARE(view.controller().selectedSettingsItem().value<SettingsItem>(), SettingsItem::hotkeys());
        QCOMPARE(qobject_cast<QLabel*>(view.detailColumn())->text(), QStringLiteral("page:Hotkeys"));
        // The mark has to move, not spread: the clicked row has it and row 0, which was chosen
        // before, has lost it.
        QVERIFY(list->list()->item(2)->data(ListRowDelegate::isSelectedRole).toBool());
        QVERIFY(!list->list()->item(0)->data(ListRowDelegate::isSelectedRole).toBool());
    }

    void settingsRowWarnsWhileAPermissionIsMissing_data()
    {
        // Each permission is missing once on its own, so a warning that looked at only one or two
        // of them would fail a row.
        QTest::addColumn<bool>("microphone");
        QTest::addColumn<bool>("speech");
        QTest::addColumn<bool>("accessibility");
        QTest::newRow("all granted") << true << true << true;
        QTest::newRow("no microphone") << false << true << true;
        QTest::newRow("no speech recognition") << true << false << true;
        QTest::newRow("no accessibility") << true << true << false;
        QTest::newRow("none") << false << false << false;
    }

    void settingsRowWarnsWhileAPermissionIsMissing()
    {
        QFETCH(bool, microphone);
        QFETCH(bool, speech);
        QFETCH(bool, accessibility);
        ChatWorld world(QStringLiteral("settings-warning"));
        auto owned = std::make_unique<SetPermissions>();
        // The manager takes ownership of the provider below. This plain pointer lets the test
        // change the permissions later and is valid as long as the manager lives.
        SetPermissions* provider = owned.get();
        provider->microphone = microphone;
        provider->speech = speech;
        provider->accessibility = accessibility;
        PermissionManager permissions(std::move(owned));
        ContentController controller(
            {world.env.defaults, world.env.center, world.env.scheduler, world.folders}, true);
        SettingsListView view(controller, &permissions);
        view.resize(260, 320);
        view.show();
        // Runs the checks that showing the list has scheduled; until then the warning has nothing
        // to go on.
        world.env.scheduler.runDue();

        // One missing permission is enough for the warning, so the expected value is true in each
        // row but the first.
        const bool missing = !(microphone && speech && accessibility);
        QCOMPARE(view.showsPermissionWarning(), missing);
        // Collects the titles of all marked rows, so a mark on a wrong row fails as well as a
        // missing one. The only row that may warn is App Settings.
        QStringList warned;
        for (int i = 0; i < view.list()->count(); ++i) {
            if (view.list()->item(i)->data(ListRowDelegate::warningRole).toBool())
                warned << view.list()->item(i)->text();
        }
        QCOMPARE(warned, missing ? QStringList{QStringLiteral("App Settings")} : QStringList());

        // The checks run again when the list appears again: granting the permissions takes the warning away.
        provider->microphone = provider->speech = provider->accessibility = true;
        view.hide();
        world.env.scheduler.runDue();
        // The provider grants everything by now, yet the earlier result has to stand: hiding the
        // list does not run the checks again, only showing it does.
        QCOMPARE(view.showsPermissionWarning(), missing);
        view.show();
        world.env.scheduler.runDue();
        QVERIFY(!view.showsPermissionWarning());
        // Row 4 is App Settings, the fifth title.
        QVERIFY(!view.list()->item(4)->data(ListRowDelegate::warningRole).toBool());
    }

    void settingsRowFillFadesWithThePointer_data()
    {
        // Entering starts from a row without the pointer and leaving from a fully hovered one, so
        // the fade is seen in both directions and in both schemes.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("entering");
        QTest::newRow("light, entering") << false << true;
        QTest::newRow("light, leaving") << false << false;
        QTest::newRow("dark, entering") << true << true;
        QTest::newRow("dark, leaving") << true << false;
    }

    // The hover fill fades in and out over 0.15 s: black at 5 % in the light scheme, white at 10 % in the
    // dark one. The selected row keeps its own fill, black at 6 % or white at 15 %.
    void settingsRowFillFadesWithThePointer()
    {
        QFETCH(bool, dark);
        QFETCH(bool, entering);
        ChatWorld world(QStringLiteral("settings-hover"));
        ContentController controller(
            {world.env.defaults, world.env.center, world.env.scheduler, world.folders}, true);
        SettingsListView view(controller);
        // Applied before the list is shown, so the first drawing already uses the scheme under
        // test.
        setDark(view, dark);
        view.resize(260, 320);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        world.env.settle();
        QListWidget* list = view.list();
        // Draws the viewport and takes one pixel, 4 in from the row's right end at half its
        // height, as the colour of the fill. The row's coordinates are used as image pixels, which
        // holds at a device pixel ratio of 1.
        const auto fillOf = [list](int row) {
            const QRect rect = list->visualItemRect(list->item(row));
            return list->viewport()->grab().toImage().pixelColor(rect.right() - 4, rect.center().y());
        };
        const QPoint overRow = list->visualItemRect(list->item(2)).center();
        // A point in the empty space under the last row, used wherever the pointer must be off the
        // rows.
        const QPoint belowRows(overRow.x(), list->viewport()->height() - 4);
        // Makes sure the list is tall enough to have such empty space; otherwise the point would
        // hover a row and the starting colours would be wrong.
        QVERIFY(!list->itemAt(belowRows));
        QTest::mouseMove(list->viewport(), belowRows); // wherever the pointer was, no row is hovered
        // Longer than the 0.15 s fade, so a hover left over from the real pointer is gone before
        // the background is measured.
        world.env.scheduler.advance(0.2);
        const QColor ink = dark ? QColor(Qt::white) : QColor(Qt::black);
        // Row 2 is neither selected nor hovered now, so this is the bare background. The expected
        // colours below are all mixed from it, not written as fixed values.
        const QColor background = fillOf(2);
        // Lays the ink over the background channel by channel. In the light scheme, black at 0.05
        // over 255 gives 255 - 12.75, rounded to 242; in the dark one, white at 0.1 over 28 gives
        // 28 + 22.7, rounded to 51.
        const auto blend = [&](double alpha) {
            const auto mix = [&](int from, int to) {
                return qRound(from + (to - from) * alpha);
            };
            return QColor(mix(background.red(), ink.red()), mix(background.green(), ink.green()),
                          mix(background.blue(), ink.blue()));
        };
        // Allows 2 levels in each channel for rounding while drawing. Half of the light hover over
        // white is about 6 levels, so the stages of the fade can still be told apart.
        const auto near = [](const QColor& drawn, const QColor& expected) {
            return std::abs(drawn.red() - expected.red()) <= 2 &&
                   std::abs(drawn.green() - expected.green()) <= 2 &&
                   std::abs(drawn.blue() - expected.blue()) <= 2;
        };
        // Row 0 is the page chosen at the start, so it has the selected fill before the pointer
        // has touched it.
        QVERIFY2(near(fillOf(0), blend(dark ? 0.15 : 0.06)), qPrintable(fillOf(0).name()));

        const double hovered = dark ? 0.1 : 0.05;
        // Leaving needs a row that is hovered in full, so the pointer goes there first and the
        // whole fade runs through.
        if (!entering) {
            QTest::mouseMove(list->viewport(), overRow);
            world.env.scheduler.advance(0.2);
            QVERIFY2(near(fillOf(2), blend(hovered)), qPrintable(fillOf(2).name()));
        }
        QTest::mouseMove(list->viewport(), entering ? overRow : belowRows);
        // Lets the pointer move reach the list. The scheduler's clock stands still meanwhile, so
        // the fade has begun but not moved.
        QCoreApplication::processEvents();
        const QColor start = fillOf(2);
        // The first picture must still have the old fill: none when entering, the full hover when
        // leaving. A jump straight to the end colour fails here.
        QVERIFY2(near(start, blend(entering ? 0 : hovered)), qPrintable(start.name()));
        // Half of 0.15 s. The fade is even, so the fill is at half strength in both directions.
        world.env.scheduler.advance(0.075);
        const QColor middle = fillOf(2);
        QVERIFY2(near(middle, blend(hovered / 2)), qPrintable(middle.name()));
        // The check above allows small differences; this one makes sure the colour has moved at
        // all.
        QVERIFY(middle != start);
        // Together with the first 0.075 s this makes 0.165 s, just past the end of the fade.
        world.env.scheduler.advance(0.09);
        QVERIFY2(near(fillOf(2), blend(entering ? hovered : 0)), qPrintable(fillOf(2).name()));
        // The selected row does not take the hover fill.
        QTest::mouseMove(list->viewport(), list->visualItemRect(list->item(0)).center());
        world.env.scheduler.advance(0.2);
        QVERIFY2(near(fillOf(0), blend(dark ? 0.15 : 0.06)), qPrintable(fillOf(0).name()));
        shoot(view, QStringLiteral("settings-list-hover-") +
                        (dark ? QStringLiteral("dark") : QStringLiteral("light")));
    }

    // Settings can be shown in two ways, and this keeps them apart: the sidebar's button chooses a
    // section of the window, while a posted request for a tab opens a sheet over it.
    void settingsButtonChoosesTheSectionAndTheSheetFollowsTheRequest()
    {
        ChatWorld world(QStringLiteral("sidebar-settings"));
        Window window(world);
        window.view.show();
        QTest::mouseClick(window.view.sidebar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::settings);
        QVERIFY(window.view.sidebar()->settingsButton()->isChecked());
        // Choosing the section must not open the sheet.
        QVERIFY(!window.view.sidebar()->settingsSheet());
        QCOMPARE(window.view.contentTitle(), QStringLiteral("Settings"));
        // A second click stays in Settings, and the button still shows it.
        QTest::mouseClick(window.view.sidebar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::settings);
        QVERIFY(window.view.sidebar()->settingsButton()->isChecked());

        // The tab's name travels as the notification's "object". The sheet has to exist as soon as
        // post returns, since it is asked for on the next line.
        world.env.center.post(QStringLiteral("openSettingsTab"),
                              {{QStringLiteral("object"), QStringLiteral("LLM")}});
        QDialog* sheet = window.view.sidebar()->settingsSheet();
        QVERIFY(sheet);
        QVERIFY(sheet->findChild<QLabel*>()->text() == QStringLiteral("settings:LLM"));
        // Closing the sheet from its own side must reach the controller, or its flag would go on
        // saying that the sheet is open.
        sheet->reject();
        QVERIFY(!window.view.controller().showSettings());
    }

    void clickingARowChoosesItsSection()
    {
        ChatWorld world(QStringLiteral("sidebar-click"));
        Window window(world);
        window.view.show();
        QListView* list = window.view.sidebar()->list();
        // Templates is row 3 only while all four sections are listed. This test sets no switches,
        // so it relies on the ones a new ChatWorld starts with.
        const QModelIndex templates = list->model()->index(3, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(templates).center());
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::templates);
        QCOMPARE(window.view.contentTitle(), QStringLiteral("Templates"));
    }

    void signOutShowsTheSignInPageAtOnce()
    {
        ChatWorld world(QStringLiteral("content-signout"));
        Window window(world);
        window.view.show();
        QVERIFY(!window.view.showsSignIn());
        // Nothing runs between the notification and the check, so the sign-in page must be up by
        // the time post returns.
        world.env.center.post(QStringLiteral("userDidLogout"));
        QVERIFY(window.view.showsSignIn());
        // Signing in again goes through the controller and has to bring the sections back in the
        // same window.
        window.view.controller().handleLoginStateChange(true);
        QVERIFY(!window.view.showsSignIn());
    }

    // Takes the detail pane alone, first without a chat and then with a stored one whose messages
    // have been emptied in memory.
    void chatDetailPane()
    {
        ChatWorld world(QStringLiteral("chat-detail"));
        CountingOpener opener;
        // With no chat there is no transcript to build, so an empty builder function is enough.
        ChatDetailView empty(nullptr, &opener, {});
        empty.show();
        QCOMPARE(empty.title(), QStringLiteral("Chat"));
        QVERIFY(!empty.popOutButton());
        const QList<QLabel*> labels = empty.findChildren<QLabel*>();
        // Looks for a visible label among all of them, because a hidden one with the same text
        // would tell the user nothing.
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel* label) {
            return label->isVisible() && label->text() == QStringLiteral("Select a chat");
        }));

        ChatPtr stored = world.store(QStringLiteral("Plans"), testDate(9));
        // The message goes into the chat and the chat into storage before the folders start, so
        // there is something stored for the pane to read back later.
        stored->appendMessageDirectly(Message::make(stored->id(), QStringLiteral("user"),
                                                    QStringLiteral("hi"), LLMType::Cloud, testDate(9)));
        QVERIFY(ChatStorage::saveChat(*stored));
        QVERIFY(world.startFolders());
        const ChatPtr chat = world.folders.allFolder()->chats().first();
        // As if its messages had not been read yet.
        chat->setMessages({});
        // Counts the calls of the builder below. It must stay declared before the pane, whose
        // builder refers to it.
        int built = 0;
        ChatDetailView pane(chat, &opener, [&built](const ChatPtr&) {
            ++built;
            return new QLabel(QStringLiteral("transcript"));
        });
        QCOMPARE(pane.title(), QStringLiteral("Plans"));
        // The transcript is built once, already by the constructor and before the pane is shown.
        QCOMPARE(built, 1);
        QCOMPARE(pane.chatView()->objectName(), QStringLiteral("ChatView-") + chat->id());
        // Showing the pane is what triggers the reading, and it is done when show returns: the
        // next check finds the one stored message again.
        pane.show();
        // The stored messages are read when the pane comes on screen.
        QCOMPARE(chat->messages().size(), 1);
        pane.popOutButton()->click();
        pane.popOutButton()->click();
        // Each click is a request of its own. The pane does not hold back the second one for a
        // chat it has already popped out.
        QCOMPARE(opener.opened.size(), 2);
        // The title follows the chat object itself; the pane is not rebuilt or told separately.
        chat->setName(QStringLiteral("Renamed"));
        QCOMPARE(pane.title(), QStringLiteral("Renamed"));
    }

    void contentViewShowsTheSelectedChat()
    {
        ChatWorld world(QStringLiteral("content-chat"));
        world.setSwitches(true, false);
        world.store(QStringLiteral("First"), testDate(9));
        // The later date puts this chat first in the list, so it is the one shown at the start and
        // "First" is at index 1.
        world.store(QStringLiteral("Second"), testDate(10));
        QVERIFY(world.startFolders());
        Window window(world);
        window.view.show();
        QCOMPARE(window.view.contentTitle(), QStringLiteral("Chats"));
        auto* detail = qobject_cast<ChatDetailView*>(window.view.detailColumn());
        QVERIFY(detail);
        QCOMPARE(detail->title(), QStringLiteral("Second"));
        world.folders.selectChat(world.folders.allFolder()->chats().at(1));
        // Asked for again, because another selected chat may come with a new detail widget and the
        // earlier pointer must not be used then.
        detail = qobject_cast<ChatDetailView*>(window.view.detailColumn());
        QCOMPARE(detail->title(), QStringLiteral("First"));
        // Sidebar, list and detail: changing the chat must not leave an old column behind in the
        // splitter.
        QCOMPARE(window.view.splitter()->count(), 3);
    }

    // "New Chat" (its button, or Ctrl+N) puts the keyboard in the new chat's message box, from the list that
    // had it: the first question typed lands there.
    void newChatTakesTheKeyboardInItsMessageBox_data()
    {
        QTest::addColumn<bool>("withShortcut");
        QTest::newRow("the button") << false;
        QTest::newRow("Ctrl+N") << true;
    }
    void newChatTakesTheKeyboardInItsMessageBox()
    {
        QFETCH(bool, withShortcut);
        ChatWorld world(QStringLiteral("content-new-chat"));
        world.setSwitches(true, false);
        world.store(QStringLiteral("First"), testDate(9));
        QVERIFY(world.startFolders());
        RecordingSender sender;
        ChatCreationService creation(sender);
        // Without a folder manager the service cannot make a chat; the test of a failed New Chat
        // uses exactly that.
        creation.setFolderManager(&world.folders);
        // The factory below captures this by reference, so it has to live as long as the view can
        // still build chats.
        const ChatUiContext context{world.env.scheduler,
                                    world.env.center,
                                    world.env.defaults,
                                    &world.folders,
                                    &sender,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    &creation};
        ContentView::Sections sections = Window::sections();
        sections.chatView = [&context](const ChatPtr& chat) {
            return new ChatView(chat, context);
        };
        CountingOpener opener;
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                          &creation, nullptr, true, nullptr, nullptr},
                         sections);
        view.resize(1150, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // The list has the keyboard, as after moving through it with the arrows.
        QListView* list = nullptr;
        // The window has more than one list view, the sidebar's among them, so the right one is
        // found by its accessible name.
        for (QListView* each : view.findChildren<QListView*>())
            if (each->accessibleName() == QLatin1String("Chats list"))
                list = each;
        QVERIFY(list);
        list->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), list);
        if (withShortcut) {
            QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
        } else {
            QToolButton* newChat = nullptr;
            // A section marks its add button with the newItem property. Other sections may have
            // one too, so only a visible button counts.
            for (QToolButton* button : view.findChildren<QToolButton*>())
                if (button->property("newItem").toBool() && button->isVisible())
                    newChat = button;
            QVERIFY(newChat);
            QTest::mouseClick(newChat, Qt::LeftButton);
        }
        auto* detail = qobject_cast<ChatDetailView*>(view.detailColumn());
        QVERIFY(detail);
        // The new chat must be on screen already, before any event loop turn, because it is
        // selected as part of being made.
        QCOMPARE(detail->title(), QStringLiteral("New Chat"));
        auto* chatView = qobject_cast<ChatView*>(detail->chatView());
        QVERIFY(chatView);
        // Lets a focus change that was put off take place before the typing starts.
        QApplication::processEvents();
        // The keys go to whatever has the focus and not to the message box by name. That way the
        // next check proves that the keyboard really moved there.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hello"));
        QCOMPARE(chatView->composer()->text(), QStringLiteral("Hello"));
        // The stored chat and one new one: a single press must not make two.
        QCOMPARE(world.folders.allFolder()->chats().size(), 2);
    }

    // F2 renames the chosen chat after a click on its row gave the keyboard to its message box; Return in the
    // name field renames it.
    void f2RenamesTheChosenChatFromItsMessageBox()
    {
        ChatWorld world(QStringLiteral("content-f2"));
        world.setSwitches(true, false);
        world.store(QStringLiteral("First"), testDate(9));
        world.store(QStringLiteral("Second"), testDate(10));
        QVERIFY(world.startFolders());
        RecordingSender sender;
        // Only the first five entries are given and the rest stay at their defaults; this test
        // makes no new chat.
        const ChatUiContext context{world.env.scheduler, world.env.center, world.env.defaults, &world.folders,
                                    &sender};
        ContentView::Sections sections = Window::sections();
        sections.chatView = [&context](const ChatPtr& chat) {
            return new ChatView(chat, context);
        };
        CountingOpener opener;
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                          nullptr, nullptr, true, nullptr, nullptr},
                         sections);
        view.resize(1150, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        auto* chats = view.findChild<ChatsView*>();
        QVERIFY(chats);
        QListView* list = chats->list();
        // Row 1 is the older chat, which is not the one shown at the start, so the click really
        // changes the selection.
        const QModelIndex second = chats->model()->index(1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
        const ChatPtr chosen = world.folders.selectedChat();
        QCOMPARE(chosen->name(), QStringLiteral("First"));
        auto* detail = qobject_cast<ChatDetailView*>(view.detailColumn());
        QVERIFY(detail);
        auto* chatView = qobject_cast<ChatView*>(detail->chatView());
        QVERIFY(chatView);
        // Choosing a chat with the mouse moves the keyboard to its message box. Waiting for that
        // matters, as F2 is then pressed outside the list.
        QTRY_COMPARE(QApplication::focusWidget(), chatView->composer()->field());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F2);
        RenameDialog* dialog = chats->renameDialog();
        QVERIFY(dialog && dialog->isVisible());
        // The field starts with the current name, so the user edits it and does not begin from
        // nothing.
        QCOMPARE(dialog->field()->text(), QStringLiteral("First"));
        dialog->field()->setText(QStringLiteral("Heating email"));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QCOMPARE(chosen->name(), QStringLiteral("Heating email"));
        // Waits, because the dialog may be let go only after the key press has been handled.
        QTRY_VERIFY(!chats->renameDialog());
        // Neither F2 nor Return nor the new name may have leaked into the message box behind the
        // dialog.
        QVERIFY(chatView->composer()->text().isEmpty());
    }

    // A New Chat that could not be made says why, and promises the keyboard to nothing: the next chat chosen
    // with the arrow keys leaves it in the list, so the next arrow moves on in the list.
    void aFailedNewChatSaysWhyAndLeavesTheKeyboardInTheList()
    {
        ChatWorld world(QStringLiteral("content-new-chat-fails"));
        world.setSwitches(true, false);
        world.store(QStringLiteral("First"), testDate(9));
        world.store(QStringLiteral("Second"), testDate(10));
        // Three chats leave room for the two Down presses at the end: from row 0 to row 1 and then
        // to row 2.
        world.store(QStringLiteral("Third"), testDate(11));
        QVERIFY(world.startFolders());
        AnsweringAlerts alerts;
        // The shared alerts are global to the process. The guard below puts them back even when a
        // failed check leaves the test early, and it runs before the local object is destroyed.
        Alerts::setShared(&alerts);
        const auto restore = qScopeGuard([] { Alerts::setShared(nullptr); });
        RecordingSender sender;
        // A creation service with no folder to make chats in: every New Chat fails.
        ChatCreationService creation(sender);
        const ChatUiContext context{world.env.scheduler,
                                    world.env.center,
                                    world.env.defaults,
                                    &world.folders,
                                    &sender,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    &creation};
        ContentView::Sections sections = Window::sections();
        sections.chatView = [&context](const ChatPtr& chat) {
            return new ChatView(chat, context);
        };
        CountingOpener opener;
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                          &creation, nullptr, true, nullptr, nullptr},
                         sections);
        view.resize(1150, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QListView* list = nullptr;
        for (QListView* each : view.findChildren<QListView*>())
            if (each->accessibleName() == QLatin1String("Chats list"))
                list = each;
        QVERIFY(list);
        list->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_N, Qt::ControlModifier);
        // The number of chats is unchanged, so the failed attempt left no half-made chat behind.
        QCOMPARE(world.folders.allFolder()->chats().size(), 3);
        // Compares the whole list, so the alert must come exactly once and be the only one.
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Chat Not Created")});
        // The steps are counted from here, so the test does not depend on which row happens to be
        // current.
        const int row = list->currentIndex().row();
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), row + 1);
        // If the failed attempt had left a pending move of the keyboard to a message box, it would
        // happen here and the next check would see it.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::focusWidget(), list);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), row + 2);
    }

    // Ctrl+N makes a new item of the section and Ctrl+F goes to its search field, except in a text with a
    // find of its own.
    void shortcutsOfTheSections()
    {
        ChatWorld world(QStringLiteral("content-keys"));
        world.setSwitches(true, true);
        world.store(QStringLiteral("First"), testDate(9));
        QVERIFY(world.startFolders());
        int created = 0;
        int editorFinds = 0;
        ContentView::Sections sections = Window::sections();
        // A small notes page with just what the window's shortcuts look for: a search field, an
        // add button marked newItem, and a list.
        sections.notesList = [&created] {
            auto* list = new QWidget;
            auto* layout = new QVBoxLayout(list);
            auto* search = new QLineEdit(list);
            search->setObjectName(QStringLiteral("search"));
            layout->addWidget(search);
            auto* add = new QToolButton(list);
            // This mark is how Ctrl+N finds the section's add button; the click then counts in
            // created.
            add->setProperty("newItem", true);
            QObject::connect(add, &QToolButton::clicked, list, [&created] { ++created; });
            layout->addWidget(add);
            layout->addWidget(new QListWidget(list));
            return list;
        };
        sections.noteDetail = [&editorFinds] {
            auto* editor = new QPlainTextEdit;
            editor->setObjectName(QStringLiteral("editor"));
            editor->setTabChangesFocus(true);
            auto* find = new QShortcut(QKeySequence::Find, editor);
            // The editor's own find works only while the editor or a child of it has the focus.
            // When two active shortcuts match one key, Qt treats the press as ambiguous and does
            // not emit activated, so the window's Ctrl+F has to step back there.
            find->setContext(Qt::WidgetWithChildrenShortcut);
            QObject::connect(find, &QShortcut::activated, editor, [&editorFinds] { ++editorFinds; });
            return editor;
        };
        CountingOpener opener;
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                          nullptr, nullptr, true, nullptr, nullptr},
                         sections);
        view.resize(1150, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));

        view.controller().setSelectedItem(SidebarItem::notes);
        // The keyboard starts in the sidebar, outside the notes list, to show that the shortcuts
        // act on the section shown and not only on the focused column.
        view.sidebar()->list()->setFocus();
        QTest::keyClick(view.sidebar()->list(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(created, 1);
        QTest::keyClick(view.sidebar()->list(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("search"));

        auto* editor = view.findChild<QPlainTextEdit*>(QStringLiteral("editor"));
        QVERIFY(editor);
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_F, Qt::ControlModifier);
        // Exactly one find from the editor, and the focus below is still in it: the window's own
        // search did not answer the same press.
        QCOMPARE(editorFinds, 1);
        QCOMPARE(QApplication::focusWidget(), editor);

        // Ctrl+, opens the settings, as the tray menu says.
        QTest::keyClick(editor, Qt::Key_Comma, Qt::ControlModifier);
        QCOMPARE(view.controller().selectedItem(), SidebarItem::settings);
    }

    // Return in a field, a box or a list of the settings sheet presses no button, whichever one the sheet
    // made its default (in the app, "Sign Out", which asks nothing); the sheet stays open.
    void returnInTheSettingsSheetPressesNoButton()
    {
        ChatWorld world(QStringLiteral("settings-sheet-return"));
        world.setSwitches(true, true);
        int presses = 0;
        // Set by the factory when the sheet is built, so the test can reach the page inside. It
        // stays null until then.
        QWidget* page = nullptr;
        ContentView::Sections sections = Window::sections();
        sections.settingsSheet = [&presses, &page](const std::optional<QString>&) {
            return page = returnPassingPage(presses);
        };
        CountingOpener opener;
        ContentView view({world.env.defaults, world.env.center, world.env.scheduler, world.folders, &opener,
                          nullptr, nullptr, true, nullptr, nullptr},
                         sections);
        view.resize(1150, 600);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.controller().setShowSettings(true);
        QDialog* sheet = view.sidebar()->settingsSheet();
        QVERIFY(sheet && page);
        // The sheet is a window of its own, so it has to be shown and active before key presses in
        // its fields mean the same as they would for a user.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));

        // Lists the fields in which Return pressed a button. On failure the message names them,
        // which a bare count would not.
        const QStringList pressing = fieldsWhereReturnPresses(page, presses);
        QVERIFY2(pressing.isEmpty(), qPrintable(pressing.join(QStringLiteral(", "))));
        QVERIFY(sheet->isVisible());
        // The dialog and the controller's flag are checked separately, since either could change
        // without the other.
        QVERIFY(view.controller().showSettings());
        // Escape from inside a field still closes the sheet, so keeping Return away from the
        // buttons has not cut off the dialog's other keys.
        QTest::keyClick(page->findChild<QLineEdit*>(), Qt::Key_Escape);
        QTRY_VERIFY(!view.controller().showSettings());
        QCOMPARE(presses, 0);
    }

    // With Settings shown no section row is current. The list taking the focus (Tab past the end of a
    // settings page, the window shown again, a focused control going away) chooses no section; the arrow
    // keys still do.
    void theSidebarTakingTheFocusChoosesNoSection_data()
    {
        // The focus reason travels as an int and is cast back where the focus is set.
        QTest::addColumn<int>("reason");
        QTest::newRow("Tab") << int(Qt::TabFocusReason);
        QTest::newRow("Shift+Tab") << int(Qt::BacktabFocusReason);
        QTest::newRow("window shown again") << int(Qt::ActiveWindowFocusReason);
        QTest::newRow("a focused control gone") << int(Qt::OtherFocusReason);
    }

    void theSidebarTakingTheFocusChoosesNoSection()
    {
        QFETCH(int, reason);
        ChatWorld world(QStringLiteral("sidebar-focus"));
        world.setSwitches(true, true);
        Window window(world);
        window.view.show();
        window.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window.view));
        window.view.controller().setSelectedItem(SidebarItem::settings);
        QListView* list = window.view.sidebar()->list();
        // A Qt item view that takes the focus with no current row makes one current by itself. The
        // sidebar must not read that as the user choosing a section and leave Settings.
        list->setFocus(Qt::FocusReason(reason));
        QTRY_VERIFY(list->hasFocus());
        // Gives a choice that was put off until the next event loop turn the chance to show itself
        // before the check.
        QCoreApplication::processEvents();
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::settings);
        QVERIFY(window.view.sidebar()->settingsButton()->isChecked());

        // A row made current by a key press, unlike one made current by the focus, is a choice and
        // does leave Settings.
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY(window.view.controller().selectedItem() != SidebarItem::settings);
    }

    // Tab and Shift+Tab go round the window: from the sidebar into the chats' controls and, past the last of
    // them, back to the sidebar.
    void tabGoesRoundFromTheSidebarThroughChats_data()
    {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }

    void tabGoesRoundFromTheSidebarThroughChats()
    {
        QFETCH(bool, backwards);
        ChatWorld world(QStringLiteral("sidebar-tab"));
        world.setSwitches(true, true);
        world.store(QStringLiteral("First"), testDate(9));
        QVERIFY(world.startFolders());
        Window window(world);
        window.view.show();
        window.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window.view));
        window.view.controller().setSelectedItem(SidebarItem::chats);
        QListView* sidebar = window.view.sidebar()->list();
        sidebar->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(sidebar->hasFocus());
        QStringList visited;
        // The limit ends the loop if the focus never comes back to the sidebar; the check after
        // the loop then fails with the path it took.
        for (int press = 0; press < 60; ++press) {
            // Sent to whichever widget has the focus now, so each press goes on from where the
            // last one landed. Qt treats Tab with Shift held as a step backwards.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            if (now == sidebar)
                break;
            // Class and accessible name of each stop, kept only to make a failure readable.
            visited << QStringLiteral("%1 \"%2\"")
                           .arg(QLatin1String(now->metaObject()->className()), now->accessibleName());
        }
        QVERIFY2(sidebar->hasFocus(), qPrintable(visited.join(u'\n')));
        // At least two stops in between. Otherwise a Tab that went straight back to the sidebar
        // would pass as a full round.
        QVERIFY2(visited.size() >= 2, qPrintable(visited.join(u'\n')));
        // Moving the focus through the window, and into the sidebar again, must not change the
        // section.
        QCOMPARE(window.view.controller().selectedItem(), SidebarItem::chats);
    }

    void feedbackMailUrl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("spaces kept") << QStringLiteral(" hi ") << QByteArray("%20hi%20");
        QTest::newRow("line break") << QStringLiteral("a\nb") << QByteArray("a%0Ab");
        // Left bare, "&" would end the body and "#" would end the query, cutting off the rest of
        // the text. The other characters in this row are escaped too.
        QTest::newRow("query characters")
            << QStringLiteral("a&b=c?d/e#f") << QByteArray("a%26b%3Dc%3Fd%2Fe%23f");
        // These go through unchanged, the plus sign included, so the escaping is neither wider nor
        // narrower than the row above and this one together say.
        QTest::newRow("kept as they are")
            << QStringLiteral("-._~!$'()*+,;:@") << QByteArray("-._~!$'()*+,;:@");
        // One character but two UTF-8 bytes, each escaped by itself.
        QTest::newRow("non-ASCII") << QStringLiteral("é") << QByteArray("%C3%A9");
    }
    void feedbackMailUrl()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, body);
        // Compared as encoded bytes, so a difference in escaping shows up even where both forms
        // would decode to the same text.
        QCOMPARE(SupportView::feedbackMailUrl(text),
                 QByteArray("mailto:support@example.com?subject=Talvo%20Feedback&body=") + body);
    }

    void supportPageActions()
    {
        RecordingOpener opener;
        MemoryPasteboard pasteboard;
        // Something else is on the clipboard at first, so the copy below has to replace it and not
        // add to it.
        pasteboard.current.formats = {{QStringLiteral("text/html"), QByteArray("<b>old</b>")}};
        SupportView page(opener, pasteboard);
        page.show();
        QVERIFY(!page.sendButton()->isEnabled());
        // Blank text, here a space and a tab, does not count as feedback, so the button stays off.
        QTest::keyClicks(page.feedbackEditor(), QStringLiteral(" \t"));
        QVERIFY(!page.sendButton()->isEnabled());
        page.feedbackEditor()->setPlainText(QStringLiteral(" a&b "));
        QVERIFY(page.sendButton()->isEnabled());
        page.sendButton()->click();
        // Sending neither clears the text nor turns the button off, so a second click hands over
        // the same mail again.
        page.sendButton()->click();
        QCOMPARE(opener.urls.size(), 2);
        // The spaces at both ends are in the link as %20: the text is checked for being blank but
        // is not trimmed.
        QCOMPARE(opener.urls.at(0).toEncoded(),
                 QByteArray("mailto:support@example.com?subject=Talvo%20Feedback&body=%20a%26b%20"));
        QCOMPARE(page.feedbackText(), QStringLiteral(" a&b "));

        page.copyButton()->click();
        QCOMPARE(pasteboard.text(), std::optional<QString>(QStringLiteral("support@example.com")));
        QVERIFY(!pasteboard.current.hasFormat(QStringLiteral("text/html")));
        // Still two: copying the address opens nothing.
        QCOMPARE(opener.urls.size(), 2);

        // The card opens the bare address, without the subject and body that the send button adds.
        page.contactCard()->click();
        QCOMPARE(opener.urls.last(), QUrl(QStringLiteral("mailto:support@example.com")));
    }

    // The feedback field can be seen on a light and on a dark page: its outline stands out from the field,
    // also in a dark scheme whose fields are darker than its windows.
    void theFeedbackFieldShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("fieldsDarkerThanWindows");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("dark, fields darker than windows") << true << true;
    }
    void theFeedbackFieldShows()
    {
        QFETCH(bool, dark);
        QFETCH(bool, fieldsDarkerThanWindows);
        QPalette scheme = Screenshots::schemePalette(dark);
        // Overrides the dark scheme so that the field is darker than the page around it: 20, 22,
        // 24 against 32, 35, 38.
        if (fieldsDarkerThanWindows) {
            scheme.setColor(QPalette::Window, QColor(32, 35, 38));
            scheme.setColor(QPalette::Base, QColor(20, 22, 24));
            scheme.setColor(QPalette::Text, QColor(252, 252, 252));
        }
        const QPalette before = QApplication::palette();
        QApplication::setPalette(scheme);
        // The application's palette is shared by all the tests here, so it is put back even when a
        // check fails and leaves early.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        RecordingOpener opener;
        MemoryPasteboard pasteboard;
        SupportView page(opener, pasteboard);
        page.resize(700, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        QPlainTextEdit* editor = page.feedbackEditor();
        const QImage drawn = editor->grab().toImage();
        const int middle = drawn.height() / 2;
        // The middle of the empty field gives its fill, which the outline is measured against.
        const QColor inside = drawn.pixelColor(drawn.width() / 2, middle);
        // A contrast ratio of 1 means two equal colours and is the lowest there is, so a field
        // without an outline ends at 1 and fails.
        double strongest = 1.0;
        // Tries the three outermost columns at the left edge and keeps the best, since the outline
        // need not lie on the very first pixel.
        for (int x = 0; x < 3; ++x)
            strongest = std::max(strongest, DrawnColour::contrast(drawn.pixelColor(x, middle), inside));
        QVERIFY2(strongest >= 1.4, qPrintable(QString::number(strongest)));
        const QString look = !dark                     ? QStringLiteral("light")
                             : fieldsDarkerThanWindows ? QStringLiteral("dark-darker-fields")
                                                       : QStringLiteral("dark");
        QVERIFY(Screenshots::save(&page, QStringLiteral("main_window"),
                                  QStringLiteral("support-feedback-") + look));
    }

    // A mail handed to the desktop may find no mail program: the page says what to expect, and when
    // nothing could be opened, that the address can be copied; the text stays.
    void sendingFeedbackSaysWhatBecameOfIt_data()
    {
        // The first column is what the opener answers, the second how the message has to begin.
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("start");
        QTest::newRow("handed to the desktop") << true << QStringLiteral("Your mail program should open");
        QTest::newRow("no mail program") << false << QStringLiteral("No mail program could be opened.");
    }

    void sendingFeedbackSaysWhatBecameOfIt()
    {
        QFETCH(bool, opens);
        QFETCH(QString, start);
        RecordingOpener opener;
        opener.opens = opens;
        MemoryPasteboard pasteboard;
        SupportView page(opener, pasteboard);
        page.show();
        // Nothing is said before the first send, so the label cannot be mistaken for a result.
        QVERIFY(!page.mailStatusLabel()->isVisible());
        page.feedbackEditor()->setPlainText(QStringLiteral("It works"));
        page.sendButton()->click();
        QVERIFY(page.mailStatusLabel()->isVisible());
        QVERIFY2(page.mailStatusLabel()->text().startsWith(start),
                 qPrintable(page.mailStatusLabel()->text()));
        // Both messages name the address, so the user can write by hand even when a mail program
        // was expected to open.
        QVERIFY(page.mailStatusLabel()->text().contains(SupportView::supportEmail));
        QCOMPARE(page.feedbackText(), QStringLiteral("It works"));
        // A failure reads red; the usual outcome grey, readable still after a switch to dark.
        QCOMPARE(DrawnColour::hasHueOf(page.mailStatusLabel(), Theme::named(Theme::Named::Red)), !opens);
        // Kept to put the application's palette back after the measurements.
        const QPalette light = QApplication::palette();
        QPalette dark = light;
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            dark.setColor(role, QColor(30, 30, 32));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(role, QColor(235, 235, 240));
        QApplication::setPalette(dark);
        // The new palette reaches the label through events, so these have to run before its
        // colours are measured; the second pass takes what the first may have left queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // Both results are taken before the palette is put back and checked only afterwards. A
        // failed check leaves the test at once and would otherwise hand the dark palette to the
        // tests that follow.
        const double readable = DrawnColour::textContrast(page.mailStatusLabel());
        const bool red = DrawnColour::hasHueOf(page.mailStatusLabel(), Theme::named(Theme::Named::Red));
        QApplication::setPalette(light);
        QVERIFY2(readable >= 3, qPrintable(QString::number(readable)));
        // The colour keeps its meaning in the dark scheme: red after a failure and only then.
        QCOMPARE(red, !opens);
    }

    // Pictures for a person to look at (light, dark, minimum size); only with TALVO_SCREENSHOTS set.
    void screenshots()
    {
        if (qEnvironmentVariableIsEmpty("TALVO_SCREENSHOTS"))
            QSKIP("TALVO_SCREENSHOTS not set");
        // Each scheme gets a world and a window of its own, so the second picture does not start
        // from the selection left by the first.
        for (bool dark : {false, true}) {
            ChatWorld world(QStringLiteral("screens"));
            world.setSwitches(true, true);
            world.storeMany(30);
            // Too long for a narrow row, to show how the list draws such a title next to the short
            // ones.
            world.store(QStringLiteral("Trip to Lisbon: what to pack and where to eat near the river"),
                        testDate(18));
            QVERIFY(world.startFolders());
            Window window(world);
            setDark(window.view, dark);
            window.view.show();
            // The sidebar is given the palette directly and is not left to inherit it from the
            // view.
            window.view.sidebar()->setPalette(window.view.palette());
            const QString suffix = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
            shoot(window.view, QStringLiteral("main-chats") + suffix);
            window.view.controller().setSelectedItem(SidebarItem::settings);
            shoot(window.view, QStringLiteral("main-settings") + suffix);
            RecordingOpener opener;
            MemoryPasteboard pasteboard;
            SupportView support(opener, pasteboard);
            setDark(support, dark);
            support.resize(700, 520);
            support.show();
            shoot(support, QStringLiteral("support") + suffix);

            auto provider = std::make_unique<SetPermissions>();
            // One missing permission is enough to bring up the warning that this picture is for.
            provider->accessibility = false;
            PermissionManager permissions(std::move(provider));
            ContentController controller(
                {world.env.defaults, world.env.center, world.env.scheduler, world.folders}, true);
            SettingsListView list(controller, &permissions);
            setDark(list, dark);
            list.resize(240, 260);
            list.show();
            // The permission checks must have run before the picture is taken, or the warning
            // would be missing from it.
            world.env.scheduler.runDue();
            shoot(list, QStringLiteral("settings-list-warning") + suffix);
        }
    }
};

// Makes a main function that builds the QApplication and runs the private slots in order, each fed
// by its _data function where it has one. The generated moc file is included after it because a
// class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindowViews)
#include "tst_main_window_views.moc"
