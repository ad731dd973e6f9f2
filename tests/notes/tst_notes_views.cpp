/*
 * Drives the notes list, the note page, its chat column, the Markdown guide and the slash menu
 * through real key presses, clicks and menus, then checks what is shown, what the notes hold and
 * which bytes are on disk. The usual build order is environment, manager, views: the manager works
 * on the environment's storage and scheduler, and the views and pages hold on to the manager, so
 * reverse destruction takes the users down first. Two clocks are in play. The pause before a save
 * and the chat column's delays run on env.scheduler and move with advance(), while loading, note
 * creation and animations need the event loop, hence the QTRY checks and signal spies. What the
 * views write is read back after env.settle().
 */
#include "../chat/ChatFakes.h"
#include "AnsweringAlerts.h"
#include "DrawnColour.h"
#include "LogCapture.h"
#include "NotesTestEnvironment.h"
#include "Screenshots.h"
#include "chat/Chat.h"
#include "chat/ChatCreationService.h"
#include "chat/ChatStorage.h"
#include "chat/FolderManager.h"
#include "chat/NoteChatViewModel.h"
#include "chat_ui/ChatInputView.h"
#include "chat_ui/ChatView.h"
#include "chat_ui/MultilineTextField.h"
#include "chat_ui/NoteChatPanel.h"
#include "notes/MarkdownGuideSheet.h"
#include "notes/NoteChatPanelFactory.h"
#include "notes/NoteDetailView.h"
#include "notes/NoteManager.h"
#include "notes/NotesListModel.h"
#include "notes/NotesView.h"
#include "notes/RealTimeMarkdownEditor.h"
#include "notes/SlashCommandMenu.h"
#include "notifications/NotificationCenter.h"
#include "ui/Notice.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStyle>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <SchemeRows.h>
#include <sys/stat.h>

// The strength a widget is drawn at inside `top`: the product of the opacity effects on it and on the widgets
// holding it, and how many of those effects are on.
static std::pair<double, int> drawnOpacity(const QWidget* widget, const QWidget* top)
{
    // The walk stops before `top`, so an effect on `top` itself is not counted. If the widget is
    // not inside `top`, the walk ends at the null parent and takes in the whole chain. A panel
    // without an effect in an area drawn at 0.5 gives {0.5, 1}; two nested effects of 0.5 would
    // give {0.25, 2}, which the strength alone could not tell from one effect of 0.25.
    double opacity = 1.0;
    int effects = 0;
    for (; widget && widget != top; widget = widget->parentWidget()) {
        // The cast gives null both for a widget without an effect and for another kind of effect.
        // A disabled opacity effect draws nothing different, whatever opacity it still holds, so
        // it must not enter the product.
        const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (effect && effect->isEnabled()) {
            opacity *= effect->opacity();
            ++effects;
        }
    }
    return {opacity, effects};
}

// Qt Test runs the private slots, once for each row their _data() partner adds. There is no init()
// or cleanup() here, so a test that changes something shared by the application (the palette, the
// default locale, the shared alerts, the default notification centre) has to put it back itself,
// or the tests after it run with it. The helpers above the slots use QVERIFY too: a failure there
// marks the test as failed but returns from the helper only, and the calling test goes on.
class TestNotesViews : public QObject
{
    Q_OBJECT

    // The note's chat made ahead, so a page finds it rather than asking a chat service for one.
    static void giveTheNoteItsChat(FolderManager& folders, const NotePtr& note, NotesTestEnvironment& env)
    {
        // The last argument ties the chat to the note by id; that is what a page can find it by.
        // The "T" in the name is fixed, whatever the note's own title is. Call this before the
        // page is given the note.
        folders.allFolder()->insertChatAtFront(Chat::create(QStringLiteral("Chat: T (%1)").arg(note->id()),
                                                            QStringLiteral("model"), {}, env.scheduler.now(),
                                                            note->id()));
    }

private:
    static void writeNotes(NotesTestEnvironment& env, int count)
    {
        // The notes are one minute apart, so a higher number is a newer note: with 45 of them Note
        // 0 is from 08:00 and Note 44 from 08:44. The lists show the newest first, so
        // manager.notes().first() is the last one written here. Tests rely on that order when they
        // name a note by its place.
        for (int i = 0; i < count; ++i) {
            // The id serves as the file's name as well as the id inside the file. Tests use this
            // when they build a file name from note->id().
            const QString id = BaseNoteStorage::newNoteId();
            const QDateTime date = QDateTime(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC).addSecs(i * 60);
            env.writeFile(id + QStringLiteral(".md"),
                          NoteStorage::fileText({id, QStringLiteral("Note %1").arg(i),
                                                 QStringLiteral("Body of note %1\n\n- item\n**bold**").arg(i),
                                                 date, date}));
        }
    }
    static void load(NoteManager& manager)
    {
        // The spy has to listen before loadNotes() starts the work, or the signal could be missed.
        // The wait is in real time, up to five seconds, because the notes arrive through the event
        // loop and not through the test's scheduler.
        QSignalSpy loaded(&manager, &NoteManager::notesChanged);
        manager.loadNotes();
        QVERIFY(loaded.wait(5000));
    }
    // Screenshots for a person to look at, when TALVO_SCREENSHOTS names a folder.
    static void shoot(QWidget& widget, const QString& name)
    {
        // Tests that also check behaviour call this without asking Screenshots::wanted() first, so
        // save() has to return true when no pictures are wanted; otherwise those tests would fail
        // on an ordinary run.
        QVERIFY(Screenshots::save(&widget, QStringLiteral("notes"), name));
    }
    // A fixed dark palette for the tests that switch schemes. Setting a colour without naming a
    // group sets it for active, inactive and disabled widgets alike, so the pictures do not depend
    // on which window is active. The fields (Base) are slightly darker than the windows here.
    static QPalette darkPalette()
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

    // Right-click on the note's row, "Rename" in its menu, the new title in the sheet, "Rename".
    static void renameFromTheList(NotesView& view, const NotePtr& note, const QString& title)
    {
        QListView* list = view.listView();
        // The note must be among the rows the model has fetched so far: rowOf() is checked because
        // a row that is not there has no rectangle to click on.
        const int row = view.model()->rowOf(note->id());
        QVERIFY(row >= 0);
        const QPoint at = list->visualRect(view.model()->index(row)).center();
        bool picked = false;
        // The row's menu holds up the code that opens it, so nothing after sendEvent() could
        // operate it. This timer runs inside the menu's own event loop and picks the entry from
        // there, looking every 10 ms until a popup is on screen. It therefore has to be started
        // before the event is sent.
        QTimer picker;
        picker.setInterval(10);
        QObject::connect(&picker, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            // Stopped before the key is pressed, so that a later tick cannot press Return a second
            // time in whatever popup is open then.
            picker.stop();
            for (QAction* action : menu->actions())
                if (action->text() == u"Rename")
                    menu->setActiveAction(action);
            // Recorded before Return is sent, because Return closes the menu and lets sendEvent()
            // go on to the check of `picked`. If the menu has no "Rename" entry, no such action
            // becomes active and that check fails.
            picked = menu->activeAction() && menu->activeAction()->text() == u"Rename";
            QTest::keyClick(menu, Qt::Key_Return);
        });
        picker.start();
        // visualRect() gives viewport coordinates, so the event goes to the viewport and not to
        // the list around it. The event needs the same point twice, once in the viewport and once
        // on the screen, where a menu is placed.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QVERIFY(picked);
        // The sheet is looked up as a child of the view, and its button by the accessible name,
        // since that is what the button is known by. The first line edit in the dialog takes the
        // title. The click is sent after the text is in place because it commits whatever the
        // field holds at that moment.
        auto* dialog = view.findChild<QDialog*>();
        QVERIFY(dialog);
        dialog->findChild<QLineEdit*>()->setText(title);
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->accessibleName() == u"Rename")
                button->click();
    }

private Q_SLOTS:
    // Renaming, from the list, a note that was never opened writes its whole text with the new title,
    // whatever its file was called: a file made by hand, or a copy that was given an id of its own.
    void renamingFromTheListKeepsTheTextOfANoteNeverOpened_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("copy");
        QTest::addColumn<QString>("text");
        const QString id = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
        const QDateTime date(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC);
        // The repeated words add 480 characters after the first lines (12 characters, 40 times),
        // so a rename that wrote back only the beginning of the text would be caught by the
        // comparison of the whole.
        const QString body =
            QStringLiteral("Milk\nEggs and bread\n\n") + QStringLiteral("More words. ").repeated(40);
        QTest::newRow("a file made by hand") << "groceries.md" << body.toUtf8() << false << body;
        // The name says copy while the id inside is still that of the original, as when a person
        // duplicates a file in a file manager. With the original beside it, two files claim one id
        // and the copy has to be known by another.
        QTest::newRow("a copy") << id + QStringLiteral(" (copy).md")
                                << NoteStorage::fileText({id, QStringLiteral("Groceries"), body, date, date})
                                << true << body;
    }
    void renamingFromTheListKeepsTheTextOfANoteNeverOpened()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, copy);
        QFETCH(QString, text);
        NotesTestEnvironment env(QStringLiteral("views-rename-unopened"));
        env.writeFile(fileName, bytes);
        const QString original = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301.md");
        // The original has the copy's id but other text and an earlier date. If the copy kept that
        // id, its rename would be written to the original's file name, and the comparison with
        // these bytes at the end would show it.
        const QByteArray originalBytes = NoteStorage::fileText(
            {QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"), QStringLiteral("Groceries"),
             QStringLiteral("the original"), QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC),
             QDateTime(QDate(2025, 1, 1), QTime(8, 0), Qt::UTC)});
        if (copy)
            env.writeFile(original, originalBytes);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        NotePtr note;
        // The note is found by its file name, because the id it was given is not known to the
        // test.
        for (const NotePtr& listed : manager.notes())
            if (listed->lastSavedFilename() == fileName)
                note = listed;
        QVERIFY(note);
        NotesView view(manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The point of the test rests on this precondition: showing the list must not have read
        // the note's text, so the rename is the first thing that needs it. If the text were loaded
        // already, the test would pass without proving anything.
        QVERIFY(!note->isContentLoaded());

        renameFromTheList(view, note, QStringLiteral("Renamed"));
        QCOMPARE(note->title(), QStringLiteral("Renamed"));
        env.settle();
        // Reads the folder afresh, so the checks below are about what was stored and not about
        // what the manager holds in memory. The renamed note is expected under its own id as file
        // name, with the old name gone.
        const auto stored = env.storage.loadAllNotes(env.scheduler.now());
        QVERIFY(stored);
        QCOMPARE(stored->notes.size(), copy ? 2 : 1);
        QCOMPARE(stored->notes.first().fileName, note->id() + QStringLiteral(".md"));
        QCOMPARE(stored->notes.first().data.title, QStringLiteral("Renamed"));
        QCOMPARE(stored->notes.first().data.content, text);
        QVERIFY(!QFile::exists(env.path(fileName)));
        if (copy)
            QCOMPARE(env.readFile(original), originalBytes);
        QVERIFY(!view.findChild<QLabel*>(QStringLiteral("notesMessage"))->isVisible());
    }

    // A note whose file could not be read when its rename needs its text is not written: the rename is
    // refused with the reason, the file stays as it is, and the note's page says why it cannot be edited.
    void aRenameOfANoteWhoseFileCannotBeReadIsRefused_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("reason");
        // The reasons are fragments looked for in the message, so the rest of its wording may
        // change. The two rows are two ways of failing: the file is there but does not decode, or
        // it is not there at all.
        QTest::newRow("no longer UTF-8 text") << false << "not valid UTF-8 text";
        QTest::newRow("removed") << true << "Could not read";
    }
    void aRenameOfANoteWhoseFileCannotBeReadIsRefused()
    {
        QFETCH(bool, removed);
        QFETCH(QString, reason);
        NotesTestEnvironment env(QStringLiteral("views-rename-unreadable"));
        writeNotes(env, 1);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        const NotePtr note = manager.notes().first();
        const QString fileName = note->id() + QStringLiteral(".md");
        // Another program changes the file after the list was read.
        const QByteArray changed = env.readFile(fileName) + QByteArray("\xff\xfe broken");
        // The bytes ff and fe do not occur in UTF-8 text, so the changed file cannot be decoded.
        // Both changes come after load(), so the manager still lists the note under its old title
        // and file name and learns of the trouble when the rename asks for the text.
        if (removed)
            QVERIFY(QFile::remove(env.path(fileName)));
        else
            env.writeFile(fileName, changed);
        NotesView view(manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        renameFromTheList(view, note, QStringLiteral("Renamed"));
        env.settle();
        // The title in memory must be the old one as well. A note that showed the new title while
        // its file kept the old one would seem renamed until the next start.
        QCOMPARE(note->title(), QStringLiteral("Note 0"));
        auto* message = view.findChild<QLabel*>(QStringLiteral("notesMessage"));
        QVERIFY(message->isVisible());
        QVERIFY2(message->text().contains(reason), qPrintable(message->text()));
        // With the file removed, the folder has to stay empty: writing the title alone would bring
        // the note back as a file without its text.
        if (removed)
            QVERIFY(QDir(env.notesDir()).entryList(QDir::Files).isEmpty());
        else
            QCOMPARE(env.readFile(fileName), changed);

        // The null folder manager and chat service leave the page without a chat, which this test
        // does not need. Opening the same note must give the same two reasons: the notice speaks
        // of UTF-8 for the damaged file and not for the missing one.
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(note);
        page.show();
        QVERIFY(page.readOnlyNotice()->isVisible());
        QCOMPARE(page.readOnlyNotice()->text().contains(QStringLiteral("UTF-8")), !removed);
    }

    // A rename from the list is no typing: a note whose file another program changed since its text was read
    // here takes that file under the new title, with no copy and no notice, whether the page shows it or not.
    // Words typed on the older text a moment before, not saved yet, make it a conflict: they are saved as the
    // list takes the keyboard, and both versions are kept, said in the quiet notice all three stores use.
    void aRenameTakesTheFileAnotherProgramChanged_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("typed");
        QTest::newRow("read before, not shown") << false << QString();
        QTest::newRow("shown on the page") << true << QString();
        QTest::newRow("shown, words typed a moment before") << true << QStringLiteral(" typed here");
    }
    void aRenameTakesTheFileAnotherProgramChanged()
    {
        QFETCH(bool, shown);
        QFETCH(QString, typed);
        NotesTestEnvironment env(QStringLiteral("views-rename-changed"));
        writeNotes(env, 2);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        // List and page share one window so that the keyboard can pass from the editor to the list
        // as it does in the application. The window must be active for that, since Qt sends focus
        // events to the active window's widgets; hence the wait for it before anything is typed.
        QWidget window;
        auto* row = new QHBoxLayout(&window);
        auto* view = new NotesView(manager, &window);
        auto* page = new NoteDetailView(manager, nullptr, nullptr, env.scheduler, {}, &window);
        row->addWidget(view);
        row->addWidget(page, 1);
        window.resize(900, 500);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY(manager.selectedNote());
        // Showing the list has selected one of the two notes, and the page shows that one. The
        // other note is the one that is read but not on the page.
        const NotePtr other = manager.notes().first() == manager.selectedNote() ? manager.notes().last()
                                                                                : manager.notes().first();
        const NotePtr note = shown ? manager.selectedNote() : other;
        const QString title = note->title();
        const QString fileName = note->id() + QStringLiteral(".md");
        // Its text was read here before.
        QVERIFY(!note->content().isEmpty());
        // The scheduler is not moved after these keys, so the pause that would save them has not
        // ended. They exist only in the editor when the file is changed below.
        if (!typed.isEmpty()) {
            page->editor()->setFocus();
            QTest::keyClicks(page->editor(), typed);
        }
        // The other program's version is the file as it stands plus a line, so its front matter
        // and id are still the note's. It is written after the note's text was read here, which
        // makes the text in memory the older one.
        const QByteArray theirs = env.readFile(fileName) + "\nadded in another editor\n";
        env.writeFile(fileName, theirs);

        renameFromTheList(*view, note, QStringLiteral("Renamed"));
        env.settle();
        QVERIFY(!view->findChild<QLabel*>(QStringLiteral("notesMessage"))->isVisible());
        // Without typed words there is nothing of this side to lose, so the other program's text
        // is taken and the new title written into the same file. The note count stays at two and
        // both notices stay hidden.
        if (typed.isEmpty()) {
            QCOMPARE(manager.notes().size(), 2);
            const QByteArray now = env.readFile(fileName);
            QVERIFY2(now.contains("title: Renamed") && now.contains("added in another editor"),
                     now.constData());
            QCOMPARE(note->title(), QStringLiteral("Renamed"));
            QVERIFY(!view->notice()->isVisible());
            QVERIFY(!page->notice()->isVisible());
            if (shown)
                QVERIFY(page->editor()->markdown().contains(QStringLiteral("added in another editor")));
            return;
        }
        // Two notes become three: the one that was not touched, the one whose file the other
        // program changed, and the kept copy with the typed words. The changed file is left byte
        // for byte, so the new title does not go into it either.
        QTRY_COMPARE(manager.notes().size(), 3);
        QCOMPARE(env.readFile(fileName), theirs);
        // The kept note is the newest and therefore first. Its title is compared in part, as the
        // time at its end varies.
        const NotePtr kept = manager.notes().first();
        QVERIFY2(kept->title().contains(QStringLiteral(" (edited in Talvo) ")), qPrintable(kept->title()));
        QVERIFY2(kept->content().endsWith(typed), qPrintable(kept->content()));
        // Either the page or the list may be the one to say it, so the test accepts both. The
        // message names the title from before the rename, which is why `title` was taken earlier.
        QVERIFY(page->notice()->isVisible() || view->notice()->isVisible());
        QVERIFY(page->notice()->text() == Note::keptAsNewNoteMessage(title, kept->title()) ||
                view->notice()->text() == Note::keptAsNewNoteMessage(title, kept->title()));
    }

    // Files that are not UTF-8 text are listed as far as they read; files that cannot be read at all are
    // not listed. The list says which is which.
    void theListSaysWhichFilesAreListedInPartAndWhichNot()
    {
        NotesTestEnvironment env(QStringLiteral("views-load-problems"));
        writeNotes(env, 1);
        // The byte e9 is "é" in Latin-1, but in UTF-8 it announces two more bytes of a certain
        // form, and a space follows it. The file therefore opens but does not decode.
        env.writeFile(QStringLiteral("latin1.md"), "caf\xe9 text");
        // The link points to a file that does not exist. It shows up in the folder but cannot be
        // opened, whichever user runs the test, which taking away permissions would not ensure.
        QVERIFY(QFile::link(QStringLiteral("nowhere.md"), env.path(QStringLiteral("dangling.md"))));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotesView view(manager);
        view.show();
        // Loaded with the view on screen, so the message has to come from the load itself and not
        // from building the view. Two notes are expected: the good one and the Latin-1 one.
        load(manager);
        QCOMPARE(manager.notes().size(), 2);
        auto* message = view.findChild<QLabel*>(QStringLiteral("notesMessage"));
        QVERIFY(message->isVisible());
        QCOMPARE(
            message->text(),
            QStringLiteral("1 note file(s) are not valid UTF-8 text; they are listed as far as they could be "
                           "read and kept as they are. 1 note file(s) could not be read; they are not listed "
                           "and kept as they are."));
        QVERIFY(message->toolTip().contains(QStringLiteral("dangling.md")));
    }

    // The search field's frame stands out from the field on a dark page as on a light one, also in a dark
    // desktop scheme whose fields are darker than its windows (as a Breeze-like scheme has them).
    void theSearchFieldsFrameShows_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("fieldsDarkerThanWindows");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("dark, fields darker than windows") << true << true;
    }
    void theSearchFieldsFrameShows()
    {
        QFETCH(bool, dark);
        QFETCH(bool, fieldsDarkerThanWindows);
        NotesTestEnvironment env(QStringLiteral("views-search-frame"));
        writeNotes(env, 1);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotesView view(manager);
        QPalette scheme = Screenshots::schemePalette(dark);
        // Base is set darker than Window here, so a frame colour worked out for fields lighter
        // than their window would sink into the field.
        if (fieldsDarkerThanWindows) {
            scheme.setColor(QPalette::Window, QColor(32, 35, 38));
            scheme.setColor(QPalette::Base, QColor(20, 22, 24));
            scheme.setColor(QPalette::Text, QColor(252, 252, 252));
        }
        view.setPalette(scheme);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The centre pixel stands for the field's fill. The three leftmost pixels at half height
        // are compared with it and the strongest is taken, so the frame may sit on any of them or
        // be softened across two. The search starts at 1.0, which is the contrast of a colour with
        // itself, and 1.4 is the least accepted.
        const QImage drawn = view.searchField()->grab().toImage();
        const QColor inside = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
        double strongest = 1.0;
        for (int x = 0; x < 3; ++x)
            strongest =
                std::max(strongest, DrawnColour::contrast(drawn.pixelColor(x, drawn.height() / 2), inside));
        QVERIFY2(strongest >= 1.4, qPrintable(QString::number(strongest)));
    }

    // The model starts with 20 of the 45 notes; two more pages, the last of them short, must bring
    // the rest. The first and last titles check that paging neither repeats nor skips: Note 44 is
    // row 0 and Note 0 is row 44.
    void theListPagesThroughEveryStoredNote()
    {
        NotesTestEnvironment env(QStringLiteral("views-paging"));
        writeNotes(env, 45);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        NotesListModel model(manager);
        QCOMPARE(model.rowCount(), 20);
        QCOMPARE(model.data(model.index(0), NotesListModel::TitleRole).toString(), QStringLiteral("Note 44"));
        model.fetchMore({});
        model.fetchMore({});
        QCOMPARE(model.rowCount(), 45);
        QVERIFY(!model.canFetchMore({}));
        QCOMPARE(model.data(model.index(44), NotesListModel::TitleRole).toString(), QStringLiteral("Note 0"));
    }

    // The note searched is titled "The plan" and holds "a zebra". "ze" does occur in the text but
    // is below the three characters from which the text is searched, so it does not match, while
    // "zeb" does. The query is not trimmed: "plan " with its space is in neither title nor text.
    // Case is ignored, accents are not.
    void searchFindsTitlesAlwaysAndContentFromThreeCharacters_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("title, other case") << "PLAN" << true;
        QTest::newRow("content, three letters") << "zeb" << true;
        QTest::newRow("content, two letters") << "ze" << false;
        QTest::newRow("trailing space") << "plan " << false;
        QTest::newRow("accent matters") << "Plàn" << false;
    }
    void searchFindsTitlesAlwaysAndContentFromThreeCharacters()
    {
        QFETCH(QString, query);
        QFETCH(bool, matches);
        NotesTestEnvironment env(QStringLiteral("views-search"));
        // matchesSearch() needs a note and a query and nothing else, so the note is built straight
        // on the storage without a manager or a load.
        Note note(env.storage, QStringLiteral("The plan"), QStringLiteral("a zebra"), {}, {});
        QCOMPARE(NotesListModel::matchesSearch(note, query), matches);
    }

    // Coming on screen with nothing selected, the list selects the newest note, also while a search hides it.
    void appearingSelectsTheNewestNoteWhateverTheSearch_data()
    {
        QTest::addColumn<QString>("search");
        QTest::newRow("no search") << QString();
        QTest::newRow("search hides the newest") << QStringLiteral("Note 1");
    }
    void appearingSelectsTheNewestNoteWhateverTheSearch()
    {
        QFETCH(QString, search);
        NotesTestEnvironment env(QStringLiteral("views-appear"));
        writeNotes(env, 3);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        NotesView list(manager);
        // The search is set before the list is shown, so the newest note is already filtered out
        // when the list comes to select it. "Note 1" leaves neither Note 2 nor Note 0 in the list,
        // and still Note 2 must be selected.
        list.searchField()->setText(search);
        list.show();
        // Checked without waiting: with the notes loaded already, the selection is made during
        // show() itself.
        QVERIFY(manager.selectedNote());
        QCOMPARE(manager.selectedNote()->title(), QStringLiteral("Note 2"));
    }

    // One text written with a combined letter, the other with a letter and a combining accent: they match.
    void searchMatchesCanonicallyEquivalentText_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("query");
        // The composed form is four characters long and the decomposed one five, the accent being
        // a character of its own, so a plain comparison finds them different. The rows put the
        // decomposed form in the title, in the query and in the text in turn, and the last one
        // adds a difference in case.
        const QString composed = QStringLiteral("caf\u00e9");
        const QString decomposed = QStringLiteral("cafe\u0301");
        QTest::newRow("title decomposed") << decomposed << QString() << composed;
        QTest::newRow("query decomposed") << composed << QString() << decomposed;
        QTest::newRow("content decomposed")
            << QStringLiteral("Trip") << QStringLiteral("a ") + decomposed << composed;
        QTest::newRow("other case") << decomposed.toUpper() << QString() << composed;
    }
    void searchMatchesCanonicallyEquivalentText()
    {
        QFETCH(QString, title);
        QFETCH(QString, content);
        QFETCH(QString, query);
        NotesTestEnvironment env(QStringLiteral("views-search-nfc"));
        Note note(env.storage, title, content, {}, {});
        QVERIFY(NotesListModel::matchesSearch(note, query));
    }

    // Starts from a manager that was never loaded, with an empty folder. The note is created
    // through the event loop, so the selection is waited for; by then the list must hold it as its
    // single row.
    void theNewNoteButtonCreatesAndSelects()
    {
        NotesTestEnvironment env(QStringLiteral("views-create"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotesView view(manager);
        view.newNoteButton()->click();
        QTRY_VERIFY(manager.selectedNote());
        QCOMPARE(manager.selectedNote()->title(), QStringLiteral("New Note"));
        QCOMPARE(view.model()->rowCount(), 1);
    }

    // Shown while the notes still load, the list selects the newest note once they come, as it would have
    // on showing.
    void aListShownWhileLoadingSelectsTheNewestWhenTheNotesCome()
    {
        NotesTestEnvironment env(QStringLiteral("views-list-loading"));
        writeNotes(env, 3);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        // The spy is set before loadNotes(), and the view is built between the start of the load
        // and its end. The checks before loaded.wait() rely on the notes not being delivered until
        // the event loop runs.
        QSignalSpy loaded(&manager, &NoteManager::notesChanged);
        manager.loadNotes();
        NotesView view(manager);
        view.show();
        QVERIFY(!manager.selectedNote());
        // Until the notes come, the list's place says they are loading.
        const auto saysLoading = [&view] {
            // isVisibleTo() asks whether the label would be seen if the view were, so the answer
            // depends on the list's own switching between its message and its rows and not on the
            // state of the window.
            for (const QLabel* label : view.findChildren<QLabel*>())
                if (label->text() == QStringLiteral("Loading notes...") && label->isVisibleTo(&view))
                    return true;
            return false;
        };
        QVERIFY(manager.isLoading());
        QVERIFY(saysLoading());
        QVERIFY(!view.listView()->isVisibleTo(&view));
        QVERIFY(loaded.wait(5000));
        QVERIFY(!saysLoading());
        QVERIFY(view.listView()->isVisibleTo(&view));
        QVERIFY(manager.selectedNote());
        QCOMPARE(manager.selectedNote()->title(), QStringLiteral("Note 2"));
    }

    // One walk through the list's work in order: select by click, page, rename, search, delete.
    // Each step uses what the one before left, so the renamed note is the one searched for and
    // then deleted, and the steps cannot be reordered freely.
    void theListSelectsRenamesDeletesAndPagesPast20()
    {
        NotesTestEnvironment env(QStringLiteral("views-list"));
        writeNotes(env, 25);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        NotesView view(manager);
        view.resize(300, 400);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Showing the list selects the newest note.
        QCOMPARE(manager.selectedNote(), manager.notes().first());
        // The click is aimed at the row's rectangle, which is known once the window has been laid
        // out; hence the wait for exposure above. Row 1 of Note 24 down to Note 0 is Note 23.
        QListView* list = view.listView();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(view.model()->index(1)).center());
        QCOMPARE(manager.selectedNote()->title(), QStringLiteral("Note 23"));
        // Scrolling to the end brings the next page.
        list->scrollToBottom();
        // The model began with 20 rows, so 25 means that scrolling made the view ask for the rest.
        // This is waited for, as the view fetches in answer to the scroll.
        QTRY_COMPARE(view.model()->rowCount(), 25);
        // Rename through the sheet.
        view.startRename(manager.selectedNote());
        auto* dialog = view.findChild<QDialog*>();
        QVERIFY(dialog);
        QLineEdit* field = dialog->findChild<QLineEdit*>();
        field->setText(QStringLiteral("Renamed"));
        // The button is kept in a variable and checked before the click, so a sheet without a
        // "Rename" button fails with a clear message and not with a crash.
        QPushButton* rename = nullptr;
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->accessibleName() == u"Rename")
                rename = button;
        QVERIFY(rename);
        rename->click();
        QCOMPARE(manager.selectedNote()->title(), QStringLiteral("Renamed"));
        // Search by title, then delete the selected note with the Delete key, which asks once.
        view.searchField()->setText(QStringLiteral("renamed"));
        // The query is in lower case and the title is not, and the other notes hold the word
        // neither in title nor in text, so one row is left.
        QCOMPARE(view.model()->rowCount(), 1);
        const NotePtr doomed = manager.selectedNote();
        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        // `alerts` lives on this stack frame while the shared pointer outlives it. The guard is
        // declared after it and so runs before it is destroyed, also when a failing check returns
        // early.
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        list->setFocus();
        list->setCurrentIndex(view.model()->index(0));
        QTest::keyClick(list, Qt::Key_Delete);
        // The whole list of questions is compared, so this fails both when nothing was asked and
        // when the one key press asked twice.
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Delete \"Renamed\"?")});
        QCOMPARE(manager.selectedNote(), doomed);
        alerts.answer = true;
        QTest::keyClick(list, Qt::Key_Delete);
        QVERIFY(!manager.selectedNote());
        QCOMPARE(view.model()->rowCount(), 0);
        env.settle();
        QVERIFY(!QFile::exists(env.path(doomed->id() + QStringLiteral(".md"))));
    }

    // The page can change while a note's menu is open (a sign-out the server asked for): the list goes, and
    // its menu with it. Nothing is acted on and nothing is left to crash on.
    void aListClosedUnderItsMenuActsOnNothing()
    {
        NotesTestEnvironment env(QStringLiteral("views-menu-closed"));
        writeNotes(env, 2);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        // The pointer turns null by itself when the view is deleted, which is how the test sees
        // that the view is gone. The guard below deletes the view if a check fails before that;
        // deleting null afterwards does nothing.
        QPointer<NotesView> view = new NotesView(manager);
        const auto cleanup = qScopeGuard([&] { delete view.data(); });
        view->resize(300, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QListView* list = view->listView();
        const QPoint row = list->visualRect(view->model()->index(0)).center();
        bool menuShown = false;
        // Queued before the menu opens, so that it runs in the menu's own event loop. It deletes
        // the view while the code that opened the menu is still on the call stack, which is the
        // case being tested. A failing check in here leaves the lambda only; `menuShown` then
        // stays false and the test fails after the menu.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            menuShown = true;
            delete view.data();
        });
        // Returns once the menu has gone, and the view with it. `list` points to a deleted widget
        // from here on and must not be used again.
        Q_EMIT list->customContextMenuRequested(row);
        QVERIFY(menuShown);
        QVERIFY(!view);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(manager.notes().size(), 2);
    }

    // Moves time by hand to measure the pause. The keys fall at 0, 0.1 and 0.2 seconds, and at
    // 0.3, a tenth after the last one, nothing is saved; at 0.4 the save has happened once. So the
    // pause starts anew with each key and lasts more than 0.1 and at most 0.2 seconds.
    void typingSavesOnceAfterAPause()
    {
        NotesTestEnvironment env(QStringLiteral("views-debounce"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        // The note is handed over through the callback when the event loop delivers it, not when
        // createNote() returns. That is why `note` is waited for before it is used, here and in
        // the tests below that create their notes this way.
        manager.createNote(QStringLiteral("T"), {}, [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        // The page starts with the one Markdown theme and hands it to its editor.
        QCOMPARE(page.themeOption(), ThemeOption::docC());
        QCOMPARE(page.editor()->theme(), ThemeOption::docC());
        page.setNote(note);
        // The note's change signal stands for a save here: it must fire once for three keys, and
        // not again for a letter that was typed and taken back.
        QSignalSpy changed(note.get(), &Note::updatedAtChanged);
        for (const char* key : {"a", "b", "c"}) {
            QTest::keyClicks(page.editor(), QString::fromLatin1(key));
            env.scheduler.advance(0.1);
        }
        QCOMPARE(changed.size(), 0);
        env.scheduler.advance(0.1);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(note->content(), QStringLiteral("abc"));
        env.settle();
        QVERIFY(env.readFile(note->id() + QStringLiteral(".md")).endsWith("abc"));
        // A character typed and deleted within the pause writes nothing.
        QTest::keyClicks(page.editor(), QStringLiteral("d"));
        QTest::keyClick(page.editor(), Qt::Key_Backspace);
        env.scheduler.advance(0.3);
        QCOMPARE(changed.size(), 1);
    }

    // A save that cannot be written must not cost the person the words: the page says so in its
    // status line, and the editor goes on holding the text.
    void aFailedSaveIsShownOnThePage()
    {
        NotesTestEnvironment env(QStringLiteral("views-save-fails"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), {}, [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(note);
        page.show();
        // The notes folder goes away and a file takes its place: the next save cannot be written.
        QVERIFY(QDir(env.notesDir()).removeRecursively());
        // An ordinary file now has the folder's name, so the folder cannot simply be created again
        // by the next save. Without it, a storage that makes missing folders would succeed and the
        // test would show nothing.
        QFile blocker(env.notesDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::keyClicks(page.editor(), QStringLiteral("kept"));
        env.scheduler.advance(0.2);
        env.settle();
        QTRY_VERIFY(page.statusLabel()->isVisible());
        QVERIFY(page.statusLabel()->text().contains(QStringLiteral("could not be saved")));
        QCOMPARE(page.editor()->markdown(), QStringLiteral("kept"));
    }

    // Another editor saved the note's file while it was open here: its file keeps every byte, and the page
    // goes on with what was typed here as a new note beside it, its text and undo steps as they were, and
    // one message naming both. What is typed next goes into that new note.
    void aNoteSavedByAnotherEditorMeanwhileKeepsBothVersions()
    {
        NotesTestEnvironment env(QStringLiteral("views-changed-on-disk"));
        const QString id = BaseNoteStorage::newNoteId();
        const QString own = id + QStringLiteral(".md");
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        env.writeFile(
            own, NoteStorage::fileText({id, QStringLiteral("T"), QStringLiteral("first line"), date, date}));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        const NotePtr original = manager.notes().first();
        // The other editor's version differs in more than its last line: a byte-order mark, CR LF
        // line ends and a front matter key of its own. Comparing the file with these bytes later
        // shows that nothing was normalised or dropped.
        const QByteArray theirs =
            "\xEF\xBB\xBF---\r\nid: " + id.toLatin1() +
            "\r\ntitle: T\r\nsource: sync\r\n---\r\n\r\n# T\r\n\r\nfirst line\r\nsaved elsewhere";
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        // The note is opened, and its text read, before the file is changed below. With the two
        // the other way round the page would simply show the newer file and there would be no
        // conflict.
        manager.openNote(original);
        page.show();
        env.writeFile(own, theirs);
        const QString shown = page.editor()->markdown();
        QTest::keyClicks(page.editor(), QStringLiteral(" typed here"));
        env.scheduler.advance(0.3);
        env.settle();
        // The save runs into the changed file, and the page then moves to the new note. That
        // happens through the event loop, so it is waited for before the new note is looked at.
        QTRY_VERIFY(page.note() != original);
        const NotePtr kept = page.note();
        QCOMPARE(env.readFile(own), theirs);
        QCOMPARE(manager.selectedNote(), kept);
        QCOMPARE(manager.notes().size(), 2);
        QVERIFY(manager.notes().contains(original));
        // The original note now gives the other editor's text as the application reads it: without
        // front matter and title heading, and with plain line feeds.
        QCOMPARE(original->content(), QStringLiteral("first line\nsaved elsewhere"));
        QCOMPARE(page.editor()->markdown(), shown + QStringLiteral(" typed here"));
        QCOMPARE(env.storage.readContent(kept->id() + QStringLiteral(".md")).value_or(QString()),
                 shown + QStringLiteral(" typed here"));
        QVERIFY(kept->title().startsWith(QStringLiteral("T (edited in Talvo) ")));
        // Said in the page's quiet notice, not in the red line of a failed save; it stays while the person
        // types on, until closed.
        QVERIFY(!page.statusLabel()->isVisible());
        QVERIFY(page.notice()->isVisible());
        QCOMPARE(page.notice()->text(), Note::keptAsNewNoteMessage(QStringLiteral("T"), kept->title()));

        // The typing is undone step by step as before the save.
        QVERIFY(page.editor()->document()->isUndoAvailable());
        QTest::keyClick(page.editor(), Qt::Key_Z, Qt::ControlModifier);
        const QString undone = page.editor()->markdown();
        // " typed here" is 11 characters long. One undo must take away at least one of them, and
        // must not reach back into the text that was there before the typing. Both would go wrong
        // if the editor's text had been set anew when the page changed to the new note.
        QVERIFY2(undone.startsWith(shown) && undone.size() < shown.size() + 11, qPrintable(undone));
        // Typed after the undo to show that saves now go to the new note's file without another
        // conflict: the other editor's file is unchanged and there are still two notes.
        QTest::keyClicks(page.editor(), QStringLiteral(" and then"));
        env.scheduler.advance(0.3);
        env.settle();
        QCOMPARE(page.editor()->markdown(), undone + QStringLiteral(" and then"));
        QCOMPARE(env.storage.readContent(kept->id() + QStringLiteral(".md")).value_or(QString()),
                 page.editor()->markdown());
        QCOMPARE(env.readFile(own), theirs);
        QCOMPARE(manager.notes().size(), 2);
        QVERIFY(page.notice()->isVisible());
        page.notice()->closeButton()->click();
        QVERIFY(!page.notice()->isVisible());
    }

    // After both versions were kept, the chat beside the page is the chat of the person's copy: its chip
    // names it, and a question goes with the words on the page as context (typed after the chip was made
    // too), not with the other program's version.
    void theNotesChatFollowsTheKeptVersion()
    {
        NotesTestEnvironment env(QStringLiteral("views-kept-chat"));
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);
        // The centre is a local object and the default pointer is global. The guard comes after
        // the centre and so clears the pointer before the centre is destroyed, also when a check
        // returns early.
        const auto unset = qScopeGuard([] { NotificationCenter::setDefaultCenter(nullptr); });
        const QString id = BaseNoteStorage::newNoteId();
        const QString own = id + QStringLiteral(".md");
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        env.writeFile(
            own, NoteStorage::fileText({id, QStringLiteral("T"), QStringLiteral("first line"), date, date}));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        load(manager);
        const NotePtr original = manager.notes().first();
        // The original note already has its chat, so the page has one to leave. The chat for the
        // kept version does not exist yet and is made through the creation service given to the
        // page below.
        giveTheNoteItsChat(folders, original, env);
        // Takes the place of the real sender and keeps the requests, so the test can look at what
        // would have gone out with the question.
        RecordingSender sender;
        ChatCreationService creation(sender);
        creation.setFolderManager(&folders);
        const ChatUiContext context{env.scheduler, center, env.defaults, &folders, &sender};
        NoteDetailView page(manager, &folders, &creation, env.scheduler,
                            makeNoteChatPanelFactory(context, nullptr, manager));
        page.resize(1100, 700);
        manager.openNote(original);
        page.show();
        env.scheduler.advance(0.3);
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        // Changed while the note is open, as in the test before, to bring about the kept copy. The
        // later steps need the page to have moved to that copy and the scheduler to have run on,
        // so that the chat column has caught up.
        env.writeFile(own, env.readFile(own) + "\nsaved elsewhere");
        QTest::keyClicks(page.editor(), QStringLiteral(" typed here"));
        env.scheduler.advance(0.3);
        env.settle();
        QTRY_VERIFY(page.note() != original);
        const NotePtr kept = page.note();
        env.scheduler.advance(0.3);

        auto* panel = page.chatPanelArea()->findChild<NoteChatPanel*>();
        QVERIFY(panel && panel->chat() && panel->chatView());
        // The chat made for the kept version, named after it.
        QVERIFY2(panel->chat()->name().contains(kept->id()), qPrintable(panel->chat()->name()));
        auto* composer = panel->chatView()->findChild<ChatInputView*>();
        QVERIFY(composer);
        QCOMPARE(composer->selectedNotes().size(), 1);
        QCOMPARE(composer->selectedNotes().first().id, kept->id());
        bool chipNamed = false;
        // A chip is recognised by the accessible name of its remove button, which holds the note's
        // title. The loop keeps an earlier hit, so the order of the buttons does not matter.
        for (const QToolButton* button : panel->chatView()->findChildren<QToolButton*>())
            chipNamed = chipNamed || button->accessibleName() == QStringLiteral("Remove ") + kept->title();
        QVERIFY(chipNamed);
        shoot(page, QStringLiteral("kept-both-chat-chip-light"));
        {
            // The dark picture needs the application's palette, not just the page's, so that the
            // chat widgets are drawn with it too. Palette and size are put back before the test
            // goes on typing.
            const QPalette before = QApplication::palette();
            QApplication::setPalette(Screenshots::schemePalette(true));
            page.resize(860, 560);
            QCoreApplication::processEvents();
            shoot(page, QStringLiteral("kept-both-chat-chip-min-size-dark"));
            QApplication::setPalette(before);
            page.resize(1100, 700);
        }

        // Typed on the page after the chat was set up, then asked about.
        page.editor()->moveCursor(QTextCursor::End);
        QTest::keyClicks(page.editor(), QStringLiteral(" and then"));
        env.scheduler.advance(0.3);
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), QStringLiteral("What does it say?"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QCOMPARE(sender.requests.size(), 1);
        const ChatSendRequest& sent = sender.requests.first();
        QCOMPARE(sent.chat, panel->chat());
        QVERIFY(sent.context.has_value());
        const QString words = sent.context->value(QStringLiteral("contextMessage")).toString();
        // The context must hold both what was typed before the conflict and what was typed after
        // the chip was made. So the words are taken from the note when the question is sent and
        // not when the chip appeared.
        QVERIFY2(words.contains(QStringLiteral("first line typed here and then")), qPrintable(words));
        QVERIFY2(!words.contains(QStringLiteral("saved elsewhere")), qPrintable(words));
        QVERIFY(words.contains(kept->title()));
    }

    // Pictures of the notes list and the page after both versions were kept, light and dark, at the size the
    // main window gives them at its least size and at a large one.
    void screenshotsOfBothVersionsKept_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void screenshotsOfBothVersionsKept()
    {
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(Screenshots::schemePalette(dark));
        // Restores the palette on every way out, including a failed check, as the tests after this
        // one compare colours.
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        NotesTestEnvironment env(QStringLiteral("views-kept-shots"));
        const QString id = BaseNoteStorage::newNoteId();
        const QString own = id + QStringLiteral(".md");
        const QDateTime date(QDate(2026, 12, 17), QTime(2, 40), Qt::UTC);
        env.writeFile(own, NoteStorage::fileText({id, QStringLiteral("Shopping list"),
                                                  QStringLiteral("- bread\n- milk"), date, date}));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        const NotePtr original = manager.notes().first();
        // Declared after the manager, so the list and the page it owns are destroyed while the
        // manager still exists.
        QWidget host;
        auto* layout = new QHBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* list = new NotesView(manager, &host);
        list->setFixedWidth(260);
        layout->addWidget(list);
        auto* page = new NoteDetailView(manager, nullptr, nullptr, env.scheduler, {}, &host);
        layout->addWidget(page, 1);
        manager.openNote(original);
        // The list's fixed 260 leaves 400 for the page at this size. There the notice with its two
        // note titles has the least room.
        host.resize(660, 560);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        env.writeFile(own, env.readFile(own) + "- butter added by another program\n");
        page->editor()->moveCursor(QTextCursor::End);
        // Return starts a new line at the end, so the typed words differ from the line the other
        // program added and the conflict can be seen in the picture.
        QTest::keyClick(page->editor(), Qt::Key_Return);
        QTest::keyClicks(page->editor(), QStringLiteral("cheese typed after"));
        env.scheduler.advance(0.3);
        env.settle();
        QTRY_VERIFY(page->note() != original);
        QTRY_VERIFY(page->notice()->isVisible());
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QVERIFY(Screenshots::save(&host, QStringLiteral("notes"),
                                  QStringLiteral("kept-both-min-size-") + scheme));
        host.resize(1100, 800);
        QCoreApplication::processEvents();
        QVERIFY(
            Screenshots::save(&host, QStringLiteral("notes"), QStringLiteral("kept-both-large-") + scheme));
    }

    // Another editor saved the note's file after the list was read and before the note was opened: the page
    // shows that file, title and text, and what is typed goes into it. Nothing conflicted: no second note,
    // no message.
    void aNoteSavedByAnotherEditorBeforeItWasOpenedTakesTheTyping()
    {
        NotesTestEnvironment env(QStringLiteral("views-changed-before-opening"));
        const QString id = BaseNoteStorage::newNoteId();
        const QString own = id + QStringLiteral(".md");
        const QDateTime date(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC);
        env.writeFile(
            own, NoteStorage::fileText({id, QStringLiteral("T"), QStringLiteral("first line"), date, date}));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        const NotePtr note = manager.notes().first();
        const QByteArray theirs =
            "\xEF\xBB\xBF---\r\nid: " + id.toLatin1() +
            "\r\ntitle: Their T\r\nsource: sync\r\n---\r\n\r\n# Their T\r\n\r\nfirst line\r\nsaved elsewhere";
        // Between reading the list and opening the note. The manager still holds the old title
        // from the list, and opening has to bring in the new title along with the new text.
        env.writeFile(own, theirs);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        manager.openNote(note);
        page.show();
        QCOMPARE(page.editor()->markdown(), QStringLiteral("first line\nsaved elsewhere"));
        QCOMPARE(page.note()->title(), QStringLiteral("Their T"));
        QTest::keyClicks(page.editor(), QStringLiteral(" typed here"));
        env.scheduler.advance(0.3);
        env.settle();
        QCOMPARE(page.note(), note);
        QCOMPARE(manager.notes().size(), 1);
        QVERIFY(!page.statusLabel()->isVisible());
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files), QStringList{own});
        // The file is the other editor's bytes with the typed words at the end: the byte-order
        // mark, the CR LF line ends, the `source` line and the heading come through the save
        // unchanged.
        QCOMPARE(env.readFile(own), theirs + " typed here");
    }

    // A sync tool puts back an earlier save of the note open here after the last word was saved; once the
    // person opens another note, the note they left is written again with every word, with no second note
    // and no message.
    void aNoteLeftAfterASyncToolPutBackAnEarlierSaveHasItsLastWords()
    {
        NotesTestEnvironment env(QStringLiteral("views-echo-left"));
        writeNotes(env, 2);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        const NotePtr first = manager.notes().first();
        const QString own = first->id() + QStringLiteral(".md");
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        manager.openNote(first);
        page.show();
        QTest::keyClicks(page.editor(), QStringLiteral(" Alpha1"));
        // One second is well past the pause before a save, so this state is really on disk when it
        // is copied into `earlier`.
        env.scheduler.advance(1);
        env.settle();
        const QByteArray earlier = env.readFile(own);
        QVERIFY(earlier.contains("Alpha1"));
        QTest::keyClicks(page.editor(), QStringLiteral(" Alpha2w5"));
        env.scheduler.advance(1);
        env.settle();
        QVERIFY(env.readFile(own).contains("Alpha2w5"));
        // The bytes put back are a version this program wrote itself, not somebody else's words.
        // So the file differs from the last save and yet holds nothing new to keep, and a second
        // note would be wrong.
        env.writeFile(own, earlier);

        // Nothing unsaved is left in the editor, so no pending save would repair the file. Leaving
        // the note has to notice by itself that the file no longer holds the last words.
        manager.openNote(manager.notes().last());
        env.settle();
        QVERIFY2(env.readFile(own).contains("Alpha1 Alpha2w5"), env.readFile(own).constData());
        QCOMPARE(manager.notes().size(), 2);
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files).size(), 2);
    }

    // A note another program wrote (CR LF, a byte-order mark, mode 0640, front matter of its own) opened on
    // the page, left for another note, and closed at quit: reading writes nothing, its file keeps every
    // byte, its mode and its inode.
    void aForeignNoteOpenedAndClosedAtQuitIsNotWritten()
    {
        NotesTestEnvironment env(QStringLiteral("views-foreign-quit"));
        const QByteArray foreign =
            "\xEF\xBB\xBF---\r\nauthor: Ann\r\ntags: [a, b]\r\ntitle: Journal\r\n---\r\n"
            "\r\n# Journal\r\n\r\nMonday\r\n- [ ] call\r\n";
        const QString fileName = QStringLiteral("journal.md");
        env.writeFile(fileName, foreign);
        // Owner may read and write and the group may read, which is 0640. This mode and the file's
        // details are taken before the application sees the file, for the comparison at the end.
        QVERIFY(QFile::setPermissions(env.path(fileName),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        writeNotes(env, 1);
        struct stat before
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(fileName)).constData(), &before), 0);
        {
            // Held by pointer so that it can be destroyed at a chosen moment, which plays the part
            // of quitting. The page is in an inner block and goes first, because it refers to the
            // manager.
            auto manager = std::make_unique<NoteManager>(env.storage, env.scheduler, nullptr);
            load(*manager);
            NotePtr journal;
            NotePtr other;
            for (const NotePtr& note : manager->notes())
                (note->lastSavedFilename() == fileName ? journal : other) = note;
            QVERIFY(journal && other);
            {
                NoteDetailView page(*manager, nullptr, nullptr, env.scheduler);
                manager->openNote(journal);
                page.show();
                QVERIFY(QTest::qWaitForWindowExposed(&page));
                QVERIFY(page.editor()->markdown().contains(QStringLiteral("Monday")));
                // Leaving a note and closing the page are the moments at which unsaved words are
                // written. The test passes through both with nothing typed, and neither may write.
                manager->openNote(other);
                env.settle();
                manager->openNote(journal);
                env.scheduler.advance(1);
                env.settle();
            }
            manager.reset();
            env.settle();
        }
        QCOMPARE(env.readFile(fileName), foreign);
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(env.path(fileName)).constData(), &after), 0);
        // The inode tells a file that was replaced by a new one of the same name, which equal
        // bytes would hide. The modification time tells one that was rewritten in place with the
        // same bytes. Together they show that nothing was written at all.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }

    // A note whose file is not UTF-8 text is shown as far as it reads, with a notice, and cannot be
    // changed: its file keeps every byte.
    void aDamagedNoteIsShownReadOnly()
    {
        NotesTestEnvironment env(QStringLiteral("views-damaged"));
        const QString id = BaseNoteStorage::newNoteId();
        // The bytes e9 and ef are Latin-1 letters that do not decode as UTF-8 in these places.
        // They stand in the front matter, the heading and the text, so no part of the file could
        // be written back from its decoded form without loss.
        const QByteArray damaged =
            "---\nid: " + id.toLatin1() + "\ntitle: Caf\xe9\n---\n\n# Caf\xe9\n\nna\xefve text";
        env.writeFile(id + QStringLiteral(".md"), damaged);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        QCOMPARE(manager.notes().size(), 1);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(manager.notes().first());
        page.show();
        QVERIFY(page.readOnlyNotice()->isVisible());
        QVERIFY(page.editor()->isReadOnly());
        const QString shown = page.editor()->markdown();
        // Both ways of changing a note are tried, typing in the text and editing the title.
        // Neither may start: the editor's text stays as it was and the title field does not open.
        // The time that follows would let a pending save run.
        QTest::keyClicks(page.editor(), QStringLiteral("more"));
        page.startTitleEdit();
        QVERIFY(page.titleField()->isHidden());
        env.scheduler.advance(0.5);
        env.settle();
        QCOMPARE(page.editor()->markdown(), shown);
        QCOMPARE(env.readFile(id + QStringLiteral(".md")), damaged);
        QCOMPARE(QDir(env.notesDir()).entryList(QDir::Files).size(), 1);
        page.resize(1100, 700);
        shoot(page, QStringLiteral("note-read-only-light"));
        page.setPalette(darkPalette());
        shoot(page, QStringLiteral("note-read-only-dark"));
        // An empty palette takes back the page's own colours, so it follows the application again.
        page.setPalette(QPalette());

        // Another note is editable again.
        NotePtr other;
        // Read-only belongs to the note and not to the page, so showing a sound note must lift it
        // from the same editor and hide the notice.
        manager.createNote(QStringLiteral("Fine"), {}, [&](const NotePtr& created) { other = created; });
        QTRY_VERIFY(other);
        page.setNote(other);
        QVERIFY(!page.readOnlyNotice()->isVisible());
        QVERIFY(!page.editor()->isReadOnly());
    }

    // With a search shown, a note whose text is changed on its page is found by its new text after the pause
    // that saves it, and no longer by its old one.
    void aNoteEditedOnItsPageIsFoundByItsNewText()
    {
        NotesTestEnvironment env(QStringLiteral("views-search-edited"));
        writeNotes(env, 3);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        NotesView list(manager);
        list.show();
        // Three notes are listed as Note 2, Note 1 and Note 0, so this is Note 1, whose text
        // begins with "Body of note 1".
        const NotePtr note = manager.notes().at(1);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(note);
        QTest::keyClick(page.editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(page.editor(), QStringLiteral("quokka"));
        list.searchField()->setText(QStringLiteral("quokka"));
        // The search runs in the background. Its result means something only once isSearching() is
        // false, so each change of query or text is followed by this wait.
        QTRY_VERIFY(!list.model()->isSearching());
        // Not saved yet: the note's text is still the old one.
        QCOMPARE(list.model()->rowCount(), 0);
        // Ends the pause, so the note takes over the editor's text. The query in the field has not
        // changed; the list has to search again because the note did.
        env.scheduler.advance(0.3);
        QTRY_VERIFY(!list.model()->isSearching());
        QCOMPARE(list.model()->filteredNotes(), (QList<NotePtr>{note}));
        list.searchField()->setText(QStringLiteral("Body of note 1"));
        QTRY_VERIFY(!list.model()->isSearching());
        QCOMPARE(list.model()->rowCount(), 0);
    }

    // The note's text is built from the editor only when it is written, not at every key: whatever ends the
    // typing (a pause, another note, the page going at quit), the note, the file, the chat's view of the note
    // and the search all have the last words, in a plain note and in one with a line held in pieces.
    void theLastWordsReachEveryReader_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("longLine");
        // Three ways for the typing to end, each with a short and a long line, six rows in all.
        // The roads are compared as text further down, so the names here and there have to agree.
        for (const QString& road :
             {QStringLiteral("pause"), QStringLiteral("another note"), QStringLiteral("page goes")}) {
            QTest::addRow("%s", qPrintable(road)) << road << false;
            QTest::addRow("%s, long line", qPrintable(road)) << road << true;
        }
    }
    void theLastWordsReachEveryReader()
    {
        QFETCH(QString, road);
        QFETCH(bool, longLine);
        NotesTestEnvironment env(QStringLiteral("views-last-words"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note, other;
        manager.createNote(QStringLiteral("A"), {}, [&](const NotePtr& created) { note = created; });
        manager.createNote(QStringLiteral("B"), {}, [&](const NotePtr& created) { other = created; });
        QTRY_VERIFY(note && other);
        // The long line is 20,000 times five characters, 100,000 in all, which the editor splits
        // over several blocks. The short variant is three lines in three blocks.
        const QString start =
            QStringLiteral("# Start\n") +
            (longLine ? QStringLiteral("word ").repeated(20'000) : QStringLiteral("word ")) +
            QStringLiteral("\nend");
        note->updateContent(start);
        NotesView list(manager);
        auto page = std::make_unique<NoteDetailView>(manager, nullptr, nullptr, env.scheduler);
        page->setNote(note);
        RealTimeMarkdownEditor* editor = page->editor();
        // Confirms that the long row really tests a line held in pieces: more than three blocks
        // with the long line, exactly as many as there are lines without it.
        QCOMPARE(editor->document()->blockCount() > 3, longLine);
        // Keys in the middle of the (long) line and at the end, in one go.
        QTextCursor caret(editor->document()->findBlockByNumber(editor->document()->blockCount() / 2));
        // The block in the middle: number 1 of three is the "word " line, and in the long text it
        // is a piece from inside the long line. The caret stands at the start of that block, so
        // what is typed comes before a "word".
        editor->setTextCursor(caret);
        QTest::keyClicks(editor, QStringLiteral("quokka "));
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, QStringLiteral("last"));
        const QString expected = editor->markdown();
        QVERIFY(expected.contains(QStringLiteral("quokka word")));
        QVERIFY(expected.endsWith(QStringLiteral("\nend\nlast")));
        // "quokka " adds 7 characters, and the line break with "last" adds 5. A break put in
        // between the pieces of the long line would make the text longer than these 12.
        QCOMPARE(expected.size(), start.size() + 12);

        // The scheduler moves in the first road only. In the other two the pause is still running,
        // so the words reach the note because the page writes them when it lets go of it.
        if (road == u"pause")
            env.scheduler.advance(0.2);
        else if (road == u"another note")
            page->setNote(other);
        else
            page.reset();
        QCOMPARE(note->content(), expected);
        // What the chat would be given for this note. It is checked before env.settle(), so it
        // comes from the note in memory and not from the file.
        QCOMPARE(noteContextItem(*note).text(), expected);
        env.settle();
        QVERIFY(env.readFile(note->id() + QStringLiteral(".md")).endsWith(expected.toUtf8()));
        list.searchField()->setText(QStringLiteral("quokka"));
        QTRY_VERIFY(!list.model()->isSearching());
        QCOMPARE(list.model()->filteredNotes(), (QList<NotePtr>{note}));
    }

    // A long note opened for the first time shows its top, with the caret at the end of its text, whether the
    // page was on screen or shown after; opened again, it shows the caret where the person left it.
    void aLongNoteOpensAtItsTop_data()
    {
        QTest::addColumn<bool>("pageShownFirst");
        QTest::newRow("page on screen") << true;
        QTest::newRow("page shown after") << false;
    }
    void aLongNoteOpensAtItsTop()
    {
        QFETCH(bool, pageShownFirst);
        NotesTestEnvironment env(QStringLiteral("views-long-note-top"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note, other;
        QStringList lines;
        // At 300 lines the note is much taller than the 500 high page, so its top and its end
        // cannot be on screen together and the scroll position tells which is shown.
        for (int i = 0; i < 300; ++i)
            lines << QStringLiteral("Line %1").arg(i);
        manager.createNote(QStringLiteral("Long"), lines.join(u'\n'),
                           [&](const NotePtr& created) { note = created; });
        manager.createNote(QStringLiteral("Other"), {}, [&](const NotePtr& created) { other = created; });
        QTRY_VERIFY(note && other);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(700, 500);
        if (pageShownFirst) {
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
        }
        page.setNote(note);
        if (!pageShownFirst) {
            page.show();
            QVERIFY(QTest::qWaitForWindowExposed(&page));
        }
        QCoreApplication::processEvents();
        RealTimeMarkdownEditor* editor = page.editor();
        // characterCount() includes the separator after the last block, so the last place a caret
        // can stand is one less. The caret is at the end while the view is at the top, and the
        // page must not scroll to the caret on a first opening.
        QCOMPARE(editor->textCursor().position(), editor->document()->characterCount() - 1);
        QVERIFY(editor->verticalScrollBar()->maximum() > 0);
        QCOMPARE(editor->verticalScrollBar()->value(), 0);

        // Going away and back makes this the second opening. The caret was left at the end, so now
        // the view has to be scrolled down and the caret within it.
        page.setNote(other);
        page.setNote(note);
        QCoreApplication::processEvents();
        QVERIFY(editor->verticalScrollBar()->value() > 0);
        QVERIFY(editor->viewport()->rect().contains(editor->cursorRect()));
    }

    // No time passes between typing and the change of note, so the pause has not run out. The
    // words must be in the first note as soon as setNote() returns, and must not show up in the
    // second.
    void anEditIsNotLostWhenAnotherNoteOpens()
    {
        NotesTestEnvironment env(QStringLiteral("views-switch"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr first, second;
        manager.createNote(QStringLiteral("A"), {}, [&](const NotePtr& created) { first = created; });
        manager.createNote(QStringLiteral("B"), {}, [&](const NotePtr& created) { second = created; });
        QTRY_VERIFY(first && second);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(first);
        QTest::keyClicks(page.editor(), QStringLiteral("quick"));
        page.setNote(second);
        QCOMPARE(first->content(), QStringLiteral("quick"));
        QCOMPARE(page.editor()->markdown(), QString());
    }

    // Undo in a note just opened brings back nothing of the note shown before, even when both are empty.
    void undoInANewNoteBringsNothingOfTheLast()
    {
        NotesTestEnvironment env(QStringLiteral("views-undo"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr first, second;
        manager.createNote(QStringLiteral("A"), {}, [&](const NotePtr& created) { first = created; });
        QTRY_VERIFY(first);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(first);
        QTest::keyClicks(page.editor(), QStringLiteral("draft"));
        page.editor()->selectAll();
        QTest::keyClick(page.editor(), Qt::Key_Delete);
        // Both notes are empty at this point, so putting in the second note's text changes nothing
        // that can be seen. The undo history still has to be emptied, or Ctrl+Z would bring the
        // first note's "draft" into the second and the next save would store it there.
        manager.createNote(QStringLiteral("B"), {}, [&](const NotePtr& created) { second = created; });
        QTRY_VERIFY(second);
        page.setNote(second);
        QTest::keyClick(page.editor(), Qt::Key_Z, Qt::ControlModifier);
        env.scheduler.advance(0.3);
        env.settle();
        QCOMPARE(page.editor()->markdown(), QString());
        QCOMPARE(second->content(), QString());
        QCOMPARE(first->content(), QString());
    }

    // Says which titles are taken. One of spaces only is stored as typed, without trimming, while
    // an empty one is refused: the note keeps "T" and the field stays open.
    void theTitleIsRenamedInPlace_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("stillEditing");
        QTest::newRow("new title") << "Plans"
                                   << "Plans" << false;
        QTest::newRow("spaces only") << "   "
                                     << "   " << false;
        QTest::newRow("empty") << ""
                               << "T" << true;
    }
    void theTitleIsRenamedInPlace()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(bool, stillEditing);
        NotesTestEnvironment env(QStringLiteral("views-title"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(900, 600);
        page.show();
        page.setNote(note);
        // The header is 120 high, 130 while the title is edited: the text below moves by those 10 only.
        QTRY_COMPARE(page.header()->height(), 120);
        // Measured once the header has reached its resting height, since the editor's place is
        // compared with it both while the title is edited and afterwards.
        const int textTop = page.editor()->y();
        page.titleButton()->click();
        QCOMPARE(page.titleField()->text(), QStringLiteral("T"));
        QTRY_COMPARE(page.header()->height(), 130);
        QTRY_COMPARE(page.editor()->y(), textTop + 10);
        page.titleField()->setText(typed);
        // Commits straight away, without moving the keyboard, so that this test is about the
        // outcome; what losing the focus does is for the next test.
        page.commitTitleEdit();
        QCOMPARE(note->title(), stored);
        QCOMPARE(page.titleField()->isHidden(), !stillEditing);
        // A refused title leaves the header at its taller size, because the field is still there.
        // A taken one brings header and text back to where they were.
        QTRY_COMPARE(page.header()->height(), stillEditing ? 130 : 120);
        QTRY_COMPARE(page.editor()->y(), stillEditing ? textTop + 10 : textTop);
    }

    // A menu opened over the title field (its context menu) takes the focus only for a moment: the field
    // stays open with what was typed; the focus leaving for the note's text commits it.
    void theTitleFieldOutlastsAMenuOverIt()
    {
        NotesTestEnvironment env(QStringLiteral("views-title-menu"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(900, 600);
        page.show();
        page.activateWindow();
        // Focus moves between widgets only in an active window, and this whole test is about who
        // has the focus.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        page.setNote(note);
        page.titleButton()->click();
        QLineEdit* field = page.titleField();
        QTRY_VERIFY(field->hasFocus());
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Plans"));
        // The menu belongs to the field and is opened with popup(), which returns at once, so the
        // test can look at the field while the menu is up.
        QMenu menu(field);
        menu.addAction(QStringLiteral("Paste"));
        menu.popup(field->mapToGlobal(QPoint(0, field->height())));
        QTRY_VERIFY(menu.isVisible());
        QVERIFY(field->isVisible());
        menu.close();
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(field->isVisible());
        // The title is still the old one after the menu has closed, which shows that the typed
        // words were kept in the field and not committed by the passing loss of focus.
        QCOMPARE(note->title(), QStringLiteral("T"));
        page.editor()->setFocus();
        QTRY_VERIFY(field->isHidden());
        QCOMPARE(note->title(), QStringLiteral("Plans"));
    }

    // A title too long for one line of the column goes on to a second line, and is shortened with "…" only
    // past that; the tooltip holds it whole.
    void aLongTitleTakesASecondLine()
    {
        NotesTestEnvironment env(QStringLiteral("views-long-title"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        const QString title = QStringLiteral("Project kickoff with a title long enough to wrap");
        NotePtr note;
        manager.createNote(title, QStringLiteral("x"), [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(900, 600);
        page.show();
        page.setNote(note);
        QTRY_COMPARE(page.titleButton()->toolTip(), title);
        QString shown = page.titleButton()->text();
        // One line break means exactly two lines. The break stands in place of a space, so turning
        // it back into one must give the title again with nothing cut off. `shown` is not const
        // because replace() changes it.
        QVERIFY2(shown.count(u'\n') == 1, qPrintable(shown));
        QCOMPARE(shown.replace(u'\n', u' '), title);
        // Both lines stand in the header.
        QTRY_VERIFY(page.titleButton()->height() >= page.titleButton()->sizeHint().height());
        QVERIFY(page.header()->rect().contains(page.titleButton()->geometry()));

        // A version kept beside another program's shows its name whole, time included, in a narrow column.
        const QString kept = QStringLiteral("Shopping list (edited in Talvo) 2026-12-17 02:42");
        note->updateTitle(kept);
        // Narrower than the page was, with a longer title, so the wrap has to be worked out again
        // after both a change of title and a change of width. The tooltip is waited for first, as
        // it shows that the new title has arrived.
        page.resize(400, 600);
        QTRY_COMPARE(page.titleButton()->toolTip(), kept);
        QTRY_COMPARE(page.titleButton()->text().replace(u'\n', u' '), kept);
        QTRY_VERIFY(page.titleButton()->height() >= page.titleButton()->sizeHint().height());
        QVERIFY(page.header()->rect().contains(page.titleButton()->geometry()));
    }

    // The text has "beta" at 6 and again at 17: the first line takes places 0 to 9, the line break
    // 10, and "gamma " 11 to 16. Typing selects the first match and Return goes to the next one.
    // Escape gives the keyboard back to the editor, and nothing that was typed may have landed in
    // the note.
    void ctrlFFindsInTheNote()
    {
        NotesTestEnvironment env(QStringLiteral("views-find"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("alpha beta\ngamma beta"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.setNote(note);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.editor()->setFocus();
        QTest::keyClick(page.editor(), Qt::Key_F, Qt::ControlModifier);
        auto* field = page.findChild<QLineEdit*>(QString(), Qt::FindChildrenRecursively);
        QList<QLineEdit*> fields = page.findChildren<QLineEdit*>();
        // The page has more than one line edit, the title's among them, so the find field is
        // picked by its accessible name. It replaces whatever the first lookup gave.
        field = *std::find_if(fields.begin(), fields.end(),
                              [](QLineEdit* f) { return f->accessibleName() == u"Find in note"; });
        QTRY_VERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("beta"));
        QCOMPARE(page.editor()->textCursor().selectionStart(), 6);
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(page.editor()->textCursor().selectionStart(), 17);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(page.editor()->hasFocus());
        QCOMPARE(page.editor()->markdown(), QStringLiteral("alpha beta\ngamma beta"));
    }

    // The values fit 70 per cent of the page up to 1000, but no less than 400, and half the page
    // above that, but no more than 800. For 500 the share would be 350 and is raised to 400; 600
    // gives 420. The width drops between 1000 and 1001, from 700 to 500.5, and for 2000 the half,
    // 1000, is held at 800.
    void columnWidthFollowsThePage_data()
    {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("expected");
        QTest::newRow("500") << 500.0 << 400.0;
        QTest::newRow("600") << 600.0 << 420.0;
        QTest::newRow("1000") << 1000.0 << 700.0;
        QTest::newRow("1001") << 1001.0 << 500.5;
        QTest::newRow("2000") << 2000.0 << 800.0;
    }
    void columnWidthFollowsThePage()
    {
        QFETCH(double, w);
        QFETCH(double, expected);
        QCOMPARE(NoteDetailView::columnWidth(w), expected);
    }

    void datesReadTodayYesterdayOrTheDate()
    {
        // The day taken as today is passed in, so "Today" and "Yesterday" do not depend on when
        // the test runs.
        const QDate today(2025, 3, 10);
        QCOMPARE(NoteDetailView::formatDate(QDateTime(today, QTime(12, 0)), today), QStringLiteral("Today"));
        QCOMPARE(NoteDetailView::formatDate(QDateTime(today.addDays(-1), QTime(12, 0)), today),
                 QStringLiteral("Yesterday"));
        QVERIFY(NoteDetailView::formatDate(QDateTime(today.addDays(-5), QTime(12, 0)), today).contains(u'5'));
        // Older days, on the page and in the list alike, in the medium style: "Mar 5, 2025".
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // The medium style depends on the language, so the exact text can be compared under a
        // fixed locale only. The default holds for the whole program and is set back to the
        // system's at the end.
        QLocale::setDefault(english);
        QCOMPARE(NoteDetailView::formatDate(QDateTime(today.addDays(-5), QTime(12, 0)), today),
                 QStringLiteral("Mar 5, 2025"));
        QCOMPARE(NotesView::dateText(QDateTime(today.addDays(-5), QTime(12, 0))),
                 QStringLiteral("Mar 5, 2025"));
        QLocale::setDefault(QLocale::system());
    }

    // Beside a note column narrower than its least width the chat folds to its toggle; the toggle then shows
    // the chat in the note's place, and a wider page shows both again.
    void theChatFoldsToItsToggleOnANarrowPage()
    {
        NotesTestEnvironment env(QStringLiteral("views-chat-fold"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        giveTheNoteItsChat(folders, note, env);
        // A plain label takes the place of the real chat panel. The test is about the column that
        // holds it, and this way it needs neither a sender nor a notification centre.
        NoteDetailView page(
            manager, &folders, nullptr, env.scheduler,
            [&](NoteChatViewModel&, QWidget* parent) { return new QLabel(QStringLiteral("panel"), parent); });
        page.resize(700, 600);
        page.show();
        page.setNote(note);
        env.scheduler.advance(0.3);
        // Two things are kept apart here: the view model says the chat is wanted, while the page
        // at 700 wide has no room for it. The toggle follows what can be seen, so it is off
        // although the panel counts as visible.
        QVERIFY(page.chatViewModel().isPanelVisible());
        QVERIFY(!page.chatPanelArea()->isVisible());
        QVERIFY(page.editor()->isVisible());
        QVERIFY(!page.chatToggle()->isChecked());
        QCOMPARE(page.chatToggle()->toolTip(), QStringLiteral("Show chat panel"));

        page.chatToggle()->click();
        QVERIFY(page.chatPanelArea()->isVisible());
        QVERIFY(!page.editor()->isVisible());
        // On a narrow page the chat takes the full width in the note's place, not its usual 320
        // beside it.
        QCOMPARE(page.chatPanelArea()->width(), 700);
        QVERIFY(page.chatToggle()->isChecked());
        page.chatToggle()->click();
        QVERIFY(!page.chatPanelArea()->isVisible());
        QVERIFY(page.editor()->isVisible());

        page.resize(1100, 600);
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        QVERIFY(page.editor()->isVisible());
        // It slides open beside the note and fades in.
        QVERIFY(page.chatPanelArea()->maximumWidth() < 320);
        // One effect on the whole column does the fading. It is switched on while the column moves
        // and off again when it has arrived, so a column at rest is drawn without it.
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page.chatPanelArea()->graphicsEffect());
        QVERIFY(fade && fade->isEnabled() && fade->opacity() < 1.0);
        QTRY_COMPARE(page.chatPanelArea()->width(), 320);
        QTRY_VERIFY(!fade->isEnabled());
        // The editor's right edge and the column's left edge are both brought into the page's
        // coordinates, as they have different parents. The column must take its room from the note
        // and not lie over it.
        QVERIFY(page.editor()->mapTo(&page, QPoint(page.editor()->width(), 0)).x() <=
                page.chatPanelArea()->mapTo(&page, QPoint(0, 0)).x());

        // Closed, it slides away and fades out before it goes.
        page.chatToggle()->click();
        // The toggle changes at once, while the column stays visible until the animation has
        // ended. Code that asks whether the chat is open gets different answers from the two in
        // between.
        QVERIFY(!page.chatToggle()->isChecked());
        QVERIFY(page.chatPanelArea()->isVisible());
        QVERIFY(fade->isEnabled());
        QTRY_VERIFY(page.chatPanelArea()->width() < 320 && fade->opacity() < 1.0);
        QTRY_VERIFY(!page.chatPanelArea()->isVisible());
        QVERIFY(page.editor()->isVisible());
        QVERIFY(!fade->isEnabled());

        // And opens again.
        page.chatToggle()->click();
        QVERIFY(page.chatPanelArea()->isVisible());
        QTRY_COMPARE(page.chatPanelArea()->width(), 320);
    }

    // A note file without an id of its own (made by hand, or a copy of another note's file) is known by the
    // same id at the next start, so the chat beside it is found again rather than a new one made. The id is
    // made from the file's name: listing writes nothing, every byte of the file stays; a file that is not
    // UTF-8 text keeps its chat too.
    void aNoteWithoutAnIdOfItsOwnKeepsItsChatAcrossStarts_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("original");
        const QString other = QStringLiteral("8C1D7A52-3E4F-4B6A-9D0C-1E2F3A4B5C6D");
        const QDateTime date(QDate(2025, 2, 1), QTime(8, 0), Qt::UTC);
        QTest::newRow("made by hand") << "groceries.md" << QByteArray("milk\n- eggs") << QString();
        // The copy has the original's id inside but not its name. Both files are written with the
        // same bytes below, so nothing but the file name can tell the two notes apart.
        QTest::newRow("a copy of another note's file")
            << "groceries copy.md"
            << NoteStorage::fileText(
                   {other, QStringLiteral("Groceries"), QStringLiteral("milk\n- eggs"), date, date})
            << other + QStringLiteral(".md");
        QTest::newRow("not UTF-8 text") << "groceries.md" << QByteArray("milk\n- caf\xe9") << QString();
    }
    void aNoteWithoutAnIdOfItsOwnKeepsItsChatAcrossStarts()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, original);
        NotesTestEnvironment env(QStringLiteral("views-note-without-id"));
        env.writeFile(fileName, bytes);
        if (!original.isEmpty())
            env.writeFile(original, bytes);
        // Decoding puts a replacement character where a byte does not fit, and encoding that gives
        // three bytes, ef bf bd, where e9 was one. The round trip therefore gives the same bytes
        // back only for real UTF-8 text.
        const bool text = QString::fromUtf8(bytes).toUtf8() == bytes;
        const auto listed = [&](NoteManager& manager) {
            for (const NotePtr& note : manager.notes())
                if (note->lastSavedFilename() == fileName)
                    return note;
            return NotePtr();
        };
        FolderManager folders;
        QString id;
        {
            // The inner block is the first start: the manager goes at its end. The folders live on
            // outside it and carry the chat over to the second start.
            NoteManager first(env.storage, env.scheduler, &folders);
            load(first);
            const NotePtr note = listed(first);
            QVERIFY(note);
            id = note->id();
            giveTheNoteItsChat(folders, note, env);
        }
        env.settle();
        QCOMPARE(env.readFile(fileName), bytes);

        // A storage of its own, so that nothing the first one remembers about files or ids can
        // help. The id has to come out the same from the folder alone.
        NoteStorage nextStart;
        NoteManager second(nextStart, env.scheduler, &folders);
        load(second);
        const NotePtr again = listed(second);
        QVERIFY(again);
        QCOMPARE(again->id(), id);
        // For the damaged file readContent() gives no value, which value_or() turns into an empty
        // text. The note still has its id and its chat, as these do not need the file to decode.
        QCOMPARE(nextStart.readContent(fileName).value_or(QString()),
                 text ? QStringLiteral("milk\n- eggs") : QString());
        NoteDetailView page(
            second, &folders, nullptr, env.scheduler,
            [](NoteChatViewModel&, QWidget* parent) { return new QLabel(QStringLiteral("panel"), parent); });
        page.resize(1100, 700);
        page.show();
        page.setNote(again);
        env.scheduler.advance(0.3);
        QVERIFY(page.chatViewModel().chat());
        QCOMPARE(page.chatViewModel().chat()->associatedNoteId(), std::optional<QString>(id));
        // Still one chat: the page found the one from the first start and did not add another.
        QCOMPARE(folders.allFolder()->chats().size(), 1);
        // This storage belongs to the test and not to the environment, so it is waited for here,
        // before it goes out of scope.
        nextStart.waitForIdle();
    }

    // Until the note has a chat, its chat column holds a placeholder 300 wide in the panel's place; a note
    // shown says, on the console, that the chat model takes the page's folder manager.
    void theChatColumnHoldsAPlaceholderUntilTheNoteHasAChat()
    {
        NotesTestEnvironment env(QStringLiteral("views-chat-placeholder"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr bare;
        NotePtr chatty;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"), [&](const NotePtr& n) { bare = n; });
        manager.createNote(QStringLiteral("U"), QStringLiteral("y"), [&](const NotePtr& n) { chatty = n; });
        QTRY_VERIFY(bare && chatty);
        giveTheNoteItsChat(folders, chatty, env);
        QWidget* built = nullptr;
        NoteDetailView page(manager, &folders, nullptr, env.scheduler,
                            [&](NoteChatViewModel&, QWidget* parent) {
                                built = new QLabel(QStringLiteral("panel"), parent);
                                return built;
                            });
        page.resize(1100, 700);
        page.show();
        // Has to exist before setNote(), since it can only catch lines written while it is there.
        LogCapture log;
        page.setNote(bare);
        QVERIFY(log.contains(QStringLiteral("FolderManager updated in NoteChatViewModel")));
        env.scheduler.advance(0.3);
        QVERIFY(!page.chatViewModel().chat());
        // Without a chat the column does not open by itself, so it is opened with the toggle to
        // look at what it holds.
        page.chatToggle()->click();
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        auto* placeholder = page.chatPanelArea()->findChild<QWidget*>(QStringLiteral("chatPlaceholder"));
        QVERIFY(placeholder && placeholder->isVisible());
        QTRY_COMPARE(placeholder->width(), 300);
        // The factory has been called although the note has no chat; its widget exists but is
        // hidden behind the placeholder. With the second note the two change places, and the same
        // widget is shown.
        QVERIFY(built && !built->isVisible());

        page.setNote(chatty);
        env.scheduler.advance(0.3);
        QVERIFY(page.chatViewModel().chat());
        QVERIFY(built->isVisible());
        QVERIFY(!placeholder->isVisible());
    }

    // The opening and the dimming share one opacity effect on the column, so the order of the
    // waits matters: the test lets the fade-in reach 1.0 before it changes the note. Otherwise a
    // value of 0.5 passed on the way up could be taken for the dimming.
    void theChatPanelOpensBesideTheNote()
    {
        NotesTestEnvironment env(QStringLiteral("views-chat"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        giveTheNoteItsChat(folders, note, env);
        QWidget* built = nullptr;
        NoteDetailView page(manager, &folders, nullptr, env.scheduler,
                            [&](NoteChatViewModel&, QWidget* parent) {
                                built = new QLabel(QStringLiteral("panel"), parent);
                                return built;
                            });
        page.resize(1100, 700);
        page.show();
        page.setNote(note);
        QVERIFY(page.chatViewModel().chat());
        env.scheduler.advance(0.3);
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        QVERIFY(built);
        QCOMPARE(page.chatToggle()->toolTip(), QStringLiteral("Hide chat panel"));

        // While the panel changes to another note's chat it is drawn at half strength.
        NotePtr other;
        manager.createNote(QStringLiteral("U"), QStringLiteral("y"),
                           [&](const NotePtr& created) { other = created; });
        QTRY_VERIFY(other);
        // The second note gets its chat before the page shows it, so that the page has a chat to
        // move to and the panel stays open through the change.
        folders.allFolder()->insertChatAtFront(Chat::create(QStringLiteral("Chat: U (%1)").arg(other->id()),
                                                            QStringLiteral("model"), {}, env.scheduler.now(),
                                                            other->id()));
        const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(page.chatPanelArea()->graphicsEffect());
        QVERIFY(dim);
        // Once it has slid open.
        QTRY_COMPARE(dim->opacity(), 1.0);
        page.setNote(other);
        QVERIFY(page.chatViewModel().isTransitioning());
        QTRY_COMPARE(dim->opacity(), 0.5);
        // The end of the move is timed by the scheduler, while the opacity then changes in an
        // animation in real time; hence advance() for the one and a waiting check for the other.
        env.scheduler.advance(0.2);
        QVERIFY(!page.chatViewModel().isTransitioning());
        QTRY_COMPARE(dim->opacity(), 1.0);
        page.chatToggle()->click();
        QCOMPARE(page.chatToggle()->toolTip(), QStringLiteral("Show chat panel"));
        QTRY_VERIFY(!page.chatPanelArea()->isVisible());
    }

    // The same change of note as in the test before, but with the real chat panel and its factory,
    // so that the panel's own widgets are part of what is drawn.
    void theChatViewsPanelFollowsThePagesChat()
    {
        NotesTestEnvironment env(QStringLiteral("views-chat-panel"));
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        // Selected before the page is built, and the page is not given a note by hand: it has to
        // take the manager's selected one.
        manager.setSelectedNote(note);
        const ChatPtr chat = Chat::create(QStringLiteral("Chat: T (%1)").arg(note->id()),
                                          QStringLiteral("model"), {}, env.scheduler.now(), note->id());
        folders.allFolder()->insertChatAtFront(chat);
        RecordingSender sender;
        const ChatUiContext context{env.scheduler, center, env.defaults, &folders, &sender};
        NoteDetailView page(manager, &folders, nullptr, env.scheduler,
                            makeNoteChatPanelFactory(context, nullptr, manager));
        page.resize(1100, 700);
        page.show();
        env.scheduler.advance(0.3);
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        auto* panel = page.chatPanelArea()->findChild<NoteChatPanel*>();
        QVERIFY(panel);
        QCOMPARE(panel->chat(), chat);
        QVERIFY(panel->isVisible());
        QCOMPARE(NotesContextSource(manager).noteContextItems().first().id, note->id());
        shoot(page, QStringLiteral("note-with-chat-panel"));

        // While it moves to another note's chat the panel is drawn at half strength, through one effect.
        QTRY_COMPARE(drawnOpacity(panel, &page).first, 1.0);
        NotePtr other;
        manager.createNote(QStringLiteral("U"), QStringLiteral("y"),
                           [&](const NotePtr& created) { other = created; });
        QTRY_VERIFY(other);
        folders.allFolder()->insertChatAtFront(Chat::create(QStringLiteral("Chat: U (%1)").arg(other->id()),
                                                            QStringLiteral("model"), {}, env.scheduler.now(),
                                                            other->id()));
        page.setNote(other);
        QVERIFY(page.chatViewModel().isTransitioning());
        const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(page.chatPanelArea()->graphicsEffect());
        QVERIFY(dim);
        QTRY_COMPARE(dim->opacity(), 0.5);
        // The count matters as much as the strength. If the panel and the column both dimmed, the
        // panel would be drawn at 0.25, and the count would be 2.
        QCOMPARE(drawnOpacity(panel, &page), std::make_pair(0.5, 1));
        env.scheduler.advance(0.2);
        QVERIFY(!page.chatViewModel().isTransitioning());
        QTRY_COMPARE(drawnOpacity(panel, &page).first, 1.0);
        NotificationCenter::setDefaultCenter(nullptr);
    }

    // Two blocks stand for two runs of the application. Between them only the files in the
    // environment's folders carry anything over: the typed note from the first block and the chat
    // saved after it.
    void aTypedNoteSurvivesARestartWithItsChatBesideIt()
    {
        NotesTestEnvironment env(QStringLiteral("views-restart"));
        NotificationCenter center;
        NotificationCenter::setDefaultCenter(&center);
        const QString typed = QStringLiteral("# Plan\n\n- **one**\n- two");
        QString id;
        {
            FolderManager folders;
            NoteManager manager(env.storage, env.scheduler, &folders);
            NotesView list(manager);
            RecordingSender sender;
            const ChatUiContext context{env.scheduler, center, env.defaults, &folders, &sender};
            NoteDetailView page(manager, &folders, nullptr, env.scheduler,
                                makeNoteChatPanelFactory(context, nullptr, manager));
            list.show();
            page.show();
            QTest::mouseClick(list.newNoteButton(), Qt::LeftButton);
            QTRY_VERIFY(manager.selectedNote());
            id = manager.selectedNote()->id();
            QTRY_COMPARE(page.note(), manager.selectedNote());
            // Return follows each line, the last one included, and the Backspace after the loop
            // takes that extra break away. The text must come out exactly as written, list lines
            // and all, both in the file and in the second run's editor.
            for (const QString& line : typed.split(u'\n')) {
                QTest::keyClicks(page.editor(), line);
                QTest::keyClick(page.editor(), Qt::Key_Return);
            }
            QTest::keyClick(page.editor(), Qt::Key_Backspace);
            env.scheduler.advance(0.2);
            env.settle();
        }
        QVERIFY(env.readFile(id + QStringLiteral(".md")).endsWith(typed.toUtf8()));
        // The note's chat as the chat service stores it (the test has no chat service to make one).
        const ChatPtr stored = Chat::create(QStringLiteral("Chat: New Note (%1)").arg(id),
                                            QStringLiteral("model"), {}, env.scheduler.now(), id);
        // Saved between the runs and under the note's id, so the second run has to find it by
        // reading the stored chats.
        QVERIFY(ChatStorage::saveChat(*stored));
        {
            FolderManager folders;
            // The spy comes before start(), and the note manager is built after the chats have
            // arrived, so the page can find the note's chat when it takes the note.
            QSignalSpy chatsLoaded(&folders, &FolderManager::localChatsLoaded);
            folders.start();
            QTRY_VERIFY(!chatsLoaded.isEmpty());
            NoteManager manager(env.storage, env.scheduler, &folders);
            load(manager);
            NotesView list(manager);
            RecordingSender sender;
            const ChatUiContext context{env.scheduler, center, env.defaults, &folders, &sender};
            list.show();
            QCOMPARE(manager.selectedNote()->id(), id);
            NoteDetailView page(manager, &folders, nullptr, env.scheduler,
                                makeNoteChatPanelFactory(context, nullptr, manager));
            page.resize(1100, 700);
            page.show();
            QCOMPARE(page.editor()->markdown(), typed);
            QCOMPARE(page.titleButton()->text(), QStringLiteral("New Note"));
            // The column opens through steps on both clocks, so time is moved a tenth of a second
            // and events are handled in turn. The loop ends as soon as the column shows and gives
            // up after 40 rounds, 4 seconds of scheduler time; the check after it then fails.
            for (int i = 0; i < 40 && !page.chatPanelArea()->isVisible(); ++i) {
                env.scheduler.advance(0.1);
                QCoreApplication::processEvents();
            }
            QVERIFY(page.chatPanelArea()->isVisible());
            auto* panel = page.chatPanelArea()->findChild<NoteChatPanel*>();
            QVERIFY(panel && panel->chat());
            QCOMPARE(panel->chat()->id(), stored->id());
        }
        NotificationCenter::setDefaultCenter(nullptr);
    }

    // The guide's examples, exactly: markers, the nested item's two blanks, the empty lines, the padding.
    void theMarkdownGuideShowsItsExamples_data()
    {
        // The index is part of each row because the order of the entries is fixed too. The
        // examples are compared character by character, as a lost blank would turn the nested item
        // into a plain one.
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("example");
        QTest::newRow("headings") << 0 << "Headings"
                                  << "# Heading 1\n## Heading 2\n### Heading 3";
        QTest::newRow("emphasis") << 1 << "Emphasis"
                                  << "*italic* or _italic_\n**bold** or __bold__\n~~strikethrough~~";
        QTest::newRow("lists") << 2 << "Lists"
                               << "- Item 1\n- Item 2\n  - Nested item\n\n1. First item\n2. Second item";
        QTest::newRow("links") << 3 << "Links"
                               << "[Link text](https://example.com)\n<https://example.com>";
        QTest::newRow("images") << 4 << "Images"
                                << "![Alt text](image-url.jpg)";
        QTest::newRow("code") << 5 << "Code"
                              << "`inline code`\n\n```python\ngreeting = \"Hello\"\nprint(greeting)\n```";
        QTest::newRow("quotes") << 6 << "Blockquotes"
                                << "> This is a blockquote\n>> Nested blockquote";
        QTest::newRow("rule") << 7 << "Horizontal Rule"
                              << "---\nor\n***";
        QTest::newRow("tables")
            << 8 << "Tables"
            << "| Header 1 | Header 2 |\n| -------- | -------- |\n| Cell 1   | Cell 2   |";
    }
    void theMarkdownGuideShowsItsExamples()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, example);
        const auto entries = MarkdownGuideSheet::entries();
        // Checked before at(index) is used, and it makes a tenth entry fail here until a row is
        // added for it.
        QCOMPARE(entries.size(), 9);
        QCOMPARE(entries.at(index).first, name);
        QCOMPARE(entries.at(index).second, example);
    }

    // "?" opens the guide over the page, and Escape, Ctrl+Return or Close closes it; its quiet texts and
    // hairlines keep the palette's transparency, so they read as secondary and do not cut the sheet into
    // black bars.
    void theMarkdownGuideOpensClosesAndStaysQuiet()
    {
        NotesTestEnvironment env(QStringLiteral("views-guide"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.helpButton()->click();
        auto* guide = page.findChild<MarkdownGuideSheet*>();
        QVERIFY(guide);
        QTRY_VERIFY(guide->isVisible());
        // One divider belongs to each entry, so the number follows the guide's content and need
        // not be changed here when an entry is added.
        QCOMPARE(guide->findChildren<QWidget*>(QStringLiteral("entryDivider")).size(),
                 MarkdownGuideSheet::entries().size());
        for (const QLabel* label : guide->findChildren<QLabel*>(QStringLiteral("exampleLabel")))
            QVERIFY(label->palette().color(QPalette::WindowText).alphaF() < 0.8);
        // Turns null when the sheet is deleted. The test waits for that and not merely for the
        // sheet to be hidden, so the next findChild() cannot return the old one.
        QPointer<MarkdownGuideSheet> open(guide);
        QTest::keyClick(guide, Qt::Key_Escape);
        QTRY_VERIFY(!open);
        // Ctrl+Return closes the sheet once it is the active window, as it is on a desktop.
        page.helpButton()->click();
        guide = page.findChild<MarkdownGuideSheet*>();
        QTRY_VERIFY(guide && guide->isVisible());
        guide->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(guide));
        open = guide;
        QTest::keyClick(guide, Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(!open);
        page.helpButton()->click();
        guide = page.findChild<MarkdownGuideSheet*>();
        QTRY_VERIFY(guide && guide->isVisible());
        open = guide;
        // The list is kept in a variable because the iterator found in it is used after the
        // search; a temporary list would be gone by then. The iterator is checked against the end
        // before it is followed.
        const QList<QPushButton*> buttons = guide->findChildren<QPushButton*>();
        const auto close = std::find_if(buttons.cbegin(), buttons.cend(),
                                        [](const QPushButton* button) { return button->text() == u"Close"; });
        QVERIFY(close != buttons.cend());
        (*close)->click();
        QTRY_VERIFY(!open);
    }

    // The lines between the guide's entries and under the slash menu's search are faint against the page in
    // light and dark, and the guide's grey texts read, also when the desktop switches while they are open.
    void theGuideAndTheSlashMenuFollowTheScheme_data() { SchemeRows::add(); }
    void theGuideAndTheSlashMenuFollowTheScheme()
    {
        QFETCH(bool, builtDark);
        QFETCH(bool, shownDark);
        // The style's own palette serves as the light one, so the colours do not depend on the
        // desktop the test runs on.
        const QPalette light = QApplication::style()->standardPalette();
        QApplication::setPalette(builtDark ? darkPalette() : light);
        NotesTestEnvironment env(QStringLiteral("views-lines"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        page.resize(900, 700);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setNote(note);
        page.helpButton()->click();
        auto* guide = page.findChild<MarkdownGuideSheet*>();
        QVERIFY(guide);
        QTRY_VERIFY(guide->isVisible());
        page.editor()->moveCursor(QTextCursor::End);
        QTest::keyClick(page.editor(), Qt::Key_Return);
        // The slash menu opens a moment after the key, on the scheduler. The new line comes first,
        // so the slash stands at the start of a line and not behind the "x".
        QTest::keyClick(page.editor(), Qt::Key_Slash);
        env.scheduler.advance(0.05);
        QVERIFY(page.editor()->slashMenu());
        QApplication::setPalette(shownDark ? darkPalette() : light);
        // Handled twice, so that work the widgets put off while taking in the new palette is done
        // as well before anything is measured.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QList<QWidget*> lines = guide->findChildren<QWidget*>(QStringLiteral("entryDivider"));
        QCOMPARE(lines.size(), MarkdownGuideSheet::entries().size());
        QWidget* searchRule = page.editor()->slashMenu()->findChild<QWidget*>(QStringLiteral("searchRule"));
        QVERIFY(searchRule);
        lines << searchRule;
        QStringList faults;
        auto* scroll = guide->findChild<QScrollArea*>();
        QVERIFY(scroll);
        for (QWidget* line : std::as_const(lines)) {
            // The dividers are inside the guide's scroll area, and one that is scrolled out of
            // sight cannot be measured as drawn. The slash menu's line is in another window and
            // needs no scrolling.
            if (line->window() == guide) {
                scroll->ensureWidgetVisible(line, 0, 40);
                QCoreApplication::processEvents();
            }
            const double drawn = DrawnColour::lineContrast(line);
            // A contrast of 1.0 would be a line that cannot be seen, and above 2.0 it would be as
            // heavy as a bar. Faults are gathered and not reported one at a time, so a run shows
            // all of them and reaches the line that restores the palette.
            if (drawn < 1.1 || drawn > 2.0)
                faults << QStringLiteral("%1 in %2 drawn at %3:1")
                              .arg(line->objectName(), line->window()->objectName())
                              .arg(drawn, 0, 'f', 1);
        }
        for (QLabel* label : guide->findChildren<QLabel*>(QStringLiteral("exampleLabel"))) {
            scroll->ensureWidgetVisible(label, 0, 40);
            QCoreApplication::processEvents();
            const double drawn = DrawnColour::textContrast(label);
            if (drawn < 3)
                faults << QStringLiteral("\"%1\" drawn at %2:1").arg(label->text()).arg(drawn, 0, 'f', 1);
        }
        QApplication::setPalette(light);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // The search prompt reads on a dark page as on a light one, whatever prompt colour the desktop gave.
    // The note page's date and the hairline before its chat are drawn at their quiet strengths in light and
    // dark, never as strong as the text.
    void theNotePagesQuietLinesStayQuiet_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theNotePagesQuietLinesStayQuiet()
    {
        QFETCH(bool, dark);
        NotesTestEnvironment env(QStringLiteral("views-quiet"));
        FolderManager folders;
        NoteManager manager(env.storage, env.scheduler, &folders);
        NotePtr note;
        manager.createNote(QStringLiteral("T"), QStringLiteral("x"),
                           [&](const NotePtr& created) { note = created; });
        QTRY_VERIFY(note);
        giveTheNoteItsChat(folders, note, env);
        NoteDetailView page(manager, &folders, nullptr, env.scheduler);
        QPalette palette = page.palette();
        const QColor background = dark ? QColor(30, 30, 32) : QColor(255, 255, 255);
        const QColor text = dark ? QColor(235, 235, 240) : QColor(29, 29, 31);
        // Window and Base get one colour, and the two text roles another. The strengths below are
        // measured against a single background, so the widget's surroundings must not differ by
        // role.
        for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            palette.setColor(role, background);
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText})
            palette.setColor(role, text);
        page.setPalette(palette);
        page.resize(1100, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.setNote(note);
        env.scheduler.advance(0.3);
        QTRY_VERIFY(page.chatPanelArea()->isVisible());
        // How far the strongest pixel of a widget stands from the background, against the text's distance.
        const auto strength = [&](QWidget* widget) {
            // The picture is taken from the page and cut to the widget, not from the widget alone,
            // so transparency is already blended with what lies behind it.
            const QImage image =
                page.grab(QRect(widget->mapTo(&page, QPoint(0, 0)), widget->size())).toImage();
            int strongest = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    strongest = std::max(strongest,
                                         qAbs(image.pixelColor(x, y).lightness() - background.lightness()));
            // In the light row the background's lightness is 255 and the text's about 30, a
            // distance of 225. The date's strongest pixel may use up to 0.8 of that, 180, and the
            // divider up to 0.3, about 67, so the divider must stay lighter than roughly 187.
            return double(strongest) / qAbs(text.lightness() - background.lightness());
        };
        auto* date = page.findChild<QLabel*>(QStringLiteral("noteDate"));
        QVERIFY(date && !date->text().isEmpty());
        QVERIFY2(strength(date) < 0.8, qPrintable(QString::number(strength(date))));
        QFrame* divider = nullptr;
        for (QFrame* frame : page.findChildren<QFrame*>())
            if (frame->frameShape() == QFrame::VLine && frame->isVisible())
                divider = frame;
        QVERIFY(divider);
        QVERIFY2(strength(divider) < 0.3, qPrintable(QString::number(strength(divider))));
    }

    // The prompt colour given here suits light fields. In the dark row it would be about 0.12 away
    // from the field in lightness, far less than the 0.3 asked for, so the list has to choose
    // another one. In the light row the given colour would do.
    void theSearchPromptReadsInLightAndDark_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theSearchPromptReadsInLightAndDark()
    {
        QFETCH(bool, dark);
        NotesTestEnvironment env(QStringLiteral("views-prompt"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotesView list(manager);
        QPalette palette = list.palette();
        const QColor base = dark ? QColor(28, 28, 30) : QColor(255, 255, 255);
        const QColor text = dark ? QColor(235, 235, 240) : QColor(29, 29, 31);
        palette.setColor(QPalette::Window, dark ? QColor(36, 36, 38) : QColor(246, 246, 246));
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::Text, text);
        palette.setColor(QPalette::PlaceholderText, QColor(60, 60, 60)); // a prompt colour for light fields
        list.setPalette(palette);
        const QColor prompt = list.searchField()->palette().color(QPalette::PlaceholderText);
        // The prompt may be partly transparent, so what counts is its blend with the field:
        // half-transparent white over a field of lightness 0.1 gives 0.5 times 1 plus 0.5 times
        // 0.1, which is 0.55.
        const auto over = [&base](const QColor& colour) {
            const double a = colour.alphaF();
            return a * colour.lightnessF() + (1 - a) * base.lightnessF();
        };
        QVERIFY2(qAbs(over(prompt) - base.lightnessF()) > 0.3, qPrintable(prompt.name(QColor::HexArgb)));
        // The other limit: the prompt must be weaker than the text, or an empty field would look
        // as if something had been typed in it.
        QVERIFY(qAbs(over(prompt) - base.lightnessF()) < qAbs(text.lightnessF() - base.lightnessF()));
        QCOMPARE(list.searchField()->palette().color(QPalette::Base), base);
    }

    // Walks through the finished widgets and not a list of names, so a control added later is
    // covered without a change here. On failure the class name of the control is given, since the
    // name it lacks cannot be.
    void everyControlHasAName()
    {
        NotesTestEnvironment env(QStringLiteral("views-names"));
        NoteManager manager(env.storage, env.scheduler, nullptr);
        NotesView list(manager);
        NoteDetailView page(manager, nullptr, nullptr, env.scheduler);
        MarkdownGuideSheet guide;
        for (QWidget* root : QList<QWidget*>{&list, &page, &guide})
            for (QWidget* control : root->findChildren<QWidget*>())
                if (!qobject_cast<QLineEdit*>(control->parentWidget()) &&
                    (qobject_cast<QAbstractButton*>(control) || qobject_cast<QLineEdit*>(control) ||
                     qobject_cast<QAbstractItemView*>(control) || qobject_cast<QPlainTextEdit*>(control)))
                    QVERIFY2(!control->accessibleName().isEmpty(),
                             qPrintable(control->metaObject()->className()));
    }

    // The third row shows the layout at a small size. The row's name ends up in the picture's file
    // name, so renaming a row renames its pictures.
    void screenshots_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QSize>("size");
        QTest::newRow("light") << false << QSize(1200, 760);
        QTest::newRow("dark") << true << QSize(1200, 760);
        QTest::newRow("light-minimum") << false << QSize(760, 480);
    }
    void screenshots()
    {
        QFETCH(bool, dark);
        QFETCH(QSize, size);
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        // Taken before the dark palette is set and put back on the last line, so the palette is
        // what it was for anything that follows.
        const QPalette original = QApplication::palette();
        if (dark)
            QApplication::setPalette(darkPalette());
        NotesTestEnvironment env(QStringLiteral("views-shots"));
        writeNotes(env, 6);
        NoteManager manager(env.storage, env.scheduler, nullptr);
        load(manager);
        QSplitter window;
        auto* list = new NotesView(manager, &window);
        auto* page = new NoteDetailView(manager, nullptr, nullptr, env.scheduler, {}, &window);
        window.addWidget(list);
        window.addWidget(page);
        window.setSizes({260, size.width() - 260});
        window.resize(size);
        window.show();
        // The page follows the manager's selection through this connection, which is made before
        // the first note is selected below.
        QObject::connect(&manager, &NoteManager::selectedNoteChanged, page,
                         [&] { page->setNote(manager.selectedNote()); });
        manager.setSelectedNote(manager.notes().first());
        manager.selectedNote()->updateContent(QStringLiteral(
            "## Agenda\n\nThe **launch** plan, with *care* and `code`.\n\n- first item\n  - nested item\n"
            "1. numbered\n\n> a quote\n\n```cpp\nint main() { return 0; }\n```\n\n---\n\n"
            "See [the site](https://example.com) and ==highlight== ~~old~~."));
        // The text was changed on the note itself and not through the editor. Taking the note off
        // the page and putting it back makes the page show the new text.
        page->setNote(nullptr);
        page->setNote(manager.selectedNote());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QString suffix = QString::fromLatin1(QTest::currentDataTag());
        shoot(window, QStringLiteral("notes-") + suffix);
        page->editor()->moveCursor(QTextCursor::End);
        QTest::keyClick(page->editor(), Qt::Key_Return);
        QTest::keyClick(page->editor(), Qt::Key_Slash);
        // Lets the slash menu open, which happens on the scheduler a moment after the key.
        env.scheduler.advance(0.05);
        QVERIFY(page->editor()->slashMenu());
        shoot(*page->editor()->slashMenu(), QStringLiteral("slash-") + suffix);
        page->editor()->slashMenu()->searchField()->setText(QStringLiteral("list"));
        shoot(*page->editor()->slashMenu(), QStringLiteral("slash-filtered-") + suffix);
        page->editor()->slashMenu()->close();
        list->startRename(manager.notes().first());
        auto* rename = list->findChild<QDialog*>();
        QVERIFY(rename);
        QVERIFY(QTest::qWaitForWindowExposed(rename));
        shoot(*rename, QStringLiteral("rename-") + suffix);
        // Dismisses the sheet without renaming, so the guide's picture is taken with no dialog
        // left open.
        rename->reject();
        MarkdownGuideSheet guide;
        guide.show();
        shoot(guide, QStringLiteral("guide-") + suffix);
        QApplication::setPalette(original);
    }
};

// Supplies main() with a QApplication, which widgets need. The class is declared in this source
// and has Q_OBJECT, so the moc output has to be included below, after the class, for its slots to
// be known.
QTEST_MAIN(TestNotesViews)
#include "tst_notes_views.moc"
