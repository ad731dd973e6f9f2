/*
 * Checks by which route the selected text of the focused program is captured: accessibility, the
 * primary selection or a Ctrl+C copy, and in what state the clipboard is left. Each test sets up
 * an application, a focused element, a primary selection and a clipboard, then asks a
 * TextSelectionService for the text while the test's scheduler is moved on by hand. The result,
 * the keys sent and the clipboard, which is one for the whole process, are then compared.
 * ClaimedPasteboard stands in where a test needs other programs to take the clipboard or reads of
 * it to fail.
 */
#include "InsertionTestEnvironment.h"

#include "input/ClipboardTextInsertion.h"
#include "input/TextSelectionService.h"

#include <LogCapture.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include <memory>

namespace {

// The in-process clipboard as another program's: its owner and its claims counted as the X server tells
// them, the active program's claim when its primary selection is read (at once, or `claimDelay` seconds
// later, as a busy program makes it), and reads of the clipboard that do not come back in time or leave its
// image out (counted from 1).
class ClaimedPasteboard : public PrimaryPasteboard
{
public:
    // The window that holds the clipboard, 0 for none of the programs. It is changed by claim and
    // restore alone, so text put straight on the QClipboard leaves both it and takes as they were.
    quint64 clipboardWindow = 0;
    quint64 takes = 0;
    // Tests switch this off once the capture is over, so that a later read of the primary
    // selection makes no further claim. A delayed claim that is already scheduled still comes, as
    // the flag is not looked at again when it runs.
    bool takesOnSelectionRead = false;
    double claimDelay = 0;
    // What the program offers when it takes the clipboard on a read; its plain text when it has no image.
    QString offer = QStringLiteral("the program's offer");
    QByteArray offeredImage;
    // Numbers of the clipboard reads that come back as unknown, in the order requestContents was
    // called: {2, 3} lets the first read through and fails the next two.
    QList<int> unknownReads;
    QList<int> imageLeftOutReads;
    int clipboardReads = 0;
    QObject timers;

    // Another program (the window `window`) takes the clipboard with `text`, and `png` when there is one.
    void claim(quint64 window, const QString& text, const QByteArray& png = {})
    {
        // The clipboard takes ownership of the QMimeData, so it is not deleted here. A new object
        // is needed for each claim.
        auto* data = new QMimeData;
        data->setText(text);
        if (!png.isEmpty())
            data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
        clipboardWindow = window;
        // Counts a claim even when the window is the one that held the clipboard before. That is
        // how a second claim by window 100 can be told from no claim at all, where clipboardOwner
        // gives 100 both times.
        ++takes;
    }

    // Reading the selection is what provokes the claim, so this const read has to change the
    // object, hence the const_cast. Without a delay the claim is made before the text is returned:
    // when the reader gets its answer, the clipboard has already changed hands.
    std::optional<QString> selectionText() const override
    {
        auto* self = const_cast<ClaimedPasteboard*>(this);
        // With a delay the read returns first and the claim follows from the scheduler. The lambda
        // holds just the object, so the owner, the offer and the image are those set when the
        // claim runs, not those at the time of the read.
        if (takesOnSelectionRead && claimDelay > 0)
            Scheduler::shared().after(claimDelay, &self->timers,
                                      [self] { self->claim(self->owner, self->offer, self->offeredImage); });
        else if (takesOnSelectionRead)
            self->claim(owner, offer, offeredImage);
        return primary;
    }
    quint64 clipboardOwner() const override { return clipboardWindow; }
    std::optional<quint64> clipboardTakes() const override { return takes; }
    // Content that was put back belongs to no program, so the owner becomes 0, unlike the windows
    // 7 and 100 that the tests use. The count of takes stays as it is, because a restore is not
    // another program's claim.
    void restore(const ClipboardSnapshot& snapshot) override
    {
        PrimaryPasteboard::restore(snapshot);
        clipboardWindow = 0;
    }
    // Passes the read on to the in-process pasteboard and alters the answer on its way back. The
    // real contents are still read, so a failure here is one of the answer and leaves the
    // clipboard itself untouched.
    void requestContents(bool clipboard, bool selection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override
    {
        // Reads of the primary selection alone get the number 0 and do not move the count. As the
        // lists count from 1, such a read is not altered, and a test can number the clipboard
        // reads without regard to selection reads in between.
        const int read = clipboard ? ++clipboardReads : 0;
        // Both answers are settled when the read is asked for and captured by value, so a read
        // that starts before this one is answered cannot change which of them fails.
        const bool unknown = unknownReads.contains(read);
        const bool imageLeftOut = imageLeftOutReads.contains(read);
        PrimaryPasteboard::requestContents(
            clipboard, selection, context, [unknown, imageLeftOut, ready](PasteboardContents contents) {
                if (unknown) {
                    // The contents are emptied as well as flagged. An unknown clipboard then
                    // differs from an empty one by clipboardUnknown alone, and code that ignores
                    // the flag would take it for empty.
                    contents.clipboard = {};
                    contents.clipboardUnknown = true;
                }
                if (imageLeftOut) {
                    contents.clipboard.formats.removeIf(
                        [](const auto& format) { return format.first == QLatin1String("image/png"); });
                    // The format is named as left out, so the reader can tell a copy that had no
                    // image from one whose image was not read. The text and the other formats stay
                    // in the answer.
                    contents.leftOut << QStringLiteral("image/png");
                }
                ready(contents);
            });
    }
};

} // namespace

// Which way the selected text is captured, against an in-process clipboard and fakes of the desktop.
class TextSelectionTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InsertionTestEnvironment> env;
    // One object serves the whole run, unlike env, so what a test sets on it lasts until init or
    // the test itself puts it back.
    PrimaryPasteboard pasteboard;

    // Describes the focused element. A value of nullopt means that the element has no text
    // interface, which is not the same as an empty text. The selection runs from its start up to
    // but not including its end: {6, 10} in "alpha beta" is "beta", and {1, 1} is a caret with
    // nothing selected.
    void focus(const QString& role, const std::optional<QString>& value, TextRange selection = {})
    {
        FakeAccessibility::Node node;
        node.role = role;
        node.value = value;
        node.selection = selection;
        node.focused = true;
        env->accessibility.nodes[QStringLiteral("focused")] = node;
        env->accessibility.focused = QStringLiteral("focused");
    }
    void setApp(const QString& wmClass)
    {
        // The 100 is the number that tests also give as the owner of the primary selection, which
        // makes that selection the focused application's own. The class is passed both lower-cased
        // and as written, since names are matched in both forms.
        env->workspace.app = RunningApplication{100, wmClass.toLower(), wmClass, 5};
    }
    // The focused application copies `text` when it receives Ctrl+C.
    void copyOnCtrlC(const QString& text)
    {
        // Replaces whatever handler was set before; a test that needs both has to wrap the old
        // one. The text is captured by value because the handler runs long after this call.
        // Setting plain text drops the other formats, so an image that is there afterwards must
        // have been put back by the service.
        env->keys.onSend = [text](const KeyChord& chord) {
            if (chord == KeyChord::copy())
                QGuiApplication::clipboard()->setText(text);
        };
    }
    // Fills the clipboard without going through ClaimedPasteboard::claim, so neither its owner nor
    // its count of takes changes.
    static void putOnClipboard(const QString& text, const QByteArray& png = {})
    {
        auto* data = new QMimeData;
        data->setText(text);
        if (!png.isEmpty())
            data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
    }

    // Runs one capture to its end by moving the scheduler in steps of 0.01, at most 200 of them,
    // which is 2 seconds. It returns nullopt both when the service answers that there is no text
    // and when it has not answered by then.
    std::optional<QString> capture(TextSelectionService& service)
    {
        std::optional<QString> result;
        bool done = false;
        service.getSelectedText(this, [&](const std::optional<QString>& text) {
            result = text;
            done = true;
        });
        // The loop ends in the step that brings the answer. Work the service has planned for
        // later, such as putting the clipboard back, may then still be due, which is why many
        // tests advance the scheduler again before they look at the clipboard.
        for (int i = 0; i < 200 && !done; ++i)
            env->scheduler.advance(0.01);
        return result;
    }

    // Makes a service that shares the clipboard with no paste insertion, hence the nullptr. The
    // test object is its parent and deletes it, so callers do not.
    TextSelectionService* makeService()
    {
        auto* service = new TextSelectionService(env->keys, nullptr, this);
        // The accessibility reads run inline: the fakes answer at once.
        service->setAccessibilityRunner([](auto work, auto then) { then(work()); });
        return service;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each of its data rows, so no
    // row starts with the keys, nodes or settings of the one before.
    void init()
    {
        env = std::make_unique<InsertionTestEnvironment>(QStringLiteral("textselection"));
        Pasteboard::setShared(&pasteboard);
        // No primary selection at all: reset leaves nullopt, whereas an empty QString stands for a
        // program that holds a selection but serves no text for it.
        pasteboard.primary.reset();
        pasteboard.owner = 0;
        // The QClipboard belongs to the process and not to env, so the text of the previous row
        // would otherwise still be there.
        QGuiApplication::clipboard()->clear();
    }
    void cleanup()
    {
        // Takes away whichever pasteboard was in use, this object's or one a test set in its
        // place.
        Pasteboard::setShared(nullptr);
        env.reset();
    }

    // The rows go through the order in which the sources are tried. In many of them several
    // sources hold text, each a different one, so the expected text shows which source was used.
    // The log line tells apart routes that end in the same result, such as the different reasons
    // for capturing nothing.
    void route_data()
    {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("value"); // "-": no text interface
        QTest::addColumn<int>("selectionStart");
        QTest::addColumn<int>("selectionEnd");
        QTest::addColumn<bool>("primaryOwned");
        QTest::addColumn<QString>("copied");   // what Ctrl+C would copy; "-": nothing
        QTest::addColumn<QString>("expected"); // "-": none
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("logLine");

        QTest::newRow("selection read through accessibility")
            << "Gedit"
            << "AXTextField"
            << "alpha beta" << 6 << 10 << false << "-"
            << "beta" << QStringList{} << "📝 TextSelectionService: Successfully got text via accessibility";
        QTest::newRow("no text interface: primary selection of the app")
            << "Gedit"
            << "AXTextArea"
            << "-" << 0 << 0 << true << "-"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: Element suitable for copy: Is text field, trying clipboard";
        // The caret stands at 5 in "alpha", so accessibility knows that nothing is selected, and
        // text left in the primary selection must be from earlier. The copy is still tried, but
        // this row sets no handler for Ctrl+C, so the result is none although the keys were sent.
        QTest::newRow("accessibility says nothing is selected: a stale primary is not used")
            << "Gedit"
            << "AXTextArea"
            << "alpha" << 5 << 5 << true << "-"
            << "-" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Accessibility reports no selection, the primary selection is not "
               "used";
        QTest::newRow("code editor: a stale primary is not used either")
            << "Code"
            << "AXTextArea"
            << "x" << 1 << 1 << true << "-"
            << "-" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Accessibility reports no selection, the primary selection is not "
               "used";
        // All three sources would yield something here: the selected "secret", the primary
        // selection and a copy. The row passes only if none of them is used, even though a code
        // editor has a route of its own.
        QTest::newRow("code editor password field: never captured")
            << "Code"
            << "AXSecureTextField"
            << "secret" << 0 << 6 << true << "copied"
            << "-" << QStringList{}
            << "📝 TextSelectionService: Code editor, but a password field is focused: nothing is captured";
        QTest::newRow("text area without selection: copy as last resort")
            << "Gedit"
            << "AXTextArea"
            << "alpha" << 5 << 5 << false << "copied"
            << "copied" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Successfully got text via clipboard";
        // The application does own a primary selection, but a button is no place for selected
        // text, so neither that selection nor a copy may be taken for it.
        QTest::newRow("button with no text: nothing, no keys")
            << "Gedit"
            << "AXButton"
            << "-" << 0 << 0 << true << "copied"
            << "-" << QStringList{}
            << "📝 TextSelectionService: Element not suitable for copy, skipping clipboard: No text-related "
               "properties found";
        QTest::newRow("filler telling nothing of its text (a terminal's screen): the primary selection")
            << "Konsole"
            << "AXFiller"
            << "-" << 0 << 0 << true << "copied"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: The focused element is a filler, asking the primary selection";
        QTest::newRow("password field: never captured")
            << "Gedit"
            << "AXSecureTextField"
            << "secret" << 0 << 6 << true << "copied"
            << "-" << QStringList{}
            << "📝 TextSelectionService: Element not suitable for copy, skipping clipboard: Password field";
        QTest::newRow("code editor: accessibility first, then copy")
            << "Code"
            << "AXTextArea"
            << "x" << 1 << 1 << false << "fn main"
            << "fn main" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Successfully got text from code editor via clipboard";
        // Konsole, once lines have scrolled away, answers with the text of other lines.
        QTest::newRow("terminal: its primary selection, whatever its accessibility answer")
            << "Konsole"
            << "AXTerminal" << QStringLiteral("25\n26\n27\n28\n29\n30\n") << 0 << 18 << true << "copied"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: A terminal's selection is taken from its primary selection";
        // In a terminal Ctrl+C interrupts the running program instead of copying. With no primary
        // selection to read, the capture has to end with nothing, although the handler would have
        // supplied "copied".
        QTest::newRow("terminal: never Ctrl+C")
            << "XTerm"
            << "AXTerminal"
            << "$ ls" << 4 << 4 << false << "copied"
            << "-" << QStringList{}
            << "📝 TextSelectionService: Terminal detected, not sending a copy keystroke";
        // What the person selected, where the accessibility answer is not all of it.
        QTest::newRow("web page: embedded objects stand for the text, the primary selection holds it")
            << "Firefox"
            << "AXWebArea" << QStringLiteral("\uFFFC\uFFFC") << 0 << 2 << true << "copied"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: The accessibility answer is not the whole selection: the primary "
               "selection's text is taken";
        // Without a primary selection the two object characters are all that accessibility offers.
        // They are no text, so the copy is used rather than handing them on.
        QTest::newRow("web page: embedded objects and no primary selection: copy")
            << "Firefox"
            << "AXWebArea" << QStringLiteral("\uFFFC\uFFFC") << 0 << 2 << false << "copied"
            << "copied" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Successfully got text via clipboard";
        // Accessibility gives the 3 characters of "two" and the primary selection the 12 of "from
        // primary". The shorter answer counts as a part of the selection, so the longer one is
        // taken.
        QTest::newRow("word processor: the caret's paragraph has part of it, the primary all of it")
            << "libreoffice-writer"
            << "AXParagraph"
            << "two" << 0 << 3 << true << "copied"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: The accessibility answer is not the whole selection: the primary "
               "selection's text is taken";
        // "primary from" and "from primary" both have 12 characters but differ as text. Equal
        // length is enough for the accessibility answer to stand, and the result shows that it was
        // not replaced.
        QTest::newRow("accessibility answer as long as the primary selection: accessibility")
            << "Gedit"
            << "AXTextArea"
            << "primary from" << 0 << 12 << true << "copied"
            << "primary from" << QStringList{}
            << "📝 TextSelectionService: Successfully got text via accessibility";
        QTest::newRow("browser keeping its page off the bus: the primary selection")
            << "Chromium"
            << "-"
            << "-" << 0 << 0 << true << "copied"
            << "from primary" << QStringList{}
            << "📝 TextSelectionService: No focused element, asking the primary selection";
        // With no element named there is no telling where a Ctrl+C would go, so no keys are sent
        // even though a copy would have given text.
        QTest::newRow("browser keeping its page off the bus, no primary selection: nothing, no keys")
            << "Chromium"
            << "-"
            << "-" << 0 << 0 << false << "copied"
            << "-" << QStringList{}
            << "📝 TextSelectionService: No focused element, asking the primary selection";
        // The copy puts the same text on the clipboard that was there before. Comparing the text
        // before and after would see no change and report no selection, so the new copy has to be
        // noticed in another way.
        QTest::newRow("selection equal to the clipboard is still captured")
            << "Gedit"
            << "AXTextArea"
            << "x" << 1 << 1 << false << "on the clipboard already"
            << "on the clipboard already" << QStringList{QStringLiteral("Ctrl+C")}
            << "📝 TextSelectionService: Found new clipboard content";
    }
    void route()
    {
        QFETCH(QString, app);
        QFETCH(QString, role);
        QFETCH(QString, value);
        QFETCH(int, selectionStart);
        QFETCH(int, selectionEnd);
        QFETCH(bool, primaryOwned);
        QFETCH(QString, copied);
        QFETCH(QString, expected);
        QFETCH(QStringList, keys);
        QFETCH(QString, logLine);

        setApp(app);
        // The node is made even for the role "-", and only then is the focus cleared, so the row
        // differs from the others in nothing but the missing focus.
        focus(role, value == QLatin1String("-") ? std::nullopt : std::optional<QString>(value),
              {selectionStart, selectionEnd});
        if (role == QLatin1String("-"))
            env->accessibility.focused.clear(); // the program names no focused element
        if (primaryOwned) {
            pasteboard.primary = QStringLiteral("from primary");
            pasteboard.owner = 100;
        }
        // Without a handler Ctrl+C is still recorded in the sent keys but leaves the clipboard
        // alone, which is how a program behaves that has nothing to copy.
        if (copied != QLatin1String("-"))
            copyOnCtrlC(copied);
        putOnClipboard(QStringLiteral("on the clipboard already"));

        TextSelectionService* service = makeService();
        LogCapture log;
        const auto result = capture(*service);
        QCOMPARE(result.value_or(QStringLiteral("-")), expected);
        QCOMPARE(env->keys.names(), keys);
        QVERIFY2(log.contains(logLine), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Only the selection is read: a document's whole text can run to many megabytes.
        QCOMPARE(env->accessibility.wholeTextReads, 0);
    }

    // A focused sheet: the text of its selected cells, a row's cells apart by tabs and rows on lines of
    // their own, or of the cell under its cursor when none is selected; never a copy, and never its primary
    // selection, which a sheet does not set from its cells.
    void aSheetsCellsAreReadWithoutACopy_data()
    {
        QTest::addColumn<QList<TableCell>>("selected");
        QTest::addColumn<QString>("underTheCursor"); // "-": the sheet has not named it
        QTest::addColumn<QString>("expected");       // "-": none
        // Each TableCell is a row, a column and a text, both numbers counted from 0. With no cells
        // selected, the cell under the cursor is read instead.
        QTest::newRow("the cell under the cursor") << QList<TableCell>{} << "Alpha cell"
                                                   << "Alpha cell";
        QTest::newRow("cells told in any order, read in rows")
            << QList<TableCell>{{1, 1, QStringLiteral("42")},
                                {0, 0, QStringLiteral("Alpha")},
                                {1, 0, QStringLiteral("Gamma")},
                                {0, 1, QStringLiteral("Beta")}}
            << "Alpha"
            << "Alpha\tBeta\nGamma\t42";
        // The cells are in rows 1 and 4. The rows between them are not selected and leave no empty
        // lines, so the result is two lines and not four. The sheet names no cell under its cursor
        // here, which must not matter once cells are selected.
        QTest::newRow("cells apart in a column")
            << QList<TableCell>{{4, 2, QStringLiteral("five")}, {1, 2, QStringLiteral("two")}} << "-"
            << "two\nfive";
        // A block of ten columns and sixty rows: the first cells the sheet tells are read, and the text
        // says the selection was cut.
        QList<TableCell> many;
        QStringList firstRows;
        for (int row = 0; row < 60; ++row) {
            QStringList line;
            for (int column = 0; column < 10; ++column) {
                many.append({row, column, QStringLiteral("r%1c%2").arg(row).arg(column)});
                line.append(QStringLiteral("r%1c%2").arg(row).arg(column));
            }
            // Keeps the rows that fit whole within the limit: row 0 needs 10 cells, row 1 needs
            // 20. The expected text is right only while kCellsRead is a multiple of ten and less
            // than 600; a change of that limit may need a different block here.
            if ((row + 1) * 10 <= TextSelectionService::kCellsRead)
                firstRows.append(line.join(u'\t'));
        }
        QTest::newRow("more cells selected than are read")
            << many << "Alpha"
            << firstRows.join(u'\n') + QStringLiteral("\n(Only the first %1 of the 600 selected cells)")
                                           .arg(TextSelectionService::kCellsRead);
        QTest::newRow("the cursor not named yet") << QList<TableCell>{} << "-"
                                                  << "-";
        // An empty cell gives no selection rather than an empty text, the same result as a cursor
        // that has not been named.
        QTest::newRow("an empty cell under the cursor") << QList<TableCell>{} << ""
                                                        << "-";
    }
    void aSheetsCellsAreReadWithoutACopy()
    {
        QFETCH(QList<TableCell>, selected);
        QFETCH(QString, underTheCursor);
        QFETCH(QString, expected);
        setApp(QStringLiteral("libreoffice-calc"));
        focus(QStringLiteral("AXTable"), std::nullopt);
        env->accessibility.selectedCellsOf[QStringLiteral("focused")] = selected;
        // The cursor's cell is a node of its own, reached as the active descendant of the focused
        // table. When the row has "-" no such link is made, and the service has nothing to follow.
        if (underTheCursor != QLatin1String("-")) {
            FakeAccessibility::Node cell;
            cell.role = QStringLiteral("AXTableCell");
            cell.value = underTheCursor;
            env->accessibility.nodes[QStringLiteral("cell")] = cell;
            env->accessibility.activeDescendantOf[QStringLiteral("focused")] = QStringLiteral("cell");
        }
        // The primary selection and the copy are both ready to give text, so a service that tried
        // either of them would return a wrong result here and not merely none. The comparisons of
        // the keys and the clipboard below then show that no copy was made on the way.
        pasteboard.primary = QStringLiteral("a stale primary");
        pasteboard.owner = 100;
        copyOnCtrlC(QStringLiteral("copied"));
        putOnClipboard(QStringLiteral("on the clipboard already"));

        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service).value_or(QStringLiteral("-")), expected);
        QCOMPARE(env->keys.names(), QStringList());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("on the clipboard already"));
    }

    // The first capture meets the accessibility error, falls back to the copy and remembers the
    // application. The second has to give the same text without asking accessibility again, which
    // the unchanged number of reads proves; the log line alone would not.
    void restrictedAppGoesStraightToClipboardNextTime()
    {
        setApp(QStringLiteral("Gedit"));
        env->accessibility.applicationError = AccessibilityError::CannotComplete;
        copyOnCtrlC(QStringLiteral("copied"));
        TextSelectionService* service = makeService();
        LogCapture log;
        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("copied")));
        // The application is remembered under its class as written, "Gedit", and not in lower
        // case.
        QVERIFY(service->accessibilityRestrictedApps.contains(QStringLiteral("Gedit")));
        const int readsBefore = env->accessibility.reads;
        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("copied")));
        QVERIFY(log.contains(QStringLiteral(
            "📝 TextSelectionService: App known to restrict accessibility, using clipboard directly")));
        QCOMPARE(env->accessibility.reads, readsBefore);
    }

    void copyRestoresEveryFormatUnlessTheUserCopiedMeanwhile()
    {
        setApp(QStringLiteral("Gedit"));
        focus(QStringLiteral("AXTextArea"), QStringLiteral("x"), {1, 1});
        copyOnCtrlC(QStringLiteral("copied"));
        const QByteArray png("\x89PNG image");
        putOnClipboard(QStringLiteral("keep"), png);
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("copied")));
        // The capture answers before the clipboard is put back. This step takes the scheduler past
        // that moment, and both the text and the image must have returned.
        env->scheduler.advance(0.21);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), png);

        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("copied")));
        // The copy falls between the answer and the moment when the clipboard would be put back.
        // Restoring "keep" now would destroy what the user has just copied, so the pending restore
        // must notice the change and leave it.
        QGuiApplication::clipboard()->setText(QStringLiteral("the user's new copy"));
        env->scheduler.advance(0.21);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the user's new copy"));
    }

    // A program that takes the clipboard as its primary selection is read has that claim undone, even where
    // it held the clipboard already (the person copied there); a copy the person makes after that claim is
    // theirs, and stays.
    void aProgramsClaimOnTheReadIsUndoneAndNothingAfterIt_data()
    {
        // When copiedThereBefore is set, window 100 owns the clipboard before and after its claim,
        // so a change of owner cannot reveal it. Only the count of takes moves on.
        QTest::addColumn<bool>("copiedThereBefore");
        QTest::addColumn<bool>("copiedAfter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the person's copy, then the program's claim") << false << false << "the person's copy";
        QTest::newRow("the person's copy made in the program, then its claim")
            << true << false << "the person's copy";
        QTest::newRow("the program's claim, then the person's copy there")
            << false << true << "the person's new copy";
        QTest::newRow("the person's copy made there, the program's claim, the person's new copy")
            << true << true << "the person's new copy";
    }
    void aProgramsClaimOnTheReadIsUndoneAndNothingAfterIt()
    {
        QFETCH(bool, copiedThereBefore);
        QFETCH(bool, copiedAfter);
        QFETCH(QString, expected);
        ClaimedPasteboard claims;
        Pasteboard::setShared(&claims);
        setApp(QStringLiteral("AbiWord"));
        focus(QStringLiteral("AXFiller"), std::nullopt);
        claims.primary = QStringLiteral("the selection");
        claims.owner = 100;
        // Window 7 is some other program; 100 is the focused one, which also owns the primary
        // selection and makes the claim when that is read.
        claims.claim(copiedThereBefore ? 100 : 7, QStringLiteral("the person's copy"));
        claims.takesOnSelectionRead = true;
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("the selection")));
        claims.takesOnSelectionRead = false;
        // The claim must be undone early, after about an eighth of the time in which the service
        // looks out for it. The person's new copy below then arrives while that time is still
        // running, which is the case where it could be mistaken for another claim.
        env->scheduler.advance(TextSelectionService::kClipboardTakenOnReadSeconds / 8);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the person's copy"));
        if (copiedAfter)
            claims.claim(100, QStringLiteral("the person's new copy"));
        // Goes past the whole time, so that a late undo, which would wrongly remove the new copy,
        // has had its chance to happen.
        env->scheduler.advance(TextSelectionService::kClipboardTakenOnReadSeconds + 0.1);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QCOMPARE(env->keys.names(), QStringList());
    }

    // A program that holds a selection but answers the read of its primary selection with no text (a word
    // processor, for a selection made with the keys) has it copied, as any field's. A program that does not
    // answer in time, or an element that may be a remote desktop's screen, gets no keys.
    void aSelectionServedWithoutTextIsCopied_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("late");
        QTest::addColumn<QString>("expected"); // "-": none
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("a filler answering with no text")
            << "AXFiller" << false << "copied" << QStringList{QStringLiteral("Ctrl+C")};
        QTest::newRow("a filler not answering in time") << "AXFiller" << true << "-" << QStringList{};
        // A drawing area also answers with no text, but it may show another computer's screen, and
        // a Ctrl+C would go there. So the same answer that leads to a copy for a filler leads to
        // nothing here.
        QTest::newRow("a drawing area answering with no text")
            << "AXDrawingArea" << false << "-" << QStringList{};
    }
    void aSelectionServedWithoutTextIsCopied()
    {
        QFETCH(QString, role);
        QFETCH(bool, late);
        QFETCH(QString, expected);
        QFETCH(QStringList, keys);
        setApp(QStringLiteral("AbiWord"));
        focus(role, std::nullopt);
        // An empty string with an owner: the selection exists but carries no text. A nullopt would
        // mean that there is no primary selection, which is a different case.
        pasteboard.primary = QString();
        pasteboard.owner = 100;
        pasteboard.primaryLate = late;
        copyOnCtrlC(QStringLiteral("copied"));
        putOnClipboard(QStringLiteral("keep"));
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service).value_or(QStringLiteral("-")), expected);
        // init does not reset this flag, and the pasteboard is shared by all the tests, so it is
        // put back here.
        pasteboard.primaryLate = false;
        QCOMPARE(env->keys.names(), keys);
        // Long enough for both the watch for a claim and the restore after a copy, one after the
        // other. In the rows without a copy the clipboard must simply still hold "keep".
        env->scheduler.advance(TextSelectionService::kClipboardTakenOnReadSeconds + 0.21);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep"));
    }

    // A busy program takes the clipboard a while after its primary selection is read, and answered it with
    // no text: the copy that follows waits until that claim is undone, so the copy is of the selection and
    // the person's clipboard comes back.
    void theCopyAfterAnEmptyAnswerWaitsForTheProgramsClaim_data()
    {
        // The delay runs from the read of the primary selection. The three values place the claim
        // at successive points of a copy that did not wait: as its keys are sent, halfway through
        // the time for reading it, and just after that time.
        QTest::addColumn<double>("claimDelay");
        QTest::newRow("claimed as the copy's keys go out") << TextSelectionService::kCopyPauseSeconds;
        QTest::newRow("claimed as the copy is read")
            << TextSelectionService::kCopyPauseSeconds + TextSelectionService::kCopyReadSeconds / 2;
        QTest::newRow("claimed after the copy was read")
            << TextSelectionService::kCopyPauseSeconds + TextSelectionService::kCopyReadSeconds + 0.02;
    }
    void theCopyAfterAnEmptyAnswerWaitsForTheProgramsClaim()
    {
        QFETCH(double, claimDelay);
        ClaimedPasteboard claims;
        Pasteboard::setShared(&claims);
        setApp(QStringLiteral("AbiWord"));
        focus(QStringLiteral("AXFiller"), std::nullopt);
        claims.primary = QString();
        claims.owner = 100;
        claims.claim(7, QStringLiteral("the person's copy"));
        claims.takesOnSelectionRead = true;
        claims.claimDelay = claimDelay;
        // The copy comes from window 100, the same one that makes the late claim, so the owner
        // cannot tell the two apart. If they were mixed up, the capture would return "the
        // program's offer", or that text would be left on the clipboard.
        env->keys.onSend = [&claims](const KeyChord& chord) {
            if (chord == KeyChord::copy())
                claims.claim(100, QStringLiteral("copied"));
        };
        TextSelectionService* service = makeService();
        const std::optional<QString> captured = capture(*service);
        // The answer was stored first, so that the flag is off before a failing comparison can
        // leave the function.
        claims.takesOnSelectionRead = false;
        QCOMPARE(captured, std::optional<QString>(QStringLiteral("copied")));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+C")});
        env->scheduler.advance(TextSelectionService::kClipboardTakenOnReadSeconds + 0.3);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the person's copy"));
    }

    // The program takes the clipboard again as its primary selection is read, offering the person's rich
    // copy made there, whose image could not be read in time before the read: nothing is put back, which
    // would be the copy without its image.
    void aCopyNotReadWholeIsNotPutBackInPart()
    {
        ClaimedPasteboard claims;
        Pasteboard::setShared(&claims);
        setApp(QStringLiteral("AbiWord"));
        focus(QStringLiteral("AXFiller"), std::nullopt);
        const QByteArray png("\x89PNG image");
        claims.primary = QStringLiteral("the selection");
        claims.owner = 100;
        claims.claim(100, QStringLiteral("the person's copy"), png);
        // The offer equals the person's copy in text and image, so the clipboard is already as it
        // should be after the claim. Any restore can only make it worse.
        claims.offer = QStringLiteral("the person's copy");
        claims.offeredImage = png;
        claims.takesOnSelectionRead = true;
        // Read 1 is the look at the clipboard before the primary selection is read, the one a
        // restore would be made from. It has the text but lacks the image, and says so in leftOut.
        claims.imageLeftOutReads = {1};
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service), std::optional<QString>(QStringLiteral("the selection")));
        claims.takesOnSelectionRead = false;
        env->scheduler.advance(TextSelectionService::kClipboardTakenOnReadSeconds + 0.1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("the person's copy"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), png);
    }

    // The copy of the last resort leaves the person's clipboard whole, every format of it, whatever a slow
    // program answers: no copy is made over a clipboard that could not be read in time, and the copy is
    // taken back when its own answer is late.
    void theCopyLeavesTheClipboardWholeWhateverItYields_data()
    {
        // The numbers follow the reads of one copy: read 1 saves the clipboard before it, read 2
        // fetches what was copied, and read 3 looks again as the copy is taken back. If read 1
        // fails there would be nothing to restore from, so no keys are sent. If only read 3 fails,
        // the text is already in hand.
        QTest::addColumn<QList<int>>("unknownReads");
        QTest::addColumn<QString>("expected"); // "-": none
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("the clipboard not read in time before the copy")
            << QList<int>{1} << "-" << QStringList{};
        QTest::newRow("the copy's clipboard not read in time as it is taken back")
            << QList<int>{3} << "copied" << QStringList{QStringLiteral("Ctrl+C")};
        QTest::newRow("nothing read in time after the copy")
            << QList<int>{2, 3} << "-" << QStringList{QStringLiteral("Ctrl+C")};
    }
    void theCopyLeavesTheClipboardWholeWhateverItYields()
    {
        QFETCH(QList<int>, unknownReads);
        QFETCH(QString, expected);
        QFETCH(QStringList, keys);
        ClaimedPasteboard claims;
        Pasteboard::setShared(&claims);
        setApp(QStringLiteral("libreoffice-calc"));
        // The program is a spreadsheet, but the focus is on a text area and not on a table, so the
        // cells are not read and the last resort, the copy, is reached.
        focus(QStringLiteral("AXTextArea"), QStringLiteral("x"), {1, 1});
        env->keys.onSend = [&claims](const KeyChord& chord) {
            if (chord == KeyChord::copy())
                claims.claim(100, QStringLiteral("copied"));
        };
        const QByteArray png("\x89PNG image");
        // Placed directly and not by a claim, so takes is still 0; the copy made on Ctrl+C raises
        // it to 1 and gives the clipboard to window 100.
        putOnClipboard(QStringLiteral("keep"), png);
        claims.unknownReads = unknownReads;
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service).value_or(QStringLiteral("-")), expected);
        QCOMPARE(env->keys.names(), keys);
        env->scheduler.advance(0.21);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep"));
        // The image is checked as well as the text, since putting back the text alone would
        // satisfy the line above.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), png);
    }

    // No handler is set, so Ctrl+C changes nothing. The clipboard is compared without advancing
    // the scheduler after the capture: when nothing was copied, no delayed restore may be left to
    // wait for.
    void nothingCopiedRestoresAtOnce()
    {
        setApp(QStringLiteral("Gedit"));
        focus(QStringLiteral("AXTextArea"), QStringLiteral("x"), {1, 1});
        putOnClipboard(QStringLiteral("keep"));
        TextSelectionService* service = makeService();
        QCOMPARE(capture(*service), std::nullopt);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep"));
    }

    void capturesRunOneAtATime()
    {
        setApp(QStringLiteral("Gedit"));
        focus(QStringLiteral("AXTextArea"), QStringLiteral("x"), {1, 1});
        int copies = 0;
        // Numbers the copies, whatever the keys, so each result shows which keystroke it came
        // from. If the two captures overlapped, the second copy would replace the first before it
        // was read, and both could return "copy 2".
        env->keys.onSend = [&copies](const KeyChord&) {
            QGuiApplication::clipboard()->setText(QStringLiteral("copy %1").arg(++copies));
        };
        TextSelectionService* service = makeService();
        QStringList results;
        service->getSelectedText(
            this, [&](const std::optional<QString>& text) { results.append(text.value_or(QString())); });
        service->getSelectedText(
            this, [&](const std::optional<QString>& text) { results.append(text.value_or(QString())); });
        env->scheduler.advance(0.05);
        QCOMPARE(copies, 1); // the second waits until the first has read its copy
        env->scheduler.advance(1);
        // Both callbacks came, in the order of the requests, and each with the copy made for it.
        QCOMPARE(results, (QStringList{QStringLiteral("copy 1"), QStringLiteral("copy 2")}));
    }

    // The copy of a selection and a dictated paste share the clipboard: whichever comes second waits until
    // the first is over and the user's clipboard is back.
    void theCopyAndADictatedPasteTakeTurns_data()
    {
        QTest::addColumn<bool>("pasteFirst");
        QTest::newRow("a paste on its way") << true;
        QTest::newRow("a copy on its way") << false;
    }
    void theCopyAndADictatedPasteTakeTurns()
    {
        QFETCH(bool, pasteFirst);
        setApp(QStringLiteral("Gedit"));
        focus(QStringLiteral("AXTextArea"), QStringLiteral("x"), {1, 1});
        copyOnCtrlC(QStringLiteral("copied"));
        // The field pastes what it is sent: it reads the clipboard at Ctrl+V.
        env->keys.onSend = [copies = env->keys.onSend](const KeyChord& chord) {
            copies(chord);
            if (chord == KeyChord::paste())
                QGuiApplication::clipboard()->text();
        };
        putOnClipboard(QStringLiteral("keep"));
        // Both sides send through the same keys, so the recorded names give one common order of
        // the copy and the paste.
        ClipboardTextInsertion pastes(env->keys);
        // The service is made here and not by makeService because it needs the insertion it has to
        // take turns with.
        auto* service = new TextSelectionService(env->keys, &pastes, this);
        service->setAccessibilityRunner([](auto work, auto then) { then(work()); });
        std::optional<QString> captured;
        const auto copy = [&] {
            service->getSelectedText(this, [&](const std::optional<QString>& text) { captured = text; });
        };
        if (pasteFirst) {
            QVERIFY(pastes.insertText(QStringLiteral("dictated"), true));
            copy();
        } else {
            copy();
            // The copy has asked for the clipboard, and has not sent its keys yet.
            QCoreApplication::processEvents();
            env->scheduler.advance(0.01);
            // Shows that the paste is asked for in the gap where the copy has begun but no
            // keystroke gives it away. The turn must therefore be taken when the copy starts, not
            // when its keys are sent.
            QVERIFY(env->keys.sent.isEmpty());
            // A paste that has to wait is still accepted: insertText returns true although its
            // Ctrl+V goes out later.
            QVERIFY(pastes.insertText(QStringLiteral("dictated"), true));
        }
        env->scheduler.advance(0.05);
        // The second waits: the clipboard holds what the first put there.
        QCOMPARE(env->keys.names().size(), 1);
        QCOMPARE(Pasteboard::shared().text(),
                 std::optional<QString>(pasteFirst ? QStringLiteral("dictated") : QStringLiteral("copied")));
        // Enough for the first to finish, even if it waits for the whole read limit, and for the
        // second to send its keys. The same step again below lets the second finish and put the
        // clipboard back.
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 1);
        QCOMPARE(env->keys.names(), pasteFirst
                                        ? (QStringList{QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+C")})
                                        : (QStringList{QStringLiteral("Ctrl+C"), QStringLiteral("Ctrl+V")}));
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 1);
        QCOMPARE(captured, std::optional<QString>(QStringLiteral("copied")));
        // The second must save the clipboard only after the first has restored it. Otherwise it
        // would put back "dictated" or "copied" as if it were the user's.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep"));
    }

    void selectedTextStaysOutOfTheLogUnlessVerbose()
    {
        env->defaults->setValue(QStringLiteral("verboseLogging"), false);
        setApp(QStringLiteral("Gedit"));
        // The range 0 to 22 covers the whole text, so the word looked for in the log is part of
        // what is captured.
        focus(QStringLiteral("AXTextField"), QStringLiteral("my password is hunter2"), {0, 22});
        TextSelectionService* service = makeService();
        LogCapture log;
        // Makes sure that text was captured at all; with no capture the log would lack the word
        // for the wrong reason.
        QVERIFY(capture(*service));
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("hunter2")));
    }

    // Gives the rule in small cases: an answer is whole when it is not empty, has no embedded
    // object character in it and is no shorter than the primary selection, if there is one.
    void wholeSelection_data()
    {
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<QString>("primary"); // "-": none
        QTest::addColumn<bool>("whole");
        QTest::newRow("no primary selection") << "beta"
                                              << "-" << true;
        // Lengths are compared and not the texts: "beta" and "abcd" have 4 characters each, which
        // is enough.
        QTest::newRow("as long as the primary selection") << "beta"
                                                          << "abcd" << true;
        QTest::newRow("longer than the primary selection") << "alpha beta"
                                                           << "beta" << true;
        QTest::newRow("empty") << ""
                               << "-" << false;
        QTest::newRow("one embedded object") << QStringLiteral("\uFFFC") << "-" << false;
        // Two object characters are longer than the 1 character of "a", yet the answer is refused,
        // so the check for embedded objects counts before the length.
        QTest::newRow("paragraphs as embedded objects") << QStringLiteral("\uFFFC\uFFFC") << "a" << false;
        QTest::newRow("text and an embedded object") << QStringLiteral("see \uFFFC here") << "-" << false;
        // 19 characters against 40: the element holds just the last paragraph, while the primary
        // selection spans both and the line break between them.
        QTest::newRow("last paragraph of two") << "Beta paragraph two."
                                               << "Alpha paragraph one.\nBeta paragraph two." << false;
    }
    void wholeSelection()
    {
        QFETCH(QString, accessible);
        QFETCH(QString, primary);
        QFETCH(bool, whole);
        QCOMPARE(TextSelectionService::isWholeSelection(accessible, primary == QLatin1String("-")
                                                                        ? std::nullopt
                                                                        : std::optional<QString>(primary)),
                 whole);
    }

    // The first column is the class as the program gives it, the second its lower-cased form, as
    // setApp passes them. Gedit is here to show that a plain text editor is not a code editor, on
    // which its route in the capture depends.
    void codeEditorNames_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Sublime Text by class prefix") << "Sublime_text"
                                                      << "sublime_text" << true;
        QTest::newRow("JetBrains IDE") << "jetbrains-idea"
                                       << "jetbrains-idea" << true;
        QTest::newRow("pattern in the lower-cased class") << "NeoVim-qt"
                                                          << "neovim-qt" << true;
        QTest::newRow("text editor") << "Gedit"
                                     << "gedit" << false;
        QTest::newRow("browser") << "firefox"
                                 << "firefox" << false;
    }
    void codeEditorNames()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, name);
        QFETCH(bool, expected);
        QCOMPARE(TextSelectionService::isCodeEditor(identifier, name), expected);
    }
};

// Supplies a main function with the application object that the QClipboard needs. The moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TextSelectionTest)
#include "tst_textselection.moc"
