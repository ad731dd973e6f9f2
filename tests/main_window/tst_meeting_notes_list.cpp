// The meeting-notes list of the main window: newest first, selecting, searching, creating, renaming and
// deleting through the manager.
#include "../chat/ChatTestEnvironment.h"
#include "AnsweringAlerts.h"
#include "DrawnColour.h"
#include "Screenshots.h"
#include "log/Log.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/MeetingNotesListView.h"
#include "main_window/RenameDialog.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "ui/Dates.h"
#include "ui/Notice.h"

#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

// The folder, storage and manager a test works on. Notes are written to the storage as files
// first, and a manager made afterwards reads them, so a test meets its notes the way a started
// program does.
struct World
{
    // No manager is made here, so that a test can put its note files in place before anything
    // reads them. The folder below the root is spelt out again in
    // aFailedDeleteKeepsTheNoteAndSaysSo, which moves it away; the two must stay the same.
    explicit World(const QString& name)
        : env(name)
        , storage(env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
    {}
    // The body of a destructor runs before its members are destroyed, so the storage finishes its
    // work while the manager and the environment are still there.
    ~World() { storage.waitForIdle(); }

    // Writes a note file straight through the storage, past the manager. Creation and update get
    // the same time, so updatedAt alone decides the order a test expects. A failed QVERIFY leaves
    // only this helper and not the calling test, which then runs on without the note.
    void writeNote(const QString& title, const QDateTime& updatedAt, const QString& transcript = {},
                   double meetingDuration = 0)
    {
        MeetingNoteData data;
        data.id = MeetingNoteFile::newId();
        data.title = title;
        data.transcript = transcript;
        data.meetingDuration = meetingDuration;
        data.createdAt = data.updatedAt = updatedAt;
        QVERIFY(storage.writeNoteFile(data, {}));
    }
    // Makes the manager and turns the event loop until its notes are in, for ten seconds at most.
    // An idle manager without notes does not count as loaded, so at least one note has to be
    // written first; with none this returns false.
    bool load()
    {
        manager = std::make_unique<MeetingNoteManager>(MeetingNoteManager::Services{&storage});
        manager->start();
        return QTest::qWaitFor([this] { return !manager->isLoading() && !manager->meetingNotes().isEmpty(); },
                               10000);
    }
    // Goes by the notes the view says it shows, not by the rows of its list. The row that stands
    // in for an empty search result therefore never turns up here.
    QStringList titles(const MeetingNotesListView& view) const
    {
        QStringList result;
        for (const MeetingNotePtr& note : view.shownNotes())
            result << note->title();
        return result;
    }

    // The order of these members matters: the storage is built from the environment's root, and
    // the manager keeps a pointer to the storage. Being destroyed in reverse, the manager goes
    // first and the environment last.
    ChatTestEnvironment env;
    MeetingNoteStorage storage;
    // Null until load() makes it, or until a test that has to watch the loading itself does.
    std::unique_ptr<MeetingNoteManager> manager;
};

} // namespace

// Each test makes a World of its own, writes dated notes into it, puts a MeetingNotesListView on
// the manager and then works the view as a person would. Results are read back from the view, the
// manager and, where it matters, the file. Alerts::setShared and Log::setSink reach beyond one
// test, so a test that uses them has to undo them.
class MeetingNotesListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The notes are written in the order 9, 11, 10, so that neither the order of writing nor its
    // reverse gives the expected 11, 10, 9.
    void listsNewestFirstAndSelectsOnClick()
    {
        World world(QStringLiteral("mnlist-order"));
        world.writeNote(QStringLiteral("Old"), testDate(9));
        world.writeNote(QStringLiteral("New"), testDate(11));
        world.writeNote(QStringLiteral("Middle"), testDate(10));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        QCOMPARE(world.titles(view),
                 (QStringList{QStringLiteral("New"), QStringLiteral("Middle"), QStringLiteral("Old")}));
        QVERIFY(!view.newNoteButton()->accessibleName().isEmpty());

        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Row rectangles depend on the layout, so this one is taken only after the view has its
        // size and is on screen. The third row is the oldest note.
        const QRect third = view.list()->visualItemRect(view.list()->item(2));
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(world.manager->selectedMeetingNote()->title(), QStringLiteral("Old"));
        // The row itself has to know that it is selected, not just the manager. The role is given
        // by its number here, so a change of that number has to be followed in this line.
        QVERIFY(view.list()->item(2)->data(Qt::UserRole + 100).toBool());
    }

    // The selected row is the soft fill. The accent outline marks it only while the keyboard works the list:
    // a click leaves none; reaching the list with Tab, or a key pressed in it after the click, shows it.
    void theFocusOutlineIsForTheKeyboardOnly_data()
    {
        // 0 clicks the second row, 1 tabs into the list from the search field, 2 clicks and then
        // presses a key, and 3 calls ListRowDelegate::giveKeyboard.
        QTest::addColumn<int>("way");
        QTest::addColumn<bool>("outlined");
        QTest::newRow("clicked") << 0 << false;
        QTest::newRow("reached with Tab") << 1 << true;
        QTest::newRow("clicked, then a key") << 2 << true;
        QTest::newRow("given the keyboard by a click in the sidebar") << 3 << true;
    }
    void theFocusOutlineIsForTheKeyboardOnly()
    {
        QFETCH(int, way);
        QFETCH(bool, outlined);
        World world(QStringLiteral("mnlist-focus"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        world.writeNote(QStringLiteral("Retro"), testDate(10));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QListWidget* list = view.list();
        // The second row is Standup, dated 9 against Retro's 10. All four ways end with it
        // selected, so the same piece of the picture can be examined for each.
        const QRect second = list->visualItemRect(list->item(1));
        // Without a click, the selection has to be made through the manager. A click on the row
        // here would put the list in the very state that must show no outline.
        if (way == 1 || way == 3) {
            for (const MeetingNotePtr& note : world.manager->meetingNotes()) {
                if (note->title() == QStringLiteral("Standup"))
                    world.manager->setSelectedMeetingNote(note);
            }
            if (way == 3) {
                ListRowDelegate::giveKeyboard(list);
            } else {
                // The Tab key has to start from another widget, so the search field gets the focus
                // first. The list then receives it through the key itself, with Qt's Tab reason,
                // and not through a plain setFocus().
                view.searchField()->setFocus(Qt::OtherFocusReason);
                QTest::keyClick(view.searchField(), Qt::Key_Tab);
            }
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        }
        // Standup is already the last of the two rows, so Down cannot move the selection. The key
        // changes only whether the outline is due.
        if (way == 2)
            QTest::keyClick(list, Qt::Key_Down);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(world.manager->selectedMeetingNote()->title(), QStringLiteral("Standup"));

        const QColor accent = list->palette().color(QPalette::Highlight);
        // The count below tells the accent by its blueness, which works only if the palette's
        // highlight is clearly blue. With a grey or red highlight the test stops here instead of
        // counting nothing.
        QVERIFY(accent.blue() - accent.red() > 60);
        // Only the second row is grabbed, so accent colour drawn elsewhere in the list is not
        // counted.
        const QImage picture = list->viewport()->grab(second).toImage();
        int bluish = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor colour = picture.pixelColor(x, y);
                // A pixel counts when its blue is more than 25 above its red: red 100 with blue
                // 130 counts, an even grey does not. The limit lies well below the 60 asked of the
                // accent, so pixels in which the outline is blended with the fill count too.
                bluish += colour.blue() - colour.red() > 25 ? 1 : 0;
            }
        }
        QCOMPARE(bluish > 0, outlined);
        // The pictures are taken for one way only, as the other ways would save over the same two
        // names.
        if (way == 3) {
            for (const bool dark : {false, true}) {
                view.setPalette(Screenshots::schemePalette(dark));
                // expandedTo takes the larger width and the larger height separately: a minimum of
                // 280 by 200 gives 280 by 300. The events are processed next so that the new
                // palette and size are in force when the picture is saved.
                view.resize(view.minimumSizeHint().expandedTo(QSize(260, 300)));
                QCoreApplication::processEvents();
                QVERIFY(Screenshots::save(&view, QStringLiteral("main_window"),
                                          dark ? QStringLiteral("meeting-notes-list-keyboard-dark")
                                               : QStringLiteral("meeting-notes-list-keyboard-light")));
            }
        }
    }

    // The search field shows its frame on a light and on a dark page.
    void theSearchFieldsFrameShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSearchFieldsFrameShows()
    {
        QFETCH(bool, dark);
        World world(QStringLiteral("mnlist-search-frame"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.setPalette(Screenshots::schemePalette(dark));
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLineEdit* field = view.searchField();
        const QImage drawn = field->grab().toImage();
        // The middle of the field stands for its fill, against which the frame at the left edge is
        // measured.
        const QColor inside = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        // The three leftmost pixels at half height are tried and the strongest contrast is kept,
        // so the frame may lie up to two pixels in from the edge. A failure prints the contrast
        // that was reached.
        double strongest = 1.0;
        for (int x = 0; x < 3; ++x)
            strongest =
                std::max(strongest, DrawnColour::contrast(drawn.pixelColor(x, drawn.height() / 2), inside));
        QVERIFY2(strongest >= 1.4, qPrintable(QString::number(strongest)));
    }

    // Under the header the column is drawn on the list's background, margins included, as the notes list is.
    void theColumnHasTheListsBackground()
    {
        World world(QStringLiteral("mnlist-background"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QImage picture = view.grab().toImage();
        // Three pixels up and left of the field's corner is outside the field, in the column's
        // margin. A field at (12, 40) gives the point (9, 37).
        const QPoint margin = view.searchField()->mapTo(&view, QPoint(0, 0)) - QPoint(3, 3);
        // If the palette had one colour for both roles, the comparison below would pass on the
        // wrong background as well.
        QVERIFY(view.palette().color(QPalette::Base) != view.palette().color(QPalette::Window));
        // The grabbed image is measured in device pixels and the point in logical ones. At a ratio
        // of 2, the point (9, 37) is looked up at (18, 74).
        QCOMPARE(picture.pixelColor(margin * picture.devicePixelRatio()),
                 view.palette().color(QPalette::Base));
    }

    // A note renamed, edited or stamped moves to the top, and its row shows the new date.
    void aChangedNoteMovesToTheTopWithItsDate_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("renamed") << 0;
        QTest::newRow("edited") << 1;
        QTest::newRow("transcript saved") << 2;
    }
    // Changes the note at the bottom of the list in one of three ways and expects it at the top.
    // The transcript case calls stamp() after setting the text; the other two make a single call.
    void aChangedNoteMovesToTheTopWithItsDate()
    {
        QFETCH(int, change);
        World world(QStringLiteral("mnlist-moves"));
        world.writeNote(QStringLiteral("Old"), testDate(9));
        world.writeNote(QStringLiteral("New"), testDate(11));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        QCOMPARE(world.titles(view), (QStringList{QStringLiteral("New"), QStringLiteral("Old")}));
        // The note is held by pointer, so it can still be recognised in the first place after its
        // title has changed.
        const MeetingNotePtr old = view.shownNotes().last();
        switch (change) {
        case 0:
            old->updateTitle(QStringLiteral("Q3 review"));
            break;
        case 1:
            old->updateContent(QStringLiteral("Decisions"));
            break;
        default:
            old->setTranscript(QStringLiteral("[00:00:01] Hello"));
            old->stamp();
            break;
        }
        QTRY_COMPARE(view.shownNotes().first(), old);
        QCOMPARE(view.list()->item(0)->data(Qt::AccessibleTextRole).toString(), old->title());
        // The expected date comes from the note's own time and not from the clock, so the test
        // holds when midnight passes while it runs. Only the start of the subtitle is compared,
        // because a meeting's length may follow the date.
        const QString today = Dates::medium(old->updatedAt().toLocalTime().date());
        QVERIFY(view.list()->item(0)->data(ListRowDelegate::subtitleRole).toString().startsWith(today));
        QVERIFY(old->updatedAt() > testDate(11));
    }

    // Until the notes are read the column says so, with no list and no search field.
    void saysLoadingUntilTheNotesAreRead()
    {
        World world(QStringLiteral("mnlist-loading"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        // The manager is made by hand because World::load() returns only when the loading is over,
        // and this test needs the column built while it is still under way.
        world.manager = std::make_unique<MeetingNoteManager>(MeetingNoteManager::Services{&world.storage});
        world.manager->start();
        QVERIFY(world.manager->isLoading());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        // Looks for the loading line among the view's labels. isVisibleTo asks whether the label
        // would show with the view, so the answer does not depend on the window being on screen
        // yet.
        const auto loading = [&view] {
            for (const QLabel* label : view.findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Loading meeting notes...") && label->isVisibleTo(&view))
                    return true;
            return false;
        };
        QVERIFY(loading());
        QVERIFY(!view.searchField()->isVisibleTo(&view));
        QVERIFY(!view.list()->isVisibleTo(&view));
        QTRY_VERIFY(!world.manager->isLoading());
        // There is no waiting here: once the manager no longer reports loading, the column must
        // already have exchanged the line for the search field and the list.
        QVERIFY(!loading());
        QVERIFY(view.searchField()->isVisibleTo(&view));
        QCOMPARE(world.titles(view), QStringList{QStringLiteral("Standup")});
    }

    // Shown with no notes and no load under way, the column asks the manager to read them.
    void aColumnShownEmptyAsksForTheNotes()
    {
        World world(QStringLiteral("mnlist-appear"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        world.manager = std::make_unique<MeetingNoteManager>(MeetingNoteManager::Services{&world.storage});
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        // start() is not called, and whatever building the manager and the view may have queued is
        // run through, in the storage and in the event loop. The notes being still empty
        // afterwards shows that only the showing below brings the load.
        world.env.settle();
        world.storage.waitForIdle();
        world.env.settle();
        QVERIFY(world.manager->meetingNotes().isEmpty());
        view.show();
        QTRY_COMPARE(world.titles(view), QStringList{QStringLiteral("Standup")});
    }

    // Shown while the manager writes its welcome note, the column asks for no load of its own and says so;
    // the welcome note is the one note listed.
    void noLoadIsAskedWhileTheWelcomeNoteIsWritten()
    {
        // No note is written, so the manager finds an empty store and sets about its welcome note.
        World world(QStringLiteral("mnlist-appear-welcome"));
        world.manager = std::make_unique<MeetingNoteManager>(MeetingNoteManager::Services{&world.storage});
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        QStringList lines;
        // Guards the lines, which the sink fills and the test reads, so that a line may be logged
        // from another thread.
        QMutex linesMutex;
        // The column comes on screen right after the manager begins its welcome note, before the note's file
        // is written: a call queued then runs before the write's answer, which is queued after it.
        Log::setSink([&](const QString&, const QString& line) {
            const QMutexLocker lock(&linesMutex);
            lines << line;
            // The exact wording of this line is the trigger; reworded, the view would never be
            // shown. The call has to be queued also because the mutex is held here and is not
            // recursive: a line logged from within show() would come back to this sink and lock
            // up.
            if (line == u"Creating default welcome note for first-time user")
                QMetaObject::invokeMethod(
                    &view, [&view] { view.show(); }, Qt::QueuedConnection);
        });
        const auto logged = [&](const QString& line) {
            const QMutexLocker lock(&linesMutex);
            return int(lines.count(line));
        };
        world.manager->loadMeetingNotes();
        QTRY_VERIFY(view.isVisible());
        QTRY_COMPARE(world.titles(view), QStringList{MeetingNoteManager::welcomeTitle});
        // The storage and the event loop are run through before the sink is taken off, so a second
        // load that started late would still be in the counts below.
        world.storage.waitForIdle();
        world.env.settle();
        Log::setSink({});
        // One skipped refresh shows that the column really came on screen during the writing;
        // shown too late, it would leave the other checks passing for nothing. One line about
        // loading 0 notes shows that the empty store was read a single time.
        QCOMPARE(
            logged(QStringLiteral("Skipping refreshMeetingNotes while welcome note creation is in progress")),
            1);
        QCOMPARE(logged(QStringLiteral("Loaded 0 meeting notes from local storage")), 1);
        QCOMPARE(world.manager->meetingNotes().size(), 1);
    }

    // The length is cut to whole minutes: 3900 seconds are 65 minutes, shown as 1h 5m, and 1530
    // seconds are 25.5 minutes, shown as 25m. A length of 0 adds nothing after the date, not even
    // the bullet.
    void theRowShowsTheMeetingsLength_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("over an hour") << 3900.0 << QStringLiteral(" \u2022 1h 5m");
        QTest::newRow("minutes") << 1530.0 << QStringLiteral(" \u2022 25m");
        QTest::newRow("not recorded") << 0.0 << QString();
    }
    void theRowShowsTheMeetingsLength()
    {
        QFETCH(double, seconds);
        QFETCH(QString, shown);
        World world(QStringLiteral("mnlist-duration"));
        world.writeNote(QStringLiteral("Standup"), testDate(9), {}, seconds);
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        // The whole subtitle is compared, so with no length the date must stand alone. The date is
        // converted to local time here as well, since the day of testDate(9) can depend on the
        // time zone.
        QCOMPARE(view.list()->item(0)->data(ListRowDelegate::subtitleRole).toString(),
                 Dates::medium(testDate(9).toLocalTime().date()) + shown);
    }

    // A note being recorded carries the red dot, not a character in its title.
    void aRecordingNoteIsMarkedBesideItsTitle()
    {
        World world(QStringLiteral("mnlist-recording"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        const MeetingNotePtr note = view.shownNotes().first();
        // The role is checked before the recording starts too, so that a role that always reads
        // true would not pass.
        QVERIFY(!view.list()->item(0)->data(ListRowDelegate::recordingRole).toBool());
        note->setIsRecording(true);
        QTRY_VERIFY(view.list()->item(0)->data(ListRowDelegate::recordingRole).toBool());
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("Standup"));
    }

    // One note matches by its title, one by its transcript and one not at all. The matches keep
    // the newest-first order whichever way they matched: Standup, dated 10, comes before Budget
    // review, dated 9.
    void searchesTitlesAndTranscriptsIgnoringCase()
    {
        World world(QStringLiteral("mnlist-search"));
        world.writeNote(QStringLiteral("Budget review"), testDate(9));
        world.writeNote(QStringLiteral("Standup"), testDate(10),
                        QStringLiteral("we talked about the budget"));
        world.writeNote(QStringLiteral("Lunch"), testDate(11));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.searchField()->setText(QStringLiteral("BUDGET"));
        QCOMPARE(world.titles(view),
                 (QStringList{QStringLiteral("Standup"), QStringLiteral("Budget review")}));
        view.searchField()->setText(QStringLiteral("nothing like this"));
        QVERIFY(view.shownNotes().isEmpty());
        // With nothing found the list still has one row, which holds the message and belongs to no
        // note. The number of rows is therefore not the number of notes shown.
        QCOMPARE(view.list()->count(), 1);
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("No meeting notes found"));
    }

    // One note goes through its whole life here, so the steps build on each other: the note made
    // by the button is the one renamed, and the renamed one is deleted. Planning is there to show
    // that the other note is left alone.
    void createsRenamesAndDeletes()
    {
        World world(QStringLiteral("mnlist-edit"));
        world.writeNote(QStringLiteral("Planning"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        view.newNoteButton()->click();
        // The check is repeated until it holds, and value(0) gives an empty string for an empty
        // list where first() would not be allowed.
        QTRY_COMPARE(world.titles(view).value(0), QStringLiteral("New Note"));
        const MeetingNotePtr created = view.shownNotes().first();
        QCOMPARE(world.manager->selectedMeetingNote(), created);

        // F2 renames the current row; the title is taken exactly as typed.
        view.list()->setFocus();
        view.list()->setCurrentRow(0);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(view.renameDialog());
        view.renameDialog()->field()->setText(QString());
        // An empty title cannot be confirmed, so a rename never leaves a note without one through
        // this button.
        QVERIFY(!view.renameDialog()->renameButton()->isEnabled());
        view.renameDialog()->field()->setText(QStringLiteral(" Retro "));
        // Ctrl+Return in the field confirms the dialog. The title keeps its surrounding spaces in
        // the note and in the list.
        QTest::keyClick(view.renameDialog()->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(created->title(), QStringLiteral(" Retro "));
        QCOMPARE(world.titles(view).value(0), QStringLiteral(" Retro "));
        // Saving goes on in the storage after the dialog has closed, so the file is read only once
        // the storage is idle.
        world.storage.waitForIdle();
        const auto stored = world.storage.parseMeetingNoteFile(*world.storage.fileURL(created->id()));
        QVERIFY(stored);
        // Spaces around the title are disregarded in the file, so this check holds whether or not
        // they are stored.
        QCOMPARE(stored->data.title.trimmed(), QStringLiteral("Retro"));

        // Delete removes the current note and its file, once the person says so.
        const QString path = *world.storage.fileURL(created->id());
        view.list()->setFocus();
        view.list()->setCurrentRow(0);
        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        // The answer has not been set to true yet, so this first press must only ask: both notes
        // and the file stay. The question names the note without the spaces around its title.
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Delete \"Retro\"?")});
        QCOMPARE(world.titles(view).size(), 2);
        QVERIFY(QFile::exists(path));
        alerts.answer = true;
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QTRY_COMPARE(world.titles(view), QStringList{QStringLiteral("Planning")});
        world.storage.waitForIdle();
        QTRY_VERIFY(!QFile::exists(path));
    }

    // The Delete key's question and the context menu name a note; the person's choice acts on that note
    // wherever the list has moved it meanwhile. Here a transcribed passage of the meeting being recorded
    // moves that meeting to the top while the question (or the menu) is open.
    void aDeleteActsOnTheNoteItNamed_data()
    {
        QTest::addColumn<bool>("fromTheMenu");
        QTest::newRow("the Delete key's question") << false;
        QTest::newRow("the context menu") << true;
    }
    void aDeleteActsOnTheNoteItNamed()
    {
        QFETCH(bool, fromTheMenu);
        World world(QStringLiteral("mnlist-delete-named"));
        world.writeNote(QStringLiteral("Weekly sync"), testDate(9));
        world.writeNote(QStringLiteral("New Meeting Note"), testDate(10));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(world.titles(view),
                 (QStringList{QStringLiteral("New Meeting Note"), QStringLiteral("Weekly sync")}));
        // The stray note is in row 0 and the recorded one in row 1. Once the passage has arrived
        // they have changed places, so a deletion that remembered row 0 instead of the note would
        // remove the meeting being recorded.
        const MeetingNotePtr stray = view.shownNotes().at(0);
        const MeetingNotePtr recorded = view.shownNotes().at(1);
        const QString strayPath = *world.storage.fileURL(stray->id());
        // Adds the passage and turns the event loop until the list has moved the recorded note up.
        // It is called while the question or the menu is open, so the choice is made on the
        // changed list.
        const auto passageArrives = [&] {
            recorded->addTranscript(QStringLiteral("The next passage."));
            QTRY_COMPARE(view.shownNotes().value(0), recorded);
        };

        AnsweringAlerts alerts;
        alerts.answer = true;
        Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        view.list()->setFocus();
        view.list()->setCurrentRow(0);
        if (fromTheMenu) {
            // Sending the context menu event does not return until the menu has closed, so the
            // steps that work the menu are queued beforehand and run in the menu's own event loop.
            QTimer::singleShot(0, &view, [&] {
                QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
                auto* menu = static_cast<QMenu*>(QApplication::activePopupWidget());
                passageArrives();
                for (QAction* action : menu->actions())
                    if (action->text() == QStringLiteral("Delete"))
                        menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
            });
            const QPoint row = view.list()->visualItemRect(view.list()->item(0)).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, row, view.list()->viewport()->mapToGlobal(row));
            QApplication::sendEvent(view.list()->viewport(), &event);
            // The menu's Delete acts without a further question, since choosing it by name is
            // already the decision.
            QVERIFY(alerts.asked.isEmpty());
        } else {
            // Runs while the question is being asked, before the answer is given.
            alerts.whileAsking = passageArrives;
            QTest::keyClick(view.list(), Qt::Key_Delete);
            QCOMPARE(alerts.asked, QStringList{QStringLiteral("Delete \"New Meeting Note\"?")});
        }
        QTRY_COMPARE(world.titles(view), QStringList{QStringLiteral("Weekly sync")});
        QCOMPARE(view.shownNotes().first(), recorded);
        world.storage.waitForIdle();
        QTRY_VERIFY(!QFile::exists(strayPath));
        // The recorded meeting must survive on disk as well as in the list, so its file is read
        // back.
        const auto stored = world.storage.parseMeetingNoteFile(*world.storage.fileURL(recorded->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.title, QStringLiteral("Weekly sync"));
    }

    // A tray "Settings…" can change the page while the Delete key's question is open: the column goes, and
    // its question with it. Nothing is deleted then, whatever the answer, and nothing is left to crash on.
    void aColumnClosedUnderItsQuestionDeletesNothing_data()
    {
        QTest::addColumn<bool>("messageBox");
        QTest::newRow("answered Delete once the column went") << false;
        QTest::newRow("the message box, closed with its column") << true;
    }
    void aColumnClosedUnderItsQuestionDeletesNothing()
    {
        QFETCH(bool, messageBox);
        World world(QStringLiteral("mnlist-delete-closed"));
        world.writeNote(QStringLiteral("Planning"), testDate(9));
        QVERIFY(world.load());
        const MeetingNotePtr note = world.manager->meetingNotes().value(0);
        // The pointer turns null when the view is deleted. The cleanup guard can then run after
        // the page has changed, as deleting a null pointer does nothing.
        QPointer<MeetingNotesListView> view = new MeetingNotesListView(*world.manager);
        const auto cleanup = qScopeGuard([&] { delete view.data(); });
        view->resize(300, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->list()->setFocus();
        view->list()->setCurrentRow(0);
        // As the main window's loop does with the column it let go when the page changed.
        const auto pageChanges = [&] {
            delete view.data();
        };

        AnsweringAlerts alerts;
        alerts.answer = true;
        alerts.whileAsking = pageChanges;
        if (!messageBox)
            Alerts::setShared(&alerts);
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        // The key press below blocks while the box is open, so the change of page is queued first
        // and runs in the box's event loop.
        if (messageBox)
            QTimer::singleShot(0, [&] {
                QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
                pageChanges();
            });
        // The press alone: the list it went to is gone once it has been handled.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(view->list(), &press);
        QVERIFY(!view);
        QVERIFY(!QApplication::activeModalWidget());
        // Gives a deletion that was merely put off the chance to happen before the note and its
        // file are looked for.
        world.env.settle();
        QCOMPARE(world.manager->meetingNotes(), QList<MeetingNotePtr>{note});
        world.storage.waitForIdle();
        QVERIFY(QFile::exists(*world.storage.fileURL(note->id())));
    }

    // A page can change while a row's menu is open (a sign-out the server asked for, the tray's "Settings…"):
    // the column goes, and its menu with it. Nothing is deleted, and nothing is left to crash on.
    void aColumnClosedUnderItsMenuActsOnNothing()
    {
        World world(QStringLiteral("mnlist-menu-closed"));
        world.writeNote(QStringLiteral("Planning"), testDate(9));
        QVERIFY(world.load());
        const MeetingNotePtr note = world.manager->meetingNotes().value(0);
        QPointer<MeetingNotesListView> view = new MeetingNotesListView(*world.manager);
        const auto cleanup = qScopeGuard([&] { delete view.data(); });
        view->resize(300, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QPoint row = view->list()->visualItemRect(view->list()->item(0)).center();
        // Queued before the menu opens, because the signal below returns only once the menu is
        // gone. The column is deleted from inside the menu's event loop, with the handler that
        // opened it still running.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            delete view.data();
        });
        Q_EMIT view->list()->customContextMenuRequested(row);
        QVERIFY(!view);
        QVERIFY(!QApplication::activePopupWidget());
        world.env.settle();
        QCOMPARE(world.manager->meetingNotes(), QList<MeetingNotePtr>{note});
    }

    // A right click opens the row's menu, not the note: after the menu, the arrow keys go on moving through
    // the list and leave the keyboard there.
    void theArrowKeysAfterARowsMenuOnlyShowTheNotes()
    {
        // Three notes give the middle row a neighbour below it, so that Down has somewhere to go
        // after the menu: from Middle in row 1 to Old in row 2.
        World world(QStringLiteral("mnlist-menu-arrows"));
        world.writeNote(QStringLiteral("Old"), testDate(9));
        world.writeNote(QStringLiteral("Middle"), testDate(10));
        world.writeNote(QStringLiteral("New"), testDate(11));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Counts notes being opened, as distinct from selected. Neither the right press nor the
        // arrow key may add to it, although both move the selection.
        QSignalSpy opened(world.manager.get(), &MeetingNoteManager::meetingNoteOpened);
        view.activateWindow();
        view.list()->setFocus();
        QTRY_VERIFY(view.list()->hasFocus());
        // As the desktop does it: the right press moves the current row, then the menu opens and takes the
        // release.
        const QRect second = view.list()->visualItemRect(view.list()->item(1));
        QTest::mousePress(view.list()->viewport(), Qt::RightButton, {}, second.center());
        // A failed check inside the queued function leaves only that function, so this flag tells
        // the test that the menu really appeared.
        bool menuShown = false;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            menuShown = true;
            QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        });
        Q_EMIT view.list()->customContextMenuRequested(second.center());
        QVERIFY(menuShown);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(world.manager->selectedMeetingNote()->title(), QStringLiteral("Middle"));

        // The menu has held the keyboard meanwhile, so the window and the list get it back before
        // the arrow key is tried.
        view.activateWindow();
        view.list()->setFocus();
        QTRY_VERIFY(view.list()->hasFocus());
        QTest::keyClick(view.list(), Qt::Key_Down);
        QCOMPARE(world.manager->selectedMeetingNote()->title(), QStringLiteral("Old"));
        QCOMPARE(opened.size(), 0);
        QVERIFY(view.list()->hasFocus());
    }

    // A note whose file cannot be removed stays listed where it was, and the list says so once.
    void aFailedDeleteKeepsTheNoteAndSaysSo()
    {
        World world(QStringLiteral("mnlist-delete-fails"));
        world.writeNote(QStringLiteral("Planning"), testDate(9));
        world.writeNote(QStringLiteral("Retro"), testDate(10));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The older note is in the second row, so a return to its old place can be told from being
        // put at the top.
        const MeetingNotePtr older = view.shownNotes().at(1);
        const QString folder = world.env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes");
        // The folder's place is taken away, so the removal cannot find the file.
        world.storage.waitForIdle();
        // The folder is moved aside and a plain file takes its name. The path then exists but
        // cannot hold the note's file, nor can a folder be made there.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QSignalSpy failed(world.manager.get(), &MeetingNoteManager::deleteFailed);

        // Called directly, so no question is asked. The row goes at once, before the storage has
        // tried; the failure then brings the same note back to row 1.
        view.deleteNote(older);
        QCOMPARE(world.titles(view), QStringList{QStringLiteral("Retro")});
        QVERIFY(failed.wait(5000));
        QCOMPARE(world.titles(view), (QStringList{QStringLiteral("Retro"), QStringLiteral("Planning")}));
        QCOMPARE(view.shownNotes().at(1), older);
        QVERIFY(view.message()->isVisible());
        QVERIFY(view.message()->text().startsWith(QStringLiteral("Could not delete meeting note: ")));
        QCOMPARE(failed.size(), 1);

        // With the folder back, the next delete goes through and the message goes.
        QVERIFY(blocker.remove());
        QVERIFY(QDir().rename(folder + QStringLiteral(".moved"), folder));
        view.deleteNote(older);
        // The old message goes as soon as the next deletion is asked for, without waiting for its
        // outcome.
        QVERIFY(!view.message()->isVisible());
        world.storage.waitForIdle();
        QTRY_COMPARE(world.titles(view), QStringList{QStringLiteral("Retro")});
        QCOMPARE(failed.size(), 1);
    }

    // A meeting note's file changed by another program while it was edited here: both versions are kept, and
    // the list says so in the quiet notice the notes and templates use, which the person closes.
    void bothVersionsKeptAreSaidInTheNotice_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void bothVersionsKeptAreSaidInTheNotice()
    {
        QFETCH(bool, dark);
        World world(QStringLiteral("mnlist-kept-both"));
        world.writeNote(QStringLiteral("1:1 with Ben"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        view.setPalette(Screenshots::schemePalette(dark));
        view.resize(300, 560);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const MeetingNotePtr note = world.manager->meetingNotes().first();
        const QString file = *world.storage.fileURL(note->id());
        // The storage has to be idle before the foreign line is added, so that none of the
        // program's own writing gets mixed up with it.
        world.storage.waitForIdle();
        QFile theirs(file);
        QVERIFY(theirs.open(QIODevice::Append));
        theirs.write("- a line of another program\n");
        theirs.close();
        // A note not shown on the page (changed from the list): the list says it. The page says it of the
        // note it shows.
        world.manager->setSelectedMeetingNote(nullptr);
        QSignalSpy told(world.manager.get(), &MeetingNoteManager::keptBothVersions);
        note->updateContent(QStringLiteral("typed here"));
        // The saving passes back and forth between the storage and the event loop, so both are run
        // through in turn, five times at most and no longer than until the signal has come.
        for (int turn = 0; turn < 5 && told.isEmpty(); ++turn) {
            world.storage.waitForIdle();
            world.env.settle();
        }
        QTRY_COMPARE(told.size(), 1);
        QVERIFY(view.notice()->isVisible());
        // The notice shows the text that the signal carries as its second argument, word for word.
        QCOMPARE(view.notice()->text(), told.first().at(1).toString());
        // The line used for a failed deletion stays hidden: keeping both versions is no error and
        // has a place of its own.
        QVERIFY(!view.message()->isVisible());
        QVERIFY(Screenshots::save(&view, QStringLiteral("main_window"),
                                  QStringLiteral("meeting-notes-kept-both-") +
                                      QLatin1String(dark ? "dark" : "light")));
        view.notice()->closeButton()->click();
        QVERIFY(!view.notice()->isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MeetingNotesListTest)
#include "tst_meeting_notes_list.moc"
