// The meeting-note page: renaming, recording from the header with the transcript following, the refused
// start, applying a template with the local model, the tabs, and how it looks.
#include "../chat/ChatFakes.h"
#include "../chat/ChatTestEnvironment.h"
#include "DrawnColour.h"
#include "MeetingFakes.h"
#include "Screenshots.h"
#include "app/wiring/AllNotesContextSource.h"
#include "chat/ChatViewModel.h"
#include "chat/Folder.h"
#include "chat/FolderManager.h"
#include "chat/LocalLLMChatService.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/NoteMentionPicker.h"
#include "defaults/DefaultsKeys.h"
#include "main_window/MeetingNotesListView.h"
#include "meetings/MeetingNoteDetailView.h"
#include "meetings/MeetingNoteFile.h"
#include "meetings/MeetingNoteManager.h"
#include "meetings/MeetingNoteStorage.h"
#include "meetings/MeetingNotesContextSource.h"
#include "meetings/MeetingTexts.h"
#include "meetings/MeetingTranscriptTab.h"
#include "meetings/TemplateApplyCoordinator.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "templates/BuiltInTemplates.h"
#include "templates/TemplateListViewModel.h"
#include "templates/TemplateStorage.h"
#include "ui/Icons.h"
#include "ui/Notice.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolButton>
#include <QtTest>
#include <SchemeRows.h>

namespace {

// A complete meeting-note page for one test. Storage and templates are the program's own classes
// over folders below env.root, while the recorder, the panel, the model loader and the inference
// are fakes. A test drives the page's widgets or the manager, calls flush() so that queued work
// ends, and then checks the page, the note in memory and, through stored(), the file on disk.
struct PageWorld
{
    // The paths are built from env.root, so env has to be constructed before storage and
    // templates. llm is handed the addresses of the two model fakes, which stand before it among
    // the members for the same reason.
    explicit PageWorld(const QString& name)
        : env(name)
        , storage(env.root + QStringLiteral("/data/Talvo/LocalMeetingNotes"))
        , templates(env.root + QStringLiteral("/data/Talvo/Templates"))
        , llm(&loader, &inference)
    {
        MeetingNoteManager::Services services;
        services.storage = &storage;
        services.recorder = &recorder;
        services.panel = &panel;
        manager = std::make_unique<MeetingNoteManager>(services);
        // The notes have to be loaded by the time the page is built: many tests ask the page for
        // its note right after construction and expect the welcome note there. So the manager
        // starts and flush() runs out its work first.
        manager->start();
        flush();
        // The two null pointers and the empty braces are the folder manager, a dependency that no
        // test here fills in, and the function that builds the chat panel. Without folders the
        // page finds no chat for a note. theChatToggleOpensTheNotesChatBesideIt builds its own
        // page with folders and a panel.
        page = std::make_unique<MeetingNoteDetailView>(MeetingNoteDetailView::Dependencies{
            *manager, templates, &llm, env.defaults, env.scheduler, nullptr, nullptr, {}, [this] {
                // A listing is a promise that the page waits on and the test answers. It is shared
                // because the listings member has to keep it alive after this function returns,
                // for the case where the answer comes later.
                auto listing = std::make_shared<QPromise<Result<QStringList>>>();
                listing->start();
                listings.append(listing);
                // The listing is already in the list at this point, so serverStarted() answers it
                // too and the future returned below is finished from the start. While
                // serverStarting is set, it stays open until the test calls serverStarted()
                // itself.
                if (!serverStarting)
                    serverStarted();
                return listing->future();
            }});
        page->resize(1100, 720);
    }
    ~PageWorld()
    {
        // The page holds a reference to the manager and the manager a pointer to the storage, so
        // they go in this order. A page that goes may still save an open transcript edit, hence
        // the wait for the storage comes last, before storage and env are destroyed. A test may
        // have reset the page already; a second reset does nothing.
        page.reset();
        manager.reset();
        storage.waitForIdle();
    }
    void flush()
    {
        // Storage work and its handling take turns: a finished write is handled while the
        // environment settles, and that may start another write. One round would miss such a
        // follow-up. Five rounds cover the chains these tests start;
        // bothVersionsKeptAreSaidOnThePage repeats the whole flush when it needs longer.
        for (int i = 0; i < 5; ++i) {
            storage.waitForIdle();
            env.settle();
        }
    }
    // The model server answers: the listings asked for meanwhile get the installed models.
    void serverStarted()
    {
        // The flag goes first, so a listing asked for while the answers are handed out is answered
        // at once.
        serverStarting = false;
        // exchange() empties the member before the first answer. Each promise is thus finished
        // once, and a listing added from within a continuation goes into the fresh list instead of
        // the one being walked.
        for (const auto& listing : std::exchange(listings, {})) {
            listing->addResult(installedModels);
            listing->finish();
        }
    }
    // Reads the note back through the storage's own parser, so a test sees what the next start of
    // the program would load. It waits for queued writes but does not settle the environment; a
    // test that expects a save to follow from events calls flush() first. A file that does not
    // parse gives an empty MeetingNoteData, and a comparison with expected text then fails.
    MeetingNoteData stored(const QString& id)
    {
        storage.waitForIdle();
        const auto note = storage.parseMeetingNoteFile(*storage.fileURL(id));
        return note ? note->data : MeetingNoteData{};
    }

    // The order of the members matters. env comes first because the storages need its root, the
    // fakes come before the objects that point to them, and the manager and page come last so that
    // they would also be destroyed first.
    ChatTestEnvironment env;
    MeetingNoteStorage storage;
    TemplateStorage templates;
    FakeModelLoader loader;
    FakeInference inference;
    LocalLLMChatService llm;
    FakeMeetingRecorder recorder;
    FakeMeetingPanel panel;
    // As the model server lists them: its header word first.
    QStringList installedModels{QStringLiteral("NAME"), QStringLiteral("llama3")};
    // Set by a test that wants Apply pressed before the model server has answered. It holds
    // listings back until serverStarted().
    bool serverStarting = false;
    // Listings the page asked for that have no answer yet.
    QList<std::shared_ptr<QPromise<Result<QStringList>>>> listings;
    std::unique_ptr<MeetingNoteManager> manager;
    std::unique_ptr<MeetingNoteDetailView> page;
};

// One plain note, as the notes store would offer it.
struct OneNote : NoteContextSource
{
    QList<NoteContextItem> noteContextItems() const override
    {
        NoteContextItem item;
        item.id = QStringLiteral("plain");
        item.title = QStringLiteral("Groceries");
        item.content = QStringLiteral("Milk");
        // Older than the notes the manager creates during the run, so in a list sorted newest
        // first this item comes last. The picker test relies on that place.
        item.date = QDateTime(QDate(2020, 1, 1), QTime(9, 0), Qt::UTC);
        return {item};
    }
};

// What a label shows, as a screen reader reads it.
QString shownText(const QLabel* label)
{
    // Going through HTML and back to plain text leaves what a reader sees. "<b>Friday</b>" becomes
    // "Friday", whereas an escaped "&lt;b&gt;" comes out as a visible "<b>", so marks that were
    // shown instead of rendered can be found in the result.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().trimmed();
}

// setColor() without a colour group sets the active, inactive and disabled colours alike, so a
// disabled control in these tests has the same colours as an enabled one. Roles not set here are
// left to be resolved from the palette in use.
QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::Base, QColor(0x1a, 0x1a, 0x1c));
    p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
    p.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::Button, QColor(0x2c, 0x2c, 0x2e));
    p.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xea));
    p.setColor(QPalette::Highlight, QColor(0x0a, 0x84, 0xff));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    return p;
}

} // namespace

// Qt Test runs the private slots one by one, and a slot with a "_data" partner once for each of
// its rows. The tests that need a page build their own PageWorld, so notes and settings do not
// pass from one to the next. The application palette is shared by the whole process, which is why
// the tests that change it set it back.
class MeetingNotePageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Follows a meeting note along the whole way into a chat: from the manager through its context
    // source and the combined source to the picker, and from the picked item to the signal that
    // the composer sends. Transcript and summary have to arrive beside the content, since a chat
    // would otherwise know only the typed notes.
    void theComposersNotePickerListsAndAttachesMeetingNotes()
    {
        PageWorld world(QStringLiteral("meeting-mentions"));
        MeetingNotePtr standup;
        // The new note is delivered through the callback, which may run only after the storage has
        // done its part. The flush gives it that time, and the check for a null pointer guards the
        // calls that follow.
        world.manager->createMeetingNote(QStringLiteral("Standup"), QStringLiteral("Plan"),
                                         [&](MeetingNotePtr note) { standup = note; });
        world.flush();
        QVERIFY(standup);
        standup->setTranscript(QStringLiteral("We ship on Friday."));
        standup->setSummary(QStringLiteral("Ship Friday."));
        world.flush();

        OneNote notes;
        MeetingNotesContextSource meetings(*world.manager);
        // The combined source takes plain pointers to notes and meetings. They are declared before
        // it and so outlive it, and the composer, declared last, goes before them all.
        AllNotesContextSource all({&notes, &meetings});
        ChatUiContext context{world.env.scheduler, world.env.center, world.env.defaults};
        context.notes = &all;
        ChatInputView composer(context, true);
        composer.resize(428, 80);
        composer.show();
        composer.toggleMentionSelector();
        NoteMentionPicker* picker = composer.mentionPicker();
        QVERIFY(picker);
        QStringList titles;
        for (const NoteContextItem& item : picker->filteredNotes())
            titles << item.title;
        // Newest first: the two meeting notes (the new one and the welcome note), then the old plain note.
        QCOMPARE(titles.size(), world.manager->meetingNotes().size() + 1);
        QCOMPARE(titles.first(), QStringLiteral("Standup"));
        QCOMPARE(titles.last(), QStringLiteral("Groceries"));
        if (Screenshots::wanted()) {
            for (bool dark : {false, true}) {
                picker->setPalette(dark ? darkPalette() : QPalette());
                QVERIFY(Screenshots::save(picker, QStringLiteral("meetings"),
                                          dark ? QStringLiteral("mention-picker-dark")
                                               : QStringLiteral("mention-picker-light")));
            }
        }

        // The first entry is "Standup", as compared above, so this attaches the meeting note and
        // not the plain one.
        composer.toggleNote(picker->filteredNotes().first());
        composer.setText(QStringLiteral("What did we decide?"));
        QSignalSpy sent(&composer, &ChatInputView::sendWithContextRequested);
        composer.sendCurrentMessage();
        QCOMPARE(sent.size(), 1);
        // The signal's second argument holds the attached notes, one map for each. The keys read
        // below are what the chat side finds a meeting by, with "type" telling it from a plain
        // note.
        const auto attached = sent.first().at(1).value<QList<QVariantMap>>();
        QCOMPARE(attached.size(), 1);
        const QVariantMap meeting = attached.first();
        QCOMPARE(meeting.value(QStringLiteral("id")).toString(), standup->id());
        QCOMPARE(meeting.value(QStringLiteral("type")).toString(), QStringLiteral("meeting"));
        QCOMPARE(meeting.value(QStringLiteral("content")).toString(), QStringLiteral("Plan"));
        QCOMPARE(meeting.value(QStringLiteral("transcript")).toString(),
                 QStringLiteral("We ship on Friday."));
        QCOMPARE(meeting.value(QStringLiteral("summary")).toString(), QStringLiteral("Ship Friday."));
    }

    void withoutANoteOnlyTheHintShows()
    {
        PageWorld world(QStringLiteral("meeting-page-empty"));
        // The page follows the manager's selection, so the selection is cleared as well as the
        // page's own note. The hint is then checked in a state in which the two agree.
        world.manager->setSelectedMeetingNote(nullptr);
        world.page->setMeetingNote(nullptr);
        world.page->show();
        const auto* hint = world.page->findChild<QLabel*>(QStringLiteral("noMeetingNoteHint"));
        QVERIFY(hint && hint->isVisible());
        QCOMPARE(hint->text(), QStringLiteral("No meeting note selected"));
        QVERIFY(!world.page->titleButton()->isVisible());
        // The page starts with the one Markdown theme and hands it to its editor.
        QCOMPARE(world.page->themeOption(), ThemeOption::docC());
        QCOMPARE(world.page->editor()->theme(), ThemeOption::docC());
    }

    // The short line before the meeting's length is faint against the page in light and dark, also after a
    // switch between them.
    void theLineBeforeTheLengthIsFaint_data() { SchemeRows::add(); }
    // The page is built under one palette and measured under another, as the row says. A line
    // whose colour was worked out once at construction would pass the rows without a switch and
    // fail those with one.
    void theLineBeforeTheLengthIsFaint()
    {
        QFETCH(bool, builtDark);
        QFETCH(bool, shownDark);
        const QPalette light = QApplication::style()->standardPalette();
        QApplication::setPalette(builtDark ? darkPalette() : light);
        PageWorld world(QStringLiteral("meeting-page-length"));
        // The note is made from stored data and not through the manager, so that it can carry a
        // meeting length without a recording. The divider stands before that length.
        MeetingNoteData data;
        data.id = QStringLiteral("held");
        data.title = QStringLiteral("Held meeting");
        data.createdAt = data.updatedAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
        data.meetingDuration = 1800;
        world.page->setMeetingNote(MeetingNote::fromStorage(data, QStringLiteral("held.md"), nullptr));
        world.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        QApplication::setPalette(shownDark ? darkPalette() : light);
        // The new palette reaches the widgets through events. The second round handles what the
        // first one posted, so the line is measured in its final colour.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        auto* line = world.page->findChild<QWidget*>(QStringLiteral("lengthDivider"));
        QVERIFY(line && line->isVisible());
        const double drawn = DrawnColour::lineContrast(line);
        // The palette is set back between measuring and checking: a failed QVERIFY2 returns from
        // the function at once, and the dark palette would otherwise stay for the tests that
        // follow.
        QApplication::setPalette(light);
        // The lower bound keeps the line visible at all, the upper one keeps it faint. A line of
        // 1.05 would be lost in the page and one of 3 would stand out too much.
        QVERIFY2(drawn >= 1.1 && drawn <= 2.0, qPrintable(QString::number(drawn)));
    }

    // Another program changed the shown note's file while it was typed in: the page goes on with the
    // person's version and says so in its quiet notice, in the words notes and templates use.
    void bothVersionsKeptAreSaidOnThePage()
    {
        PageWorld world(QStringLiteral("meeting-page-kept-both"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(note);
        world.flush();
        const QString file = *world.storage.fileURL(note->id());
        QFile theirs(file);
        // The line is added directly to the file, past the storage, so the manager learns of it
        // only when its next save finds a file other than the one it knows.
        QVERIFY(theirs.open(QIODevice::Append));
        theirs.write("- a line of another program\n");
        theirs.close();
        QSignalSpy told(world.manager.get(), &MeetingNoteManager::keptBothVersions);
        note->updateContent(QStringLiteral("typed here"));
        // The signal comes at the end of several steps: the save, the finding that the file
        // differs, and the writing of the new note. The loop flushes until it has come, five times
        // at most, and QTRY_COMPARE then also makes sure that it came once and not twice.
        for (int turn = 0; turn < 5 && told.isEmpty(); ++turn)
            world.flush();
        QTRY_COMPARE(told.size(), 1);
        // The note typed in does not turn into the kept version itself. It names a successor that
        // holds the typed text, and the page has to have moved on to that one, or further typing
        // would go to the old note.
        QCOMPARE(world.page->meetingNote(), note->successor());
        QVERIFY(world.page->notice()->isVisible());
        const QString said = world.page->notice()->text();
        // The manager words the sentence and sends it as the signal's second argument. The page
        // shows it unchanged.
        QCOMPARE(said, told.first().at(1).toString());
        QVERIFY2(said.contains(QStringLiteral("holds the other program's, and what was typed here is the new "
                                              "meeting note")),
                 qPrintable(said));
        // Keeping both versions is a save that worked, so the line for a failed save must stay
        // away.
        QVERIFY(!world.page->saveProblem()->isVisible());
    }

    // Return on an empty field is refused: the field stays open and the note keeps its title. The
    // field is then still empty, so what is typed next is the whole new title. The rename is
    // checked on the button, and in the file after a flush.
    void renamingRefusesAnEmptyTitleAndWritesTheFile()
    {
        PageWorld world(QStringLiteral("meeting-page-title"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(note);
        // The header stands 170 high, and 180 while the title is edited.
        const QWidget* header = world.page->findChild<QWidget*>(QStringLiteral("meetingHeaderColumn"));
        QVERIFY(header);
        // The height is polled, as it may reach its value only after further events. The check
        // before the click makes sure that the later 180 is a change.
        QTRY_COMPARE(header->height(), 170);
        QTest::mouseClick(world.page->titleButton(), Qt::LeftButton);
        QVERIFY(world.page->titleField()->isVisible());
        QTRY_COMPARE(header->height(), 180);
        QCOMPARE(world.page->titleField()->text(), MeetingNoteManager::welcomeTitle);
        world.page->titleField()->clear();
        QTest::keyClick(world.page->titleField(), Qt::Key_Return);
        QVERIFY(world.page->titleField()->isVisible());
        QCOMPARE(note->title(), MeetingNoteManager::welcomeTitle);
        QTest::keyClicks(world.page->titleField(), QStringLiteral("Weekly sync"));
        QTest::keyClick(world.page->titleField(), Qt::Key_Return);
        QVERIFY(!world.page->titleField()->isVisible());
        QCOMPARE(world.page->titleButton()->text(), QStringLiteral("Weekly sync"));
        QTRY_COMPARE(header->height(), 170);
        world.flush();
        QCOMPARE(world.stored(note->id()).title, QStringLiteral("Weekly sync"));
    }

    // The title field commits when the focus leaves it for another part of the page; an unchanged title
    // closes the field without writing the file. A menu opened over the field (its context menu) takes the
    // focus only for a moment: the field stays open with what was typed.
    void theTitleCommitsWhenTheFocusLeaves_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("toMenu");
        QTest::newRow("changed") << "Weekly sync" << false;
        QTest::newRow("unchanged") << "" << false;
        QTest::newRow("a menu over the field") << "Weekly sync" << true;
    }
    void theTitleCommitsWhenTheFocusLeaves()
    {
        QFETCH(QString, typed);
        QFETCH(bool, toMenu);
        PageWorld world(QStringLiteral("meeting-page-title-focus"));
        world.page->show();
        world.page->activateWindow();
        // Only an active window gives its widgets the keyboard focus. Without this wait the field
        // might never have the focus, and nothing could be seen of its leaving.
        QVERIFY(QTest::qWaitForWindowActive(world.page.get()));
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(note);
        // The welcome note may still be on its way to the disk. The flush lets that write end, so
        // the bytes and the time taken here are those of a file at rest.
        world.flush();
        QFile file(*world.storage.fileURL(note->id()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        const QDateTime updated = note->updatedAt();
        QSignalSpy saves(note.get(), &MeetingNote::saved);

        QTest::mouseClick(world.page->titleButton(), Qt::LeftButton);
        QLineEdit* field = world.page->titleField();
        QVERIFY(field->isVisible());
        QTRY_VERIFY(field->hasFocus());
        if (!typed.isEmpty()) {
            field->selectAll();
            QTest::keyClicks(field, typed);
        }
        // In the "unchanged" row nothing is typed, so the title expected afterwards is the one the
        // field opened with.
        const QString title = typed.isEmpty() ? MeetingNoteManager::welcomeTitle : typed;
        if (toMenu) {
            // A popup takes the focus from the field just as another widget would, and the page
            // must tell the two apart. The menu is shown and closed without choosing anything; the
            // field has to have the focus again, with its text, while the note still has the old
            // title.
            QMenu menu(field);
            menu.addAction(QStringLiteral("Paste"));
            menu.popup(field->mapToGlobal(QPoint(0, field->height())));
            QTRY_VERIFY(menu.isVisible());
            QVERIFY(field->isVisible());
            menu.close();
            QTRY_VERIFY(field->hasFocus());
            QVERIFY(field->isVisible());
            QCOMPARE(field->text(), title);
            QCOMPARE(note->title(), MeetingNoteManager::welcomeTitle);
            // Return commits in this row, so that the checks below hold for the three rows alike.
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            world.page->editor()->setFocus();
            QTRY_VERIFY(!field->hasFocus());
        }
        QVERIFY(!field->isVisible());
        QVERIFY(world.page->titleButton()->isVisible());
        QCOMPARE(note->title(), title);
        world.flush();
        QCOMPARE(world.stored(note->id()).title, title);
        // An unchanged title must leave no trace: no save is reported, the time of the last change
        // stays, and the file is the same byte for byte. A save with the same title would give the
        // note a new time and move it in lists sorted by date.
        if (typed.isEmpty()) {
            QCOMPARE(saves.size(), 0);
            QCOMPARE(note->updatedAt(), updated);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), before);
        }
    }

    // A title too long for one line of the header goes on to further lines, and is shortened with "…" only
    // past the third; the tooltip holds it whole. A version kept beside another program's, named
    // "<title> (edited in Talvo) <date time>", shows whole, its time included, in a narrow column too.
    void aLongTitleTakesFurtherLines()
    {
        PageWorld world(QStringLiteral("meeting-page-long-title"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(note);
        const QString title = QStringLiteral("Weekly product review with the whole team");
        note->updateTitle(title);
        // The tooltip holds the unshortened title, so waiting for it tells that the button has
        // taken the new title over before its text is read.
        QTRY_COMPARE(world.page->titleButton()->toolTip(), title);
        QString shown = world.page->titleButton()->text();
        // One line break means two lines. The break stands where a space was, so putting a space
        // back in its place must give the exact title, with no letter lost and none added.
        QVERIFY2(shown.count(u'\n') == 1, qPrintable(shown));
        QCOMPARE(shown.replace(u'\n', u' '), title);

        const QString longer =
            title + QStringLiteral(", the partners, the board and everyone else who came along, and "
                                   "then some more people who heard of it late and came in the end");
        note->updateTitle(longer);
        QTRY_COMPARE(world.page->titleButton()->toolTip(), longer);
        shown = world.page->titleButton()->text();
        // Two breaks are three lines, the most the header allows, and the "…" tells that more
        // follows. With that sign cut off and the breaks turned into spaces, the rest has to be
        // the beginning of the title.
        QVERIFY2(shown.count(u'\n') == 2 && shown.endsWith(QStringLiteral("…")), qPrintable(shown));
        QVERIFY(longer.startsWith(shown.chopped(1).replace(u'\n', u' ')));

        const QString kept = QStringLiteral("1:1 with Ben (edited in Talvo) 2026-12-17 02:45");
        note->updateTitle(kept);
        // A column this narrow forces more breaks. The comparison below would fail on a "…", so it
        // also proves that the time at the end is still shown.
        world.page->resize(480, 600);
        QTRY_COMPARE(world.page->titleButton()->toolTip(), kept);
        QTRY_COMPARE(world.page->titleButton()->text().replace(u'\n', u' '), kept);
    }

    // The fake recorder starts and stops within the click, so button, badge and panel can be
    // checked right after it. Passages are handed to the manager as a transcriber would do it and
    // must reach the transcript view while the recording runs.
    void recordingFollowsTheTranscriptAndStopShowsTheSummary()
    {
        PageWorld world(QStringLiteral("meeting-page-record"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QCOMPARE(world.page->recordingButton()->text(), QStringLiteral("Start Recording"));
        world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
        QVERIFY(world.page->transcriptTab()->placeholder()->isVisible());

        world.page->recordingButton()->click();
        QVERIFY(note->isRecording());
        QCOMPARE(world.page->recordingButton()->text(), QStringLiteral("Stop Recording"));
        QVERIFY(world.page->recordingBadge()->isVisible());
        QVERIFY(world.panel.visible);
        // Passages are joined by an empty line: "Hello team" followed by "Next topic" reads "Hello
        // team\n\nNext topic", in the view as well as in the file.
        world.manager->handleTranscriptionResult(QStringLiteral("Hello team"), {});
        world.manager->handleTranscriptionResult(QStringLiteral("Next topic"), {});
        QVERIFY(world.page->transcriptTab()->view()->isVisible());
        QCOMPARE(world.page->transcriptTab()->view()->toPlainText(),
                 QStringLiteral("Hello team\n\nNext topic"));

        world.page->recordingButton()->click();
        QVERIFY(!note->isRecording());
        QVERIFY(!world.page->recordingBadge()->isVisible());
        // The tabs stand in the order notes, transcript, summary, so index 2 is the summary. The
        // next line checks this, and other tests rely on the same numbers.
        world.page->tabBar()->setCurrentIndex(2);
        QCOMPARE(world.page->selectedTab(), MeetingNoteDetailView::MeetingTab::summary);
        // Nothing made a summary: the tab says how one is made.
        QVERIFY(!world.page->summaryText()->isVisible());
        auto* placeholder = world.page->findChild<QLabel*>(QStringLiteral("summaryPlaceholder"));
        QVERIFY(placeholder && placeholder->isVisible());
        QVERIFY(placeholder->text().contains(QStringLiteral("press Apply")));
        world.flush();
        // Stopping must not write a text in place of a summary. The transcript, in contrast, has
        // to be in the file.
        QVERIFY(world.stored(note->id()).summary.isEmpty());
        QCOMPARE(world.stored(note->id()).transcript, QStringLiteral("Hello team\n\nNext topic"));
    }

    // Earlier versions wrote a sentence promising a summary in place of one: wherever the summary is read
    // (the Summary tab, a chat given the note, the list's search) it reads as no summary, while the file
    // keeps it as it is.
    void theOldPromiseOfASummaryReadsAsNone_data()
    {
        QTest::addColumn<QString>("summary");
        QTest::addColumn<bool>("isSummary");
        QTest::newRow("written at every stop")
            << "Meeting summary will be generated here using an LLM." << false;
        QTest::newRow("written before any recording")
            << "No summary available yet. Once you've recorded a meeting, a summary will be generated."
            << false;
        // This row holds the words of the old promise inside a real sentence. Taking those words
        // alone as the sign of a promise would hide a summary that somebody needs.
        QTest::newRow("a summary of the meeting")
            << "Ship on Friday; a summary will be generated weekly." << true;
    }
    // Sets the summary once and then reads it in the places that use it: the tab, the text sent to
    // a chat and the list's search. The three must agree on whether there is a summary.
    void theOldPromiseOfASummaryReadsAsNone()
    {
        QFETCH(QString, summary);
        QFETCH(bool, isSummary);
        PageWorld world(QStringLiteral("meeting-page-old-summary"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        note->setSummary(summary);
        note->save();
        world.flush();
        world.page->tabBar()->setCurrentIndex(2);
        QCOMPARE(world.page->summaryText()->isVisible(), isSummary);
        QCOMPARE(world.page->findChild<QLabel*>(QStringLiteral("summaryPlaceholder"))->isVisible(),
                 !isSummary);

        // This is the way a note takes into a chat: context item, dictionary, text. The heading
        // must be missing together with the summary, or the model would be told of a summary with
        // nothing below it.
        const QString sent =
            ChatViewModel::notesContextText({meetingNoteContextItem(*note).contextDictionary()});
        QCOMPARE(sent.contains(QStringLiteral("MEETING SUMMARY")), isSummary);
        // The searched words occur in the summary of each row, so a miss can only mean that the
        // summary was left out of the search.
        QCOMPARE(MeetingNotesListView::matchesSearch(*note, QStringLiteral("summary will be generated")),
                 isSummary);
        world.flush();
        QCOMPARE(world.stored(note->id()).summary, summary);
    }

    // A model writes the summary in Markdown: it is shown as headings, lists and tables, never as marks.
    void theSummaryIsShownRendered()
    {
        PageWorld world(QStringLiteral("meeting-page-summary"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        note->setSummary(
            QStringLiteral("## Decisions\n\n- Ship on **Friday**\n\n| Owner | Task |\n|---|---|\n| Ada "
                           "| Report |\n\n<b>raw</b> html"));
        world.page->tabBar()->setCurrentIndex(2);
        QVERIFY(world.page->summaryText()->isVisible());
        const QString shown = shownText(world.page->summaryText());
        // "Ship on Friday" as one phrase shows that the bold marks around the last word are gone
        // and the word is still there. "html" stands for the text behind a raw tag, which must
        // survive.
        for (const QString& word : {QStringLiteral("Decisions"), QStringLiteral("Ship on Friday"),
                                    QStringLiteral("Owner"), QStringLiteral("Ada"), QStringLiteral("html")})
            QVERIFY2(shown.contains(word), qPrintable(shown));
        // These would be seen if the Markdown, or a tag that the model wrote, were shown as plain
        // text. They are looked for in the text as read, not in the label's own markup, which may
        // well contain tags.
        for (const QString& mark :
             {QStringLiteral("##"), QStringLiteral("**"), QStringLiteral("|---"), QStringLiteral("<b>")})
            QVERIFY2(!shown.contains(mark), qPrintable(shown));
    }

    // A start shows the notes tab: the transcript and the summary are built when first shown, with what the
    // shown note holds by then, and nothing on the notes tab moves when they come.
    void theOtherTabsAreBuiltWhenFirstShown_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("anotherNote");
        QTest::newRow("transcript") << int(MeetingNoteDetailView::MeetingTab::transcript) << false;
        QTest::newRow("transcript, another note shown first")
            << int(MeetingNoteDetailView::MeetingTab::transcript) << true;
        QTest::newRow("summary") << int(MeetingNoteDetailView::MeetingTab::summary) << false;
        QTest::newRow("summary, another note shown first")
            << int(MeetingNoteDetailView::MeetingTab::summary) << true;
    }
    void theOtherTabsAreBuiltWhenFirstShown()
    {
        QFETCH(int, tab);
        QFETCH(bool, anotherNote);
        PageWorld world(QStringLiteral("meeting-page-later-tabs"));
        world.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        // The page's transcriptTab() hands out a tab even before it has been selected, as other
        // tests use it, so asking it here could build what must not be there yet. findChild() only
        // looks.
        QVERIFY(!world.page->findChild<MeetingTranscriptTab*>());
        QVERIFY(!world.page->findChild<QLabel*>(QStringLiteral("summaryText")));
        MeetingNotePtr note = world.page->meetingNote();
        if (anotherNote) {
            world.manager->createMeetingNote(QStringLiteral("Later"), {},
                                             [&](const MeetingNotePtr& n) { note = n; });
            world.flush();
            // The other note is chosen while the tabs do not exist. A tab built later must take
            // the note shown by then and not the one the page started with.
            world.manager->setSelectedMeetingNote(note);
        }
        QVERIFY(note);
        QCOMPARE(world.page->meetingNote(), note);
        // Nothing on the page listens for a transcript or a summary yet, so these changes are not
        // passed on. The tab has to read them from the note when it is built.
        note->setTranscript(QStringLiteral("Hello team"));
        note->setSummary(QStringLiteral("## Decisions\n\n- Ship on **Friday**"));
        const QWidget* editor = world.page->editor();
        // The editor's place is taken in the page's coordinates, so that a move of one of its
        // parents would be noticed too.
        const QRect editorPlace(editor->mapTo(world.page.get(), QPoint()), editor->size());

        world.page->tabBar()->setCurrentIndex(tab);
        if (tab == int(MeetingNoteDetailView::MeetingTab::transcript)) {
            auto* shown = world.page->findChild<MeetingTranscriptTab*>();
            QVERIFY(shown && shown->isVisible());
            QVERIFY(shown->view()->isVisible());
            QCOMPARE(shown->view()->toPlainText(), QStringLiteral("Hello team"));
            QVERIFY(shown->editButton()->isEnabled());
        } else {
            auto* shown = world.page->findChild<QLabel*>(QStringLiteral("summaryText"));
            QVERIFY(shown && shown->isVisible());
            QVERIFY(shownText(shown).contains(QStringLiteral("Ship on Friday")));
        }
        world.page->tabBar()->setCurrentIndex(int(MeetingNoteDetailView::MeetingTab::notes));
        // Layout requests are posted and not carried out at once. They are delivered here so that
        // a shift caused by the new tab would show in the comparison.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(QRect(editor->mapTo(world.page.get(), QPoint()), editor->size()), editorPlace);
    }

    void aRefusedStartIsShownOnThePage()
    {
        PageWorld world(QStringLiteral("meeting-page-refused"));
        world.page->show();
        // The fake recorder refuses the start with this text. The page shows the recorder's words
        // as they are, and the button goes on offering a start because nothing records.
        world.recorder.refusal = QStringLiteral("Sign in to record a meeting.");
        world.page->recordingButton()->click();
        QVERIFY(world.page->recordingProblem()->isVisible());
        QCOMPARE(world.page->recordingProblem()->text(), QStringLiteral("Sign in to record a meeting."));
        QCOMPARE(world.page->recordingButton()->text(), QStringLiteral("Start Recording"));
        QVERIFY(!world.page->recordingBadge()->isVisible());
    }

    // The message about a refused start belongs to that attempt: a note made or chosen afterwards does not
    // show it.
    void aRefusedStartsMessageStaysWithThatAttempt_data()
    {
        QTest::addColumn<bool>("newNote");
        QTest::newRow("a new note") << true;
        QTest::newRow("another note chosen") << false;
    }

    void aRefusedStartsMessageStaysWithThatAttempt()
    {
        QFETCH(bool, newNote);
        PageWorld world(QStringLiteral("meeting-page-refused-moves-on"));
        world.page->show();
        const MeetingNotePtr first = world.page->meetingNote();
        MeetingNotePtr other;
        world.manager->createMeetingNote(QStringLiteral("Other"), QString(),
                                         [&other](MeetingNotePtr made) { other = made; });
        QTRY_VERIFY(other);
        // Creating a note may change what is selected, so the first one is chosen again. The
        // refused start then surely belongs to it, and the note shown next is a different one.
        world.manager->setSelectedMeetingNote(first);
        world.recorder.refusal = QStringLiteral("The recording could not start.");
        world.page->recordingButton()->click();
        QVERIFY(world.page->recordingProblem()->isVisible());

        if (newNote) {
            MeetingNotePtr made;
            world.manager->createMeetingNote(QStringLiteral("New Note"), QString(),
                                             [&made](MeetingNotePtr note) { made = note; });
            QTRY_VERIFY(made);
            world.manager->setSelectedMeetingNote(made);
        } else {
            world.manager->setSelectedMeetingNote(other);
        }
        // The problem must be gone from the manager as well as from the label. If the manager kept
        // it, the page could bring it back at its next update.
        QVERIFY(!world.manager->recordingProblem());
        // isHidden() asks whether the label itself was hidden. isVisible() would be false as well
        // if one of its parents were hidden.
        QVERIFY(world.page->recordingProblem()->isHidden());
    }

    // Cancel leaves the note as it was, Save writes the editor's text to the note and its file.
    // The last part leaves an edit open while another note is chosen: the editor closes, the
    // transcript tab stays selected, and the other note stays empty.
    void transcriptEditsSaveOrCancel()
    {
        PageWorld world(QStringLiteral("meeting-page-transcript"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        MeetingTranscriptTab* tab = world.page->transcriptTab();
        world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
        tab->editButton()->click();
        tab->editor()->setPlainText(QStringLiteral("typed"));
        tab->cancelButton()->click();
        QCOMPARE(note->transcript(), QString());
        tab->editButton()->click();
        tab->editor()->setPlainText(QStringLiteral("fixed words"));
        tab->saveButton()->click();
        QCOMPARE(note->transcript(), QStringLiteral("fixed words"));
        world.flush();
        QCOMPARE(world.stored(note->id()).transcript, QStringLiteral("fixed words"));

        // An editor left open does not carry one note's text into another.
        tab->editButton()->click();
        tab->editor()->setPlainText(QStringLiteral("not for the other note"));
        MeetingNotePtr other;
        world.manager->createMeetingNote(QStringLiteral("Other"), {},
                                         [&](const MeetingNotePtr& n) { other = n; });
        world.flush();
        world.manager->setSelectedMeetingNote(other);
        QVERIFY(!tab->isEditing());
        QCOMPARE(world.page->selectedTab(), MeetingNoteDetailView::MeetingTab::transcript);
        QCOMPARE(other->transcript(), QString());
    }

    // Another note shown while the transcript editor is open, or the page closed (the program quits): what
    // was typed is saved into its own note, with the passages that arrived meanwhile, and the other note gets
    // nothing of it.
    void anOpenTranscriptEditIsSavedIntoItsOwnNote_data()
    {
        QTest::addColumn<bool>("recording");
        // What the page does next: shows another note, none (another section of the window was chosen), or
        // goes (the window goes at quit).
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("saved");
        QTest::newRow("edited") << false << "another"
                                << "fixed words";
        QTest::newRow("a passage arrived meanwhile") << true << "another"
                                                     << "fixed words\n\nsaid meanwhile";
        QTest::newRow("no note shown next") << false << "none"
                                            << "fixed words";
        QTest::newRow("the page goes at quit") << false << "page goes"
                                               << "fixed words";
    }
    // The text typed in the open editor is not in the note yet. Leaving the note in one of the
    // three ways has to save it, in the note and in the file, while the other note stays empty in
    // both places.
    void anOpenTranscriptEditIsSavedIntoItsOwnNote()
    {
        QFETCH(bool, recording);
        QFETCH(QString, next);
        PageWorld world(QStringLiteral("meeting-page-edit-switch"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        MeetingTranscriptTab* tab = world.page->transcriptTab();
        world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
        if (recording)
            world.page->recordingButton()->click();
        tab->editButton()->click();
        tab->editor()->setPlainText(QStringLiteral("fixed words"));
        // The passage comes while the editor is open, so at that time it is in the note but not in
        // the typed text. Saving the editor's text alone would lose it.
        if (recording)
            world.manager->handleTranscriptionResult(QStringLiteral("said meanwhile"),
                                                     QDateTime::currentDateTimeUtc());
        MeetingNotePtr other;
        world.manager->createMeetingNote(QStringLiteral("Other"), {},
                                         [&](const MeetingNotePtr& n) { other = n; });
        world.flush();
        if (next == u"page goes") {
            // The tab belongs to the page and goes with it, so the pointer is not used after this.
            // The note lives on through its shared pointer and can still be checked.
            world.page.reset();
        } else {
            world.manager->setSelectedMeetingNote(next == u"another" ? other : nullptr);
            QVERIFY(!tab->isEditing());
        }
        QTEST(note->transcript(), "saved");
        QCOMPARE(other->transcript(), QString());
        world.flush();
        QTEST(world.stored(note->id()).transcript, "saved");
        QCOMPARE(world.stored(other->id()).transcript, QString());
    }

    // A note deleted while its transcript is edited takes the edit with it: nothing writes its file again.
    void aNoteDeletedDuringATranscriptEditStaysDeleted()
    {
        PageWorld world(QStringLiteral("meeting-page-edit-delete"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        MeetingTranscriptTab* tab = world.page->transcriptTab();
        world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
        tab->editButton()->click();
        tab->editor()->setPlainText(QStringLiteral("fixed words"));
        const QString file = *world.storage.fileURL(note->id());
        QVERIFY(QFile::exists(file));
        world.manager->deleteMeetingNote(note);
        world.flush();
        QVERIFY(!tab->isEditing());
        QVERIFY(!world.page->meetingNote());
        QVERIFY(!QFile::exists(file));
        // The test still holds the deleted note. Its empty transcript shows that the edit was not
        // even put into it, so no later save could carry the edit to the disk.
        QCOMPARE(note->transcript(), QString());
    }

    // A meeting that records goes on while its transcript is edited: Save keeps the passages that arrived
    // meanwhile after the edited text.
    void aTranscriptEditDuringARecordingKeepsWhatArrived_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("edited");
        QTest::addColumn<QStringList>("arrived");
        QTest::addColumn<QString>("saved");
        QTest::newRow("one passage") << "first words"
                                     << "first words, fixed" << QStringList{"said while editing"}
                                     << "first words, fixed\n\nsaid while editing";
        // The edited text replaces what stood there when the editor was opened. While "a" is
        // changed to "A", "b" and "c" arrive; the result is "A" followed by both, in their order,
        // with an empty line before each.
        QTest::newRow("two passages") << "a"
                                      << "A" << QStringList{"b", "c"} << "A\n\nb\n\nc";
        // With nothing left of the edited text, the passage stands alone. There must be no empty
        // lines before it, as joining an empty text and "b" with a separator would give.
        QTest::newRow("edited to nothing") << "a"
                                           << "" << QStringList{"b"} << "b";
        // The recording has no transcript yet when the editor is opened, so what arrives later has
        // no older passage to follow. It still comes after the typed text.
        QTest::newRow("started empty") << ""
                                       << "intro" << QStringList{"b"} << "intro\n\nb";
        QTest::newRow("nothing arrived") << "a"
                                         << "A" << QStringList{} << "A";
    }
    void aTranscriptEditDuringARecordingKeepsWhatArrived()
    {
        QFETCH(QString, before);
        QFETCH(QString, edited);
        QFETCH(QStringList, arrived);
        PageWorld world(QStringLiteral("meeting-page-edit-recording"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        MeetingTranscriptTab* tab = world.page->transcriptTab();
        world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
        world.page->recordingButton()->click();
        QVERIFY(note->isRecording());
        // An empty "before" stands for a recording in which nothing has been said yet, so nothing
        // is sent. An empty passage would be another case.
        if (!before.isEmpty())
            world.manager->handleTranscriptionResult(before, QDateTime::currentDateTimeUtc());
        tab->editButton()->click();
        tab->editor()->setPlainText(edited);
        for (const QString& passage : std::as_const(arrived))
            world.manager->handleTranscriptionResult(passage, QDateTime::currentDateTimeUtc());
        // Ctrl+Return saves; Return alone is a new line in the transcript.
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        tab->editor()->setFocus();
        QTest::keyClick(tab->editor(), Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(!tab->isEditing());
        // The result is compared in the note, in the tab and in the file. The tab matters by
        // itself: it has to show the joined text and not just what the editor held.
        QTEST(note->transcript(), "saved");
        QTEST(tab->transcriptContent(), "saved");
        world.flush();
        QTEST(world.stored(note->id()).transcript, "saved");
    }

    // A note that cannot be written says so on its page in one line, however many saves fail, and the line
    // goes with the next save that works.
    void aFailedSaveIsShownOnce()
    {
        PageWorld world(QStringLiteral("meeting-page-save-fails"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(!world.page->saveProblem()->isVisible());
        const QString folder = world.storage.folder();
        // The folder is moved away and a plain file put in its place. No note can be written below
        // a file, and the folder cannot be created again while the name is taken, so saves fail
        // until both steps are undone.
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".moved")));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        note->updateContent(QStringLiteral("one"));
        note->updateContent(QStringLiteral("two"));
        world.flush();
        QVERIFY(world.page->saveProblem()->isVisible());
        QVERIFY(
            world.page->saveProblem()->text().startsWith(QStringLiteral("This note could not be saved: ")));
        // Two changes were made while the folder was gone. The label must be used again for a
        // further failure and not be added a second time.
        QCOMPARE(world.page->findChildren<QLabel*>(QStringLiteral("saveProblem")).size(), 1);
        if (Screenshots::wanted()) {
            for (bool dark : {false, true}) {
                world.page->setPalette(dark ? darkPalette() : QPalette());
                QVERIFY(Screenshots::save(world.page.get(), QStringLiteral("meetings"),
                                          dark ? QStringLiteral("meeting-save-problem-dark")
                                               : QStringLiteral("meeting-save-problem-light")));
            }
            world.page->setPalette(QPalette());
        }

        // The blocking file has to go first, since the folder cannot take its name back while the
        // file has it. The change after that leads to a save that works and clears the line.
        QVERIFY(blocker.remove());
        QVERIFY(QDir().rename(folder + QStringLiteral(".moved"), folder));
        note->updateContent(QStringLiteral("three"));
        world.flush();
        QVERIFY(!world.page->saveProblem()->isVisible());
        QCOMPARE(world.stored(note->id()).content, QStringLiteral("three"));
    }

    // The toolbar toggle opens and closes the chat column beside the note; while the column changes to
    // another note's chat its panel cannot be used.
    // A meeting note without a chat: its chat column holds a placeholder 300 wide in the panel's place.
    void theChatColumnHoldsAPlaceholderWhileThereIsNoChat()
    {
        PageWorld world(QStringLiteral("meeting-page-chat-placeholder"));
        world.page->show();
        // The page from PageWorld has no folder manager and so no place to find a chat in. That
        // makes this the case of a note without one.
        QVERIFY(!world.page->chatViewModel().chat());
        world.page->chatToggle()->click();
        QTRY_VERIFY(world.page->chatPanelArea()->isVisible());
        auto* placeholder =
            world.page->chatPanelArea()->findChild<QWidget*>(QStringLiteral("chatPlaceholder"));
        QVERIFY(placeholder && placeholder->isVisible());
        QTRY_COMPARE(placeholder->width(), 300);
        // The placeholder takes up room and says nothing. A visible label in the column would be a
        // leftover text, and the message prints it.
        for (const QLabel* label : world.page->chatPanelArea()->findChildren<QLabel*>())
            QVERIFY2(!label->isVisible(), qPrintable(label->text()));
    }

    // Two notes with a chat each are shown one after the other on a page that has folders and a
    // panel. The delays run on the test's scheduler, so the states before, during and after a
    // change can be checked without waiting.
    void theChatToggleOpensTheNotesChatBesideIt()
    {
        PageWorld world(QStringLiteral("meeting-page-chat"));
        FolderManager folders;
        MeetingNotePtr other;
        world.manager->createMeetingNote(QStringLiteral("Other"), {},
                                         [&](const MeetingNotePtr& n) { other = n; });
        world.flush();
        QVERIFY(other);
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(note && note != other);
        QHash<QString, ChatPtr> chats;
        for (const MeetingNotePtr& each : {note, other}) {
            // The chat's name holds the title and id of its note. Nothing else given here ties the
            // two together, so this wording has to stay the one the page looks for.
            chats.insert(each->id(),
                         Chat::create(QStringLiteral("Chat: %1 (%2)").arg(each->title(), each->id()),
                                      QStringLiteral("model"), {}, world.env.scheduler.now()));
            folders.allFolder()->insertChatAtFront(chats.value(each->id()));
        }
        QWidget* built = nullptr;
        // The old page goes before the new one is built, so that there are not two pages at work
        // on the same manager and notes.
        world.page.reset();
        world.page = std::make_unique<MeetingNoteDetailView>(MeetingNoteDetailView::Dependencies{
            *world.manager, world.templates, &world.llm, world.env.defaults, world.env.scheduler, &folders,
            nullptr, [&](NoteChatViewModel&, QWidget* parent) {
                // The parent given here owns the label, so the test only keeps a pointer to watch
                // it. That pointer is valid as long as the page lives.
                built = new QLabel(QStringLiteral("panel"), parent);
                return built;
            }});
        world.page->resize(1300, 720);
        world.page->show();
        world.page->setMeetingNote(note);
        QCOMPARE(world.page->chatViewModel().chat(), chats.value(note->id()));
        QVERIFY(!world.page->chatPanelArea()->isVisible());
        // The column does not open in the same moment as the note is shown, as the check above
        // proves. Advancing the scheduler by 0.3 runs the delayed opening; the widget's own
        // showing may still need events, hence QTRY_VERIFY.
        world.env.scheduler.advance(0.3);
        QTRY_VERIFY(world.page->chatPanelArea()->isVisible());
        QVERIFY(built && built->isVisible() && built->isEnabled());
        QVERIFY(world.page->chatToggle()->isChecked());
        QCOMPARE(world.page->chatToggle()->toolTip(), QStringLiteral("Hide chat panel"));

        world.page->setMeetingNote(other);
        // The other note's chat is set at once, but the panel stays disabled until the transition
        // ends, so that a message typed in between cannot go to the wrong chat. Advancing by 0.2
        // is enough to end it, and the column stays open throughout.
        QVERIFY(world.page->chatViewModel().isTransitioning());
        QCOMPARE(world.page->chatViewModel().chat(), chats.value(other->id()));
        QVERIFY(!built->isEnabled());
        world.env.scheduler.advance(0.2);
        QVERIFY(!world.page->chatViewModel().isTransitioning());
        QVERIFY(built->isEnabled());
        QVERIFY(world.page->chatPanelArea()->isVisible());

        world.page->chatToggle()->click();
        QVERIFY(!world.page->chatToggle()->isChecked());
        QCOMPARE(world.page->chatToggle()->toolTip(), QStringLiteral("Show chat panel"));
        QTRY_VERIFY(!world.page->chatPanelArea()->isVisible());
        world.page->chatToggle()->click();
        QCOMPARE(world.page->chatToggle()->toolTip(), QStringLiteral("Hide chat panel"));
        QTRY_VERIFY(world.page->chatPanelArea()->isVisible());
        // folders is declared after world and is therefore destroyed before it. The page points to
        // it, so the page has to go first, here.
        world.page.reset();
    }

    // Undo in a note just opened brings back nothing of the note shown before, even when both are empty.
    void undoInAnotherNoteBringsNothingOfTheLast()
    {
        PageWorld world(QStringLiteral("meeting-page-undo"));
        world.page->show();
        MeetingNotePtr first;
        MeetingNotePtr second;
        world.manager->createMeetingNote(QStringLiteral("First"), {},
                                         [&](const MeetingNotePtr& n) { first = n; });
        world.manager->createMeetingNote(QStringLiteral("Second"), {},
                                         [&](const MeetingNotePtr& n) { second = n; });
        world.flush();
        QVERIFY(first && second);
        world.manager->setSelectedMeetingNote(first);
        QCOMPARE(world.page->meetingNote(), first);
        // Typing and deleting leaves the note empty again but fills the undo history with "draft".
        // The second note is empty too, so the text in the editor does not change on the switch,
        // and the history has to be cleared all the same.
        QTest::keyClicks(world.page->editor(), QStringLiteral("draft"));
        world.page->editor()->selectAll();
        QTest::keyClick(world.page->editor(), Qt::Key_Delete);
        world.manager->setSelectedMeetingNote(second);
        QCOMPARE(world.page->meetingNote(), second);
        // If the history were still there, this would put "draft" into the second note, and the
        // flush would write it to that note's file.
        QTest::keyClick(world.page->editor(), Qt::Key_Z, Qt::ControlModifier);
        world.flush();
        QCOMPARE(world.page->editor()->markdown(), QString());
        QCOMPARE(second->content(), QString());
        QCOMPARE(world.stored(second->id()).content, QString());
    }

    // Another program changes the file of the note shown while the person types: the page goes on with the
    // person's version, kept beside that file, in the same editor, so undo still takes back what was typed.
    void typingOnAFileChangedElsewhereKeepsTheUndo()
    {
        PageWorld world(QStringLiteral("meeting-page-kept-beside"));
        world.page->show();
        MeetingNotePtr note;
        world.manager->createMeetingNote(QStringLiteral("Plan"), QStringLiteral("bread"),
                                         [&](const MeetingNotePtr& n) { note = n; });
        world.flush();
        QVERIFY(note);
        world.manager->setSelectedMeetingNote(note);
        QCOMPARE(world.page->meetingNote(), note);
        const QString path = *world.storage.fileURL(note->id());
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write("- cheese\n");
        file.close();
        // Reads the file as the other program left it, with its line at the end. The comparison
        // further down shows that the page's save did not touch it.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray theirs = file.readAll();
        file.close();

        world.page->editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(world.page->editor(), QStringLiteral(" and jam"));
        world.flush();
        const MeetingNotePtr mine = note->successor();
        QVERIFY(mine);
        QCOMPARE(world.page->meetingNote(), mine);
        // The editor holds the typed version, "bread" with " and jam" added, and nothing of the
        // other program's "- cheese" line.
        QCOMPARE(world.page->editor()->markdown(), QStringLiteral("bread and jam"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), theirs);
        file.close();
        QVERIFY(world.page->editor()->document()->isUndoAvailable());
        QTest::keyClick(world.page->editor(), Qt::Key_Z, Qt::ControlModifier);
        world.flush();
        // How much of the typing one undo takes back is left open: it may be a part or the whole.
        // What is required is that something changes and that the file of the new note follows the
        // editor.
        QVERIFY(world.page->editor()->markdown() != QStringLiteral("bread and jam"));
        QCOMPARE(world.stored(mine->id()).content, world.page->editor()->markdown());
    }

    // A meeting note whose file is not UTF-8 text is shown with a notice and nothing on the page changes it.
    void aDamagedNoteIsShownReadOnly()
    {
        PageWorld world(QStringLiteral("meeting-page-damaged"));
        world.page->show();
        const QString id = MeetingNoteFile::newId();
        QFile file(*world.storage.fileURL(id));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The two bytes are letters in Latin-1 and invalid in UTF-8 here: 0xE9 and 0xEF each
        // announce a sequence of three bytes, but a line end and a "v" follow in place of the
        // continuation bytes.
        file.write("---\nid: " + id.toLatin1() + "\ntitle: Caf\xe9\n---\n\nna\xefve notes");
        file.close();
        world.manager->loadMeetingNotes();
        world.flush();
        MeetingNotePtr damaged;
        MeetingNotePtr other;
        // Sorts the notes by id: the one just written goes to damaged, another one, such as the
        // welcome note, to other.
        for (const MeetingNotePtr& note : world.manager->meetingNotes())
            (note->id() == id ? damaged : other) = note;
        QVERIFY(damaged && other);
        world.page->setMeetingNote(damaged);
        // Each way to change the note has to be shut: typing, recording, editing the transcript
        // and applying a template. A save from one of them would replace the bytes that could not
        // be read.
        QVERIFY(world.page->readOnlyNotice()->isVisible());
        QVERIFY(world.page->editor()->isReadOnly());
        QVERIFY(!world.page->recordingButton()->isEnabled());
        QVERIFY(!world.page->transcriptTab()->editButton()->isEnabled());
        QVERIFY(!world.page->templatePicker()->isEnabled());
        if (Screenshots::wanted()) {
            for (bool dark : {false, true}) {
                world.page->setPalette(dark ? darkPalette() : QPalette());
                QVERIFY(Screenshots::save(world.page.get(), QStringLiteral("meetings"),
                                          dark ? QStringLiteral("meeting-read-only-dark")
                                               : QStringLiteral("meeting-read-only-light")));
            }
            world.page->setPalette(QPalette());
        }

        // The block belongs to the note and not to the page. An intact note shown afterwards has
        // to be fully usable again.
        world.page->setMeetingNote(other);
        QVERIFY(!world.page->readOnlyNotice()->isVisible());
        QVERIFY(!world.page->editor()->isReadOnly());
        QVERIFY(world.page->recordingButton()->isEnabled());
    }

    // After another note is shown, Apply applies what the picker shows for it: its own template, or none.
    void applyFollowsTheShownNotesTemplate()
    {
        PageWorld world(QStringLiteral("meeting-page-apply-switch"));
        world.page->show();
        const MeetingNotePtr first = world.page->meetingNote();
        world.page->chooseTemplate(builtInTemplates().first().id);
        QVERIFY(world.page->applyButton()->isVisible());
        MeetingNotePtr second;
        world.manager->createMeetingNote(QStringLiteral("Second"), QStringLiteral("my notes"),
                                         [&](const MeetingNotePtr& n) { second = n; });
        world.flush();
        world.page->setMeetingNote(second);
        // The second note has no template, so the picker goes back to no choice, index -1. Keeping
        // the first note's choice would let Apply overwrite notes that nobody chose a template
        // for.
        QCOMPARE(world.page->templatePicker()->currentIndex(), -1);
        QVERIFY(!world.page->applyButton()->isVisible());
        // Called directly, past the hidden button: without a chosen template it must do nothing,
        // so no run reaches the model and the content stays.
        world.page->applySelectedTemplate();
        QVERIFY(!world.page->applyButton()->isVisible());
        QCOMPARE(world.inference.runs.size(), 0);
        QCOMPARE(second->content(), QStringLiteral("my notes"));

        // Shows that the choice was stored with the first note and is read from it again.
        world.page->setMeetingNote(first);
        QCOMPARE(world.page->templatePicker()->currentData().value<QUuid>(), builtInTemplates().first().id);
        QVERIFY(world.page->applyButton()->isVisible());
    }

    // The picker lists each template by name beside its emoji, and the emoji font draws a joined emoji
    // ("🏃‍♂️", "🧑‍💼") as one picture, not as a runner beside a male sign.
    void templatePickerDrawsEachEmojiWhole()
    {
        PageWorld world(QStringLiteral("meeting-page-emoji"));
        world.page->show();
        QComboBox* picker = world.page->templatePicker();
        for (const MeetingNoteTemplate& tmpl : builtInTemplates()) {
            const int index = picker->findData(QVariant::fromValue(tmpl.id));
            QVERIFY(index >= 0);
            // The entry's text is the name alone and the emoji is its icon. A screen reader or a
            // search by name thus meets only the name.
            QCOMPARE(picker->itemText(index), tmpl.name);
            QVERIFY(!picker->itemIcon(index).isNull());
            // Drawn whole, the joined emoji is as wide as one; fallen apart, as wide as its parts.
            const auto width = [](const QString& text) {
                // One line is laid out without a width limit, and its natural width is that of the
                // drawn signs.
                QTextLayout layout(text, Icons::emojiFont(16));
                layout.beginLayout();
                layout.createLine();
                layout.endLayout();
                return layout.lineAt(0).naturalTextWidth();
            };
            const char32_t lead = tmpl.emoji.toUcs4().first();
            const qreal whole = width(tmpl.emoji);
            const qreal first = width(QString::fromUcs4(&lead, 1));
            // The lead sign alone gives the width of one picture. If it is 20 wide, the whole
            // emoji must stay below 26, while two pictures side by side would take about 40. The
            // margin allows for small differences between pictures.
            QVERIFY2(whole < first * 1.3, qPrintable(tmpl.name));
        }
    }

    // A template's name too long for the box shows its beginning and "…", never letters cut off at the edge;
    // the name itself, as read out and as the menu lists it, stays whole.
    void aLongTemplateNameIsShortenedWithAnEllipsis()
    {
        PageWorld world(QStringLiteral("meeting-page-long-name"));
        world.page->show();
        ElidingComboBox* picker = world.page->templatePicker();
        const int index = picker->findText(QStringLiteral("Weekly Team Sync"));
        QVERIFY(index >= 0);
        picker->setCurrentIndex(index);
        // The smallest width the box accepts has no room for this name, which makes the shortening
        // certain. Even there the first letters have to be readable.
        picker->setFixedWidth(picker->minimumSizeHint().width());
        QVERIFY2(picker->shownText().endsWith(QStringLiteral("…")), qPrintable(picker->shownText()));
        QVERIFY(picker->shownText().startsWith(QStringLiteral("Week")));
        QCOMPARE(picker->currentText(), QStringLiteral("Weekly Team Sync"));
        // With enough room the whole name comes back, so the shortening follows the width and does
        // not change the entry.
        picker->setFixedWidth(220);
        QCOMPARE(picker->shownText(), QStringLiteral("Weekly Team Sync"));
    }

    // A default model that is no longer installed: Apply fetches nothing and says where the default model
    // is chosen or downloaded (the page has no model menu of its own).
    void applyingWithAMissingDefaultModelNamesTheSettings()
    {
        PageWorld world(QStringLiteral("meeting-page-apply-missing"));
        world.page->show();
        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("qwen2.5:3b"));
        world.page->chooseTemplate(builtInTemplates().first().id);
        world.page->applyButton()->click();
        world.env.settle();
        QTRY_VERIFY(world.page->applyError()->isVisible());
        QCOMPARE(world.page->applyError()->text(),
                 QStringLiteral("qwen2.5:3b is not installed. Choose another default model in Settings > LLM "
                                "Settings, or download it there."));
        // Neither a run nor a load that downloads was started. A model can be several gigabytes,
        // so fetching one takes a decision by the person and must not follow from pressing Apply.
        QVERIFY(world.inference.runs.isEmpty());
        QVERIFY(world.loader.downloadingLoads.isEmpty());
        QCOMPARE(world.page->meetingNote()->content(), MeetingNoteManager::welcomeContent);
        world.env.defaults.reset(DefaultsKeys::defaultLocalLLMModel);
    }

    // A template chosen on a page already shown keeps a readable name: when Apply comes in beside the box and
    // the row would squeeze it to a letter, the row's trailing group takes a line of its own.
    void aChosenTemplateKeepsItsBoxWide_data()
    {
        QTest::addColumn<int>("width");
        for (const int width : {480, 560, 640, 720, 800, 900, 1100})
            QTest::newRow(qPrintable(QString::number(width))) << width;
    }
    void aChosenTemplateKeepsItsBoxWide()
    {
        QFETCH(int, width);
        PageWorld world(QStringLiteral("meeting-page-chosen-box"));
        world.page->resize(width, 720);
        world.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        QVERIFY(!world.page->applyButton()->isVisible());
        world.page->chooseTemplate(builtInTemplates().first().id);
        // Choosing the template shows the Apply button, which asks for a new layout. The first
        // turn carries that out, and the second handles the requests that come from the row's
        // trailing group taking its new place.
        for (int turn = 0; turn < 2; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        QVERIFY(world.page->applyButton()->isVisible());
        ElidingComboBox* picker = world.page->templatePicker();
        // The minimum size hint is the width at which a name is still readable. On failure the
        // message gives both widths and the text shown, so the row's window width can be judged at
        // once.
        QVERIFY2(picker->width() >= picker->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 < %2, \"%3\"")
                                .arg(picker->width())
                                .arg(picker->minimumSizeHint().width())
                                .arg(picker->shownText())));
    }

    // The test plays the model: a run waits in the fake inference until its done() is called,
    // first with an error and then with an answer. An error must leave the note untouched; an
    // answer replaces the content and keeps the old notes below it.
    void applyingATemplateReplacesTheContent()
    {
        PageWorld world(QStringLiteral("meeting-page-apply"));
        world.page->show();
        const MeetingNotePtr note = world.page->meetingNote();
        QVERIFY(!world.page->applyButton()->isVisible());
        QVERIFY(world.page->templatePicker()->count() >= builtInTemplates().size());
        const MeetingNoteTemplate chosen = builtInTemplates().first();
        world.page->chooseTemplate(chosen.id);
        QCOMPARE(note->templateId(), chosen.idText());
        QVERIFY(world.page->applyButton()->isVisible());
        QCOMPARE(world.page->templatePicker()->currentData().value<QUuid>(), chosen.id);

        // A failed run shows the error and leaves the note.
        world.page->applyButton()->click();
        // Apply is disabled while a run is under way, so a second press cannot start another one
        // on the same note.
        QVERIFY(!world.page->applyButton()->isEnabled());
        world.env.settle();
        QCOMPARE(world.inference.runs.size(), 1);
        // No default model is set at this point, so the first installed one is taken. The listing
        // is "NAME", "llama3", and its header word must not be taken for a model.
        QCOMPARE(world.inference.runs.first().request.modelName, QStringLiteral("llama3"));
        world.inference.runs.first().done(makeError(QStringLiteral("LocalLLMChatService"), 1,
                                                    QStringLiteral("Model llama3 failed to load")));
        QTRY_VERIFY(world.page->applyError()->isVisible());
        QCOMPARE(world.page->applyError()->text(), QStringLiteral("Model llama3 failed to load"));
        QCOMPARE(note->content(), MeetingNoteManager::welcomeContent);

        world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("mistral"));
        world.page->applyButton()->click();
        // The old error goes as soon as Apply is pressed again, not when the new run ends, so it
        // cannot be read as the result of the new one.
        QVERIFY(!world.page->applyError()->isVisible());
        world.env.settle();
        QCOMPARE(world.inference.runs.last().request.modelName, QStringLiteral("mistral"));
        world.inference.runs.last().done(QStringLiteral("## Summary\nShipped it."));
        // The notes it replaces stay below the answer.
        const QString content =
            QStringLiteral("## Summary\nShipped it.\n\n---\n\n## Notes before the template\n\n") +
            MeetingNoteManager::welcomeContent;
        QTRY_COMPARE(note->content(), content);
        QCOMPARE(world.page->editor()->markdown(), content);
        world.flush();
        const MeetingNoteData stored = world.stored(note->id());
        QCOMPARE(stored.content, content);
        QCOMPARE(stored.templateId, chosen.idText());
        // The answer has a "Summary" heading, yet it belongs to the content. The note's own
        // summary field stays empty.
        QCOMPARE(stored.summary, QString());
    }

    // An applied template never loses what was typed: Ctrl+Z in the Notes editor brings the notes back and
    // saves them, also when the answer arrived while the Transcript tab or another note was shown.
    void undoBringsBackTheNotesATemplateReplaced_data()
    {
        QTest::addColumn<QString>("shownWhileApplying");
        QTest::newRow("notes") << "notes";
        QTest::newRow("transcript tab") << "transcript";
        QTest::newRow("another note") << "other";
    }
    void undoBringsBackTheNotesATemplateReplaced()
    {
        QFETCH(QString, shownWhileApplying);
        PageWorld world(QStringLiteral("meeting-page-apply-undo"));
        world.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        const MeetingNotePtr note = world.page->meetingNote();
        RealTimeMarkdownEditor* editor = world.page->editor();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("Ask Dana about the budget"));
        // Return in the editor gives a single line end in the Markdown, so the typed line follows
        // the welcome text after "\n".
        const QString typed =
            MeetingNoteManager::welcomeContent + QStringLiteral("\nAsk Dana about the budget");
        QCOMPARE(note->content(), typed);

        world.page->chooseTemplate(builtInTemplates().first().id);
        world.page->applyButton()->click();
        world.env.settle();
        QCOMPARE(world.inference.runs.size(), 1);
        QCOMPARE(world.inference.runs.first().request.modelName, QStringLiteral("llama3"));
        MeetingNotePtr other;
        if (shownWhileApplying == QLatin1String("transcript")) {
            world.page->tabBar()->setCurrentIndex(1);
        } else if (shownWhileApplying == QLatin1String("other")) {
            // The run is still open when the other note is shown. Its answer has to go to the note
            // that asked for it and not to the one on the page.
            world.manager->createMeetingNote(QStringLiteral("Other"), QStringLiteral("other notes"),
                                             [&](const MeetingNotePtr& n) { other = n; });
            world.flush();
            world.page->setMeetingNote(other);
        }
        const QString answer =
            MeetingTexts::answerKeepingNotes(QStringLiteral("## Decisions\nShip on Friday."), typed);
        world.inference.runs.first().done(QStringLiteral("## Decisions\nShip on Friday."));
        QTRY_COMPARE(note->content(), answer);
        world.flush();
        QCOMPARE(world.stored(note->id()).content, answer);
        // The other note must be untouched by the answer. Its own note is shown again before the
        // editor is checked, since the editor holds just the note on the page.
        if (other) {
            QCOMPARE(other->content(), QStringLiteral("other notes"));
            world.page->setMeetingNote(note);
        }
        world.page->tabBar()->setCurrentIndex(0);
        QCOMPARE(editor->markdown(), answer);

        editor->setFocus();
        // One undo has to take back the whole replacement, not a part of it, and lead to exactly
        // what was typed. In the rows with another tab or note the editor was not in view when the
        // answer came, and the step must be there all the same.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editor->markdown(), typed);
        QCOMPARE(note->content(), typed);
        world.flush();
        QCOMPARE(world.stored(note->id()).content, typed);
        // And the answer comes back with redo.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(note->content(), answer);
    }

    // The notes a template replaced stay in the note below its answer: still there when the note is shown
    // again with a fresh undo history, and in its file for the next start.
    void theNotesATemplateReplacedStayInTheNote()
    {
        PageWorld world(QStringLiteral("meeting-page-apply-kept"));
        world.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
        const MeetingNotePtr note = world.page->meetingNote();
        RealTimeMarkdownEditor* editor = world.page->editor();
        editor->setFocus();
        // The whole welcome text is selected, so the typed line replaces it and the note holds
        // nothing else. That keeps the expected text below short.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("Ask Dana about the budget"));
        QCOMPARE(note->content(), QStringLiteral("Ask Dana about the budget"));
        world.page->chooseTemplate(builtInTemplates().first().id);
        world.page->applyButton()->click();
        world.env.settle();
        QCOMPARE(world.inference.runs.size(), 1);
        world.inference.runs.first().done(QStringLiteral("## Decisions\nShip on Friday."));
        const QString kept = QStringLiteral("## Decisions\nShip on Friday.\n\n---\n\n## Notes before the "
                                            "template\n\nAsk Dana about the budget");
        QTRY_COMPARE(note->content(), kept);

        MeetingNotePtr other;
        world.manager->createMeetingNote(QStringLiteral("Other"), QStringLiteral("other notes"),
                                         [&](const MeetingNotePtr& n) { other = n; });
        world.flush();
        QVERIFY(other);
        // Showing another note and coming back gives the editor a fresh undo history. From here on
        // undo cannot bring the old notes back, so they have to be in the text itself.
        world.page->setMeetingNote(other);
        world.page->setMeetingNote(note);
        QCOMPARE(editor->markdown(), kept);
        editor->setFocus();
        // There is nothing to undo, so the key must change neither the editor nor the file, and
        // above all not empty the note.
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(editor->markdown(), kept);
        world.flush();
        QCOMPARE(world.stored(note->id()).content, kept);
        QCOMPARE(other->content(), QStringLiteral("other notes"));
    }

    // Without a default model, Apply runs on a model that is installed, as the model server lists it once
    // it has started (Apply may be pressed while it starts); with none installed it says so and runs
    // nothing, so nothing is downloaded. A chosen default comes first.
    void applyRunsOnAnInstalledModel_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("used");
        QTest::newRow("installed, none chosen")
            << QStringList{"NAME", "llama3.2:latest", "mistral:latest"} << ""
            << "llama3.2:latest";
        QTest::newRow("a default chosen") << QStringList{"NAME", "llama3.2:latest"} << "mistral"
                                          << "mistral";
        // A listing with just the header word means that no model is installed. An empty "used"
        // marks this row for the test.
        QTest::newRow("nothing installed") << QStringList{"NAME"} << ""
                                           << "";
    }
    void applyRunsOnAnInstalledModel()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, chosen);
        QFETCH(QString, used);
        PageWorld world(QStringLiteral("meeting-page-apply-model"));
        world.installedModels = installed;
        for (const QString& model : std::as_const(installed))
            world.loader.installed.insert(model);
        // Holds the listing back, so that Apply is pressed while the model server is still
        // starting.
        world.serverStarting = true;
        if (!chosen.isEmpty())
            world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, chosen);
        world.page->show();
        world.page->chooseTemplate(builtInTemplates().first().id);
        world.page->applyButton()->click();
        world.env.settle();
        // A chosen default needs no listing, so its run is there already. Without one the page has
        // to wait for the listing to learn which models exist, and no run may have started yet.
        QCOMPARE(world.inference.runs.size(), chosen.isEmpty() ? 0 : 1);
        world.serverStarted();
        world.env.settle();
        auto* error = world.page->findChild<QLabel*>(QStringLiteral("applyTemplateError"));
        QVERIFY(error);
        if (used.isEmpty()) {
            // Neither a load nor a run may have been tried. The row ends here, as the checks below
            // are about a model that was used.
            QVERIFY(world.inference.runs.isEmpty());
            QVERIFY(world.loader.loads.isEmpty());
            QVERIFY(error->isVisible());
            QVERIFY(error->text().startsWith(QStringLiteral("No local model is installed.")));
            return;
        }
        QVERIFY(!error->isVisible());
        // Exactly one load, and of the expected model. With "NAME", "llama3.2:latest",
        // "mistral:latest" that is the second entry: the first after the header word.
        QCOMPARE(world.loader.loads, QStringList{used});
        QCOMPARE(world.inference.runs.size(), 1);
        QCOMPARE(world.inference.runs.first().request.modelName, used);
    }

    void columnWidths_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("column");
        QTest::newRow("narrow") << 500.0 << 400.0;
        QTest::newRow("thousand") << 1000.0 << 700.0;
        // The width has a step here: 1000 still gives 700, while 1001 gives half, 500.5. Half of
        // 2000 would be 1000, so the last row shows the upper limit of 800.
        QTest::newRow("just wider") << 1001.0 << 500.5;
        QTest::newRow("wide") << 2000.0 << 800.0;
    }
    void columnWidths()
    {
        QFETCH(double, w);
        QTEST(MeetingNoteDetailView::columnWidth(w), "column");
    }

    void everyControlHasAName()
    {
        PageWorld world(QStringLiteral("meeting-page-names"));
        world.page->show();
        // Looks through the widgets that can be pressed or typed in and would be visible with the
        // page. A control without a name would be announced by a screen reader only by its kind.
        // On failure the object name tells which one it is.
        for (QWidget* control : world.page->findChildren<QWidget*>()) {
            const bool pressable = qobject_cast<QAbstractButton*>(control) ||
                                   qobject_cast<QLineEdit*>(control) || qobject_cast<QComboBox*>(control) ||
                                   qobject_cast<QPlainTextEdit*>(control) || qobject_cast<QTabBar*>(control);
            if (pressable && control->isVisibleTo(world.page.get()))
                QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        }
    }

    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light") << false << QSize(1100, 720);
        QTest::newRow("dark") << true << QSize(1100, 720);
        QTest::newRow("light-minimum") << false << QSize(800, 600);
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        // Skipping comes before the palette is touched, so an ordinary run leaves nothing to set
        // back.
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        const QPalette original = QApplication::palette();
        if (dark)
            QApplication::setPalette(darkPalette());
        {
            PageWorld world(QStringLiteral("meeting-page-shots"));
            const MeetingNotePtr note = world.page->meetingNote();
            note->updateTitle(QStringLiteral("Design review"));
            world.page->chooseTemplate(builtInTemplates().first().id);
            world.page->recordingButton()->click();
            world.manager->handleTranscriptionResult(QStringLiteral("Let's start with the launch plan."), {});
            world.manager->handleTranscriptionResult(QStringLiteral("The beta goes out on Friday."), {});
            world.page->resize(size);
            world.page->show();
            QVERIFY(QTest::qWaitForWindowExposed(world.page.get()));
            const QString tag = QString::fromLatin1(QTest::currentDataTag());
            // The row's name ends the file name, as in "meeting-notes-dark", so the rows do not
            // overwrite each other's pictures. A failed save returns from this lambda only: the
            // test is marked as failed and the remaining steps still run.
            const auto shoot = [&](const QString& name) {
                QVERIFY(Screenshots::save(world.page.get(), QStringLiteral("meetings"), name + tag));
            };
            shoot(QStringLiteral("meeting-notes-"));
            // A template whose name is longer than the box beside Apply.
            for (const MeetingNoteTemplate& tmpl : builtInTemplates())
                if (tmpl.name == QLatin1String("Weekly Team Sync"))
                    world.page->chooseTemplate(tmpl.id);
            shoot(QStringLiteral("meeting-template-long-name-"));
            world.page->templatePicker()->showPopup();
            // The open menu is a window of its own and would be missing from a picture of the
            // page, so the window around the list is saved.
            QVERIFY(Screenshots::save(world.page->templatePicker()->view()->window(),
                                      QStringLiteral("meetings"),
                                      QStringLiteral("meeting-template-menu-") + tag));
            world.page->templatePicker()->hidePopup();
            world.page->chooseTemplate(builtInTemplates().first().id);
            world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
            shoot(QStringLiteral("meeting-transcript-"));
            // The second click stops the recording begun at the top, so the summary is pictured as
            // it looks after a meeting.
            world.page->recordingButton()->click();
            world.page->selectTab(MeetingNoteDetailView::MeetingTab::summary);
            shoot(QStringLiteral("meeting-summary-"));
            // A summary a model wrote, in Markdown.
            note->setSummary(
                QStringLiteral("## Decisions\n\n- The beta goes out on **Friday**.\n- Launch plan "
                               "reviewed.\n\n| Owner | Task |\n|---|---|\n| Ada | Release notes "
                               "|\n| Sam | Store page |"));
            // The page lays the longer text out: the summary takes the height its text needs.
            QLabel* summary = world.page->summaryText();
            // heightForWidth() is the height the wrapped text needs at the label's present width.
            // A picture taken before the label has it would show the text cut off.
            QTRY_VERIFY(summary->isVisible() &&
                        summary->height() >= summary->heightForWidth(summary->width()));
            shoot(QStringLiteral("meeting-summary-markdown-"));
            world.page->selectTab(MeetingNoteDetailView::MeetingTab::transcript);
            world.page->transcriptTab()->beginEdit();
            shoot(QStringLiteral("meeting-transcript-edit-"));
            // Apply with a default model that is no longer installed.
            world.page->selectTab(MeetingNoteDetailView::MeetingTab::notes);
            world.env.defaults.set(DefaultsKeys::defaultLocalLLMModel, QStringLiteral("qwen2.5:3b"));
            world.page->applyButton()->click();
            QTRY_VERIFY(world.page->applyError()->isVisible());
            // The page lays the longer text out first.
            QTest::qWait(50);
            shoot(QStringLiteral("meeting-apply-model-missing-"));
            world.env.defaults.reset(DefaultsKeys::defaultLocalLLMModel);
        }
        // The palette belongs to the application and outlives this row, so the one from before is
        // put back.
        QApplication::setPalette(original);
    }
};

// Provides main() with a QApplication and runs the slots of the class. As a class with Q_OBJECT
// stands in a .cpp file here, the code that moc generates for it is included below.
QTEST_MAIN(MeetingNotePageTest)
#include "tst_meeting_note_page.moc"
