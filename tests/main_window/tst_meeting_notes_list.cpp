// The meeting-notes list of the main window: newest first, selecting, searching, creating, renaming and
// deleting through the manager.
#include "../chat/ChatTestEnvironment.h"
#include "main_window/ListRowDelegate.h"
#include "main_window/MeetingNotesListView.h"
#include "main_window/RenameDialog.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "ui/Dates.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

struct World
{
    explicit World(const QString& name)
        : env(name)
        , storage(env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
    {}
    ~World() { storage.waitForIdle(); }

    void writeNote(const QString& title, const QDateTime& updatedAt, const QString& transcript = {})
    {
        MeetingNoteData data;
        data.id = MeetingNoteFile::newId();
        data.title = title;
        data.transcript = transcript;
        data.createdAt = data.updatedAt = updatedAt;
        QVERIFY(storage.writeNoteFile(data, {}));
    }
    bool load()
    {
        manager = std::make_unique<MeetingNoteManager>(MeetingNoteManager::Services{&storage});
        manager->start();
        return QTest::qWaitFor([this] { return !manager->isLoading() && !manager->meetingNotes().isEmpty(); },
                               10000);
    }
    QStringList titles(const MeetingNotesListView& view) const
    {
        QStringList result;
        for (const MeetingNotePtr& note : view.shownNotes())
            result << note->title();
        return result;
    }

    ChatTestEnvironment env;
    MeetingNoteStorage storage;
    std::unique_ptr<MeetingNoteManager> manager;
};

} // namespace

class MeetingNotesListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
        const QRect third = view.list()->visualItemRect(view.list()->item(2));
        QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, {}, third.center());
        QCOMPARE(world.manager->selectedMeetingNote()->title(), QStringLiteral("Old"));
        QVERIFY(view.list()->item(2)->data(Qt::UserRole + 100).toBool());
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
        const QPoint margin = view.searchField()->mapTo(&view, QPoint(0, 0)) - QPoint(3, 3);
        QVERIFY(view.palette().color(QPalette::Base) != view.palette().color(QPalette::Window));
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
    void aChangedNoteMovesToTheTopWithItsDate()
    {
        QFETCH(int, change);
        World world(QStringLiteral("mnlist-moves"));
        world.writeNote(QStringLiteral("Old"), testDate(9));
        world.writeNote(QStringLiteral("New"), testDate(11));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        QCOMPARE(world.titles(view), (QStringList{QStringLiteral("New"), QStringLiteral("Old")}));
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
        const QString today = Dates::medium(old->updatedAt().toLocalTime().date());
        QVERIFY(view.list()->item(0)->data(ListRowDelegate::subtitleRole).toString().startsWith(today));
        QVERIFY(old->updatedAt() > testDate(11));
    }

    // A note being recorded carries the red dot, not a character in its title.
    void aRecordingNoteIsMarkedBesideItsTitle()
    {
        World world(QStringLiteral("mnlist-recording"));
        world.writeNote(QStringLiteral("Standup"), testDate(9));
        QVERIFY(world.load());
        MeetingNotesListView view(*world.manager);
        const MeetingNotePtr note = view.shownNotes().first();
        QVERIFY(!view.list()->item(0)->data(ListRowDelegate::recordingRole).toBool());
        note->setIsRecording(true);
        QTRY_VERIFY(view.list()->item(0)->data(ListRowDelegate::recordingRole).toBool());
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("Standup"));
    }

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
        QCOMPARE(view.list()->count(), 1);
        QCOMPARE(view.list()->item(0)->text(), QStringLiteral("No meeting notes found"));
    }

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
        QTRY_COMPARE(world.titles(view).value(0), QStringLiteral("New Note"));
        const MeetingNotePtr created = view.shownNotes().first();
        QCOMPARE(world.manager->selectedMeetingNote(), created);

        // F2 renames the current row; the title is taken exactly as typed.
        view.list()->setFocus();
        view.list()->setCurrentRow(0);
        QTest::keyClick(view.list(), Qt::Key_F2);
        QVERIFY(view.renameDialog());
        view.renameDialog()->field()->setText(QString());
        QVERIFY(!view.renameDialog()->renameButton()->isEnabled());
        view.renameDialog()->field()->setText(QStringLiteral(" Retro "));
        QTest::keyClick(view.renameDialog()->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(created->title(), QStringLiteral(" Retro "));
        QCOMPARE(world.titles(view).value(0), QStringLiteral(" Retro "));
        world.storage.waitForIdle();
        const auto stored = world.storage.parseMeetingNoteFile(*world.storage.fileURL(created->id()));
        QVERIFY(stored);
        QCOMPARE(stored->data.title.trimmed(), QStringLiteral("Retro"));

        // Delete removes the current note and its file.
        const QString path = *world.storage.fileURL(created->id());
        view.list()->setFocus();
        view.list()->setCurrentRow(0);
        QTest::keyClick(view.list(), Qt::Key_Delete);
        QTRY_COMPARE(world.titles(view), QStringList{QStringLiteral("Planning")});
        world.storage.waitForIdle();
        QTRY_VERIFY(!QFile::exists(path));
    }
};

QTEST_MAIN(MeetingNotesListTest)
#include "tst_meeting_notes_list.moc"
