#include "InsertionTestEnvironment.h"

#include "input/AccessibilityTextInsertion.h"
#include "input/ClipboardTextInsertion.h"
#include "input/DirectTextInsertion.h"
#include "input/TextInsertionService.h"
#include "pasteboard/Pasteboard.h"

#include <LogCapture.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QtTest>

#include <memory>

// The clipboard in this process, whose contents are kept aside only when the test answers, as another
// program that owns the clipboard answers late.
struct LateSaves : SystemPasteboard
{
    QList<std::function<void()>> held;
    void requestContents(bool withClipboard, bool withSelection, QObject* context,
                         std::function<void(const PasteboardContents&)> ready) override
    {
        held.append([this, withClipboard, withSelection, context = QPointer<QObject>(context), ready] {
            if (context)
                SystemPasteboard::requestContents(withClipboard, withSelection, context, ready);
        });
    }
    // Answers the requests made so far.
    void answer()
    {
        const QList<std::function<void()>> now = std::exchange(held, {});
        for (const auto& request : now)
            request();
    }
};

// Decisions of the insertion routes against an in-process clipboard and fakes of keys and accessibility.
class TextInsertionTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InsertionTestEnvironment> env;

    static void putOnClipboard(const QString& text, const QByteArray& png = {})
    {
        auto* data = new QMimeData;
        if (!text.isNull())
            data->setText(text);
        if (!png.isNull())
            data->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(data);
    }
    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
    // Another program asks for a format of the clipboard that is not its text, as a clipboard keeper asks for
    // the list of formats: not a paste, but the clipboard was asked for.
    static void keeperLooksAtTheClipboard()
    {
        QGuiApplication::clipboard()->mimeData()->data(Pasteboard::hiddenMarkFormat());
    }

private Q_SLOTS:
    void init()
    {
        env = std::make_unique<InsertionTestEnvironment>(QStringLiteral("textinsertion"));
        AccessibilityTextInsertion::resetPermissionHelpForTesting();
        AccessibilityTextInsertion::setPermissionHelp({});
        QGuiApplication::clipboard()->clear();
    }
    void cleanup() { env.reset(); }

    void capitalization_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isTemporary");
        QTest::addColumn<QString>("finalized");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("message");
        QTest::newRow("sentence start after full stop and spaces")
            << "hello" << false << "Done.  "
            << "Hello"
            << "💬 (Accessibility) Capitalized first letter: \"Hello\" (previous ended with sentence "
               "punctuation)";
        QTest::newRow("nothing finalized yet") << "hello world" << false << ""
                                               << "Hello world"
                                               << "💬 (Accessibility) Capitalized first letter: \"Hello "
                                                  "world\" (previous ended with sentence punctuation)";
        QTest::newRow("mid-sentence capital")
            << "And so" << false << "Hello there"
            << "and so"
            << "💬 (Accessibility) Forced lowercase for first letter: \"and so\" (previous: \"Hello there\")";
        QTest::newRow("mid-sentence lower case")
            << "and so" << false << "Hello there"
            << "and so"
            << "💬 (Accessibility) Keeping original case: \"and so\" (previous: \"Hello there\")";
        QTest::newRow("kept word I'm at sentence start")
            << "I'm here" << false << ""
            << "I'm here"
            << "💬 (Accessibility) Preserved capitalization for common word: \"I'm\"";
        QTest::newRow("kept word I mid-sentence")
            << "I think" << false << "so"
            << "I think"
            << "💬 (Accessibility) Preserved capitalization for common word: \"I\"";
        QTest::newRow("lower-case i is not kept") << "i think" << false << "Yes!"
                                                  << "I think"
                                                  << "💬 (Accessibility) Capitalized first letter: \"I "
                                                     "think\" (previous ended with sentence punctuation)";
        QTest::newRow("digit")
            << "3 apples" << false << "I have"
            << "3 apples"
            << "💬 (Accessibility) Forced lowercase for first letter: \"3 apples\" (previous: \"I have\")";
        QTest::newRow("line break after full stop is not trimmed")
            << "Then" << false << "End.\n"
            << "then"
            << "💬 (Accessibility) Forced lowercase for first letter: \"then\" (previous: \"End.\n\")";
        QTest::newRow("full case mapping") << "ßtraße" << false << ""
                                           << "SStraße"
                                           << "💬 (Accessibility) Capitalized first letter: \"SStraße\" "
                                              "(previous ended with sentence punctuation)";
        QTest::newRow("temporary text untouched") << "hello" << true << ""
                                                  << "hello"
                                                  << "";
        QTest::newRow("empty text") << "" << false << ""
                                    << ""
                                    << "";
    }
    void capitalization()
    {
        QFETCH(QString, text);
        QFETCH(bool, isTemporary);
        QFETCH(QString, finalized);
        QFETCH(QString, expected);
        QFETCH(QString, message);
        LogCapture log;
        QCOMPARE(AccessibilityTextInsertion::applyCapitalization(text, isTemporary, finalized), expected);
        if (message.isEmpty())
            QVERIFY(log.lines().isEmpty());
        else
            QCOMPARE(log.lines(), QStringList{message});
    }

    void textRules_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("appended");
        QTest::newRow("both plain") << "Hi."
                                    << "Def"
                                    << "Hi. Def"
                                    << "Hi. Def";
        QTest::newRow("first empty") << ""
                                     << "Def"
                                     << "Def"
                                     << "Def";
        QTest::newRow("first ends with space") << "Hi. "
                                               << "Def"
                                               << "Hi. Def"
                                               << "Hi.  Def";
        QTest::newRow("second begins with space") << "Hi."
                                                  << " Def"
                                                  << "Hi. Def"
                                                  << "Hi.  Def";
    }
    void textRules()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, joined);
        QFETCH(QString, appended);
        QCOMPARE(AccessibilityTextInsertion::spaceJoin(a, b), joined);
        // The finalized text gains one space whatever spaces are already there.
        QCOMPARE(AccessibilityTextInsertion::finalizedAppend(b, a), appended);
    }

    // The user's clipboard comes back a moment after the target has read the dictated text, however late
    // that is; a target never seen reading has its text for the whole read limit (another program, a
    // clipboard keeper, has asked for one of its formats).
    void theUsersClipboardComesBackAfterTheTargetRead_data()
    {
        QTest::addColumn<double>("readAfter"); // seconds after the keys went out; negative: never read
        QTest::newRow("read at once") << 0.0;
        QTest::newRow("read late, as on a busy machine") << 1.5;
        QTest::newRow("never read by the target") << -1.0;
    }
    void theUsersClipboardComesBackAfterTheTargetRead()
    {
        QFETCH(double, readAfter);
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("abc"), true));
        QCOMPARE(log.count(QStringLiteral("📋 Simulated CMD+V paste action")), 1);
        QCOMPARE(log.count(QStringLiteral("📋 Paste keys: Ctrl+V")), 1);
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(Pasteboard::transientMarkFormat()));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(Pasteboard::hiddenMarkFormat()),
                 QByteArray("1"));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
        // Talvo's own look at the clipboard, which is not a target's read.
        const auto held = [] {
            return Pasteboard::shared().text().value_or(QString());
        };
        if (readAfter >= 0) {
            env->scheduler.advance(readAfter);
            QCOMPARE(held(), QStringLiteral("abc"));
            QCOMPARE(clipboardText(), QStringLiteral("abc"));
            QCoreApplication::processEvents();
            env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds - 0.01);
        } else {
            keeperLooksAtTheClipboard();
            env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds - 0.01);
        }
        QCOMPARE(held(), QStringLiteral("abc"));
        env->scheduler.advance(0.02);
        QCOMPARE(clipboardText(), QStringLiteral("T"));
        QVERIFY(!clipboard.hasStoredClipboard());
        QCOMPARE(log.count(QStringLiteral("📋 Restored original clipboard content")), 1);
    }

    void quickPastesRestoreTheUsersClipboardOnce()
    {
        // An image and a text, as a user may have copied them from a browser.
        const QByteArray png = QByteArrayLiteral("\x89PNG fake image bytes");
        putOnClipboard(QStringLiteral("T"), png);
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        clipboard.insertText(QStringLiteral("a"), true);
        // The field takes the text it was sent.
        QCOMPARE(clipboardText(), QStringLiteral("a"));
        QCoreApplication::processEvents();
        env->scheduler.advance(0.1);
        clipboard.insertText(QStringLiteral("b"), true);
        env->scheduler.advance(0.1); // the second goes 0.2 s after the first was read
        QCOMPARE(clipboardText(), QStringLiteral("b"));
        QCoreApplication::processEvents();
        env->scheduler.advance(0.15); // 0.15 s after the second was read
        QCOMPARE(clipboardText(), QStringLiteral("b"));
        env->scheduler.advance(0.06);
        QCOMPARE(clipboardText(), QStringLiteral("T"));
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("image/png")), png);
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(Pasteboard::transientMarkFormat()));
        QCOMPARE(log.count(QStringLiteral("📋 Restored original clipboard content")), 1);
    }

    // A phrase asked for while the previous one is still on its way waits until its target has read the
    // clipboard, or until that paste's time is up, or until its keys are known to have failed; the user's
    // clipboard comes back once, after the last.
    void aPasteWaitsForThePreviousOneToBeRead_data()
    {
        QTest::addColumn<QString>("firstPaste");
        QTest::newRow("the target reads the first text") << "read";
        QTest::newRow("the first text is never read by its target") << "unread";
        QTest::newRow("the first paste's keys fail") << "keys failed";
    }
    void aPasteWaitsForThePreviousOneToBeRead()
    {
        QFETCH(QString, firstPaste);
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        env->keys.answersLater = true;
        env->keys.deliver = firstPaste != QLatin1String("keys failed");
        QVERIFY(clipboard.insertText(QStringLiteral("a"), true));
        QVERIFY(clipboard.insertText(QStringLiteral("b"), true));
        env->keys.answersLater = false;
        env->keys.deliver = true;
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
        QCOMPARE(env->keys.held.size(), 1);
        env->keys.held.takeFirst()();
        if (firstPaste == QLatin1String("read")) {
            QCOMPARE(clipboardText(), QStringLiteral("a"));
            QCoreApplication::processEvents();
            env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        } else if (firstPaste == QLatin1String("unread")) {
            keeperLooksAtTheClipboard();
            env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds - 0.01);
            QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("a")));
            env->scheduler.advance(0.02);
        } else {
            QVERIFY(log.contains(QStringLiteral("⚠️ Failed to create key down event")));
        }
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("b")));
        QCOMPARE(env->keys.names(), (QStringList{QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+V")}));
        QCOMPARE(clipboardText(), QStringLiteral("b"));
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.01);
        QCOMPARE(clipboardText(), QStringLiteral("T"));
        QCOMPARE(log.count(QStringLiteral("📋 Restored original clipboard content")), 1);
        QCOMPARE(log.count(QStringLiteral("📋 Saved original clipboard content")), 1);
    }

    // A browser reads one paste more than once: the phrase waiting behind it goes only a moment after the
    // first read, so that each of its reads finds the paste's own text.
    void aTargetThatReadsEachPasteTwiceGetsEveryPhrase()
    {
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        QVERIFY(clipboard.insertText(QStringLiteral("one "), true));
        QVERIFY(clipboard.insertText(QStringLiteral("two "), true));
        QStringList reads;
        const auto targetReadsTwice = [&] {
            reads << clipboardText();
            QCoreApplication::processEvents(); // Talvo hears of the first read
            reads << clipboardText();
        };
        targetReadsTwice();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds - 0.01);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("one ")));
        env->scheduler.advance(0.02);
        QCOMPARE(env->keys.names(), (QStringList{QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+V")}));
        targetReadsTwice();
        QCOMPARE(reads, (QStringList{QStringLiteral("one "), QStringLiteral("one "), QStringLiteral("two "),
                                     QStringLiteral("two ")}));
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.01);
        QCOMPARE(clipboardText(), QStringLiteral("T"));
    }

    // The same when the next text comes only after the first read, with nothing else waiting: it goes on the
    // clipboard a moment after that read, not before.
    void aTextJustAfterAReadWaitsForTheTargetsLaterReads_data()
    {
        QTest::addColumn<bool>("preserveClipboard");
        QTest::addColumn<bool>("keep"); // the second text is only left on the clipboard
        QTest::addColumn<QString>("clipboardAfter");
        QTest::newRow("a phrase, the user's clipboard still to come back") << true << false << "T";
        QTest::newRow("a phrase, the user's clipboard not kept") << false << false << "two ";
        QTest::newRow("a text left on the clipboard") << true << true << "two ";
    }
    void aTextJustAfterAReadWaitsForTheTargetsLaterReads()
    {
        QFETCH(bool, preserveClipboard);
        QFETCH(bool, keep);
        QFETCH(QString, clipboardAfter);
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        QVERIFY(clipboard.insertText(QStringLiteral("one "), preserveClipboard));
        QStringList reads{clipboardText()};
        QCoreApplication::processEvents(); // Talvo hears of the first read
        env->scheduler.advance(0.05);
        if (keep)
            clipboard.keepText(QStringLiteral("two "), [](bool) {});
        else
            QVERIFY(clipboard.insertText(QStringLiteral("two "), preserveClipboard));
        reads << clipboardText();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds - 0.05 - 0.01);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("one ")));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
        env->scheduler.advance(0.02);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("two ")));
        QCOMPARE(env->keys.names().size(), keep ? 1 : 2);
        reads << clipboardText();
        QCOMPARE(reads,
                 (QStringList{QStringLiteral("one "), QStringLiteral("one "), QStringLiteral("two ")}));
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(clipboardText(), clipboardAfter);
        QCOMPARE(log.count(QStringLiteral("📋 Restored original clipboard content")),
                 preserveClipboard && !keep ? 1 : 0);
    }

    void restoreKeepsWhatTheUserCopiedMeanwhile()
    {
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        clipboard.insertText(QStringLiteral("abc"), true);
        putOnClipboard(QStringLiteral("copied by the user"));
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.1);
        QCOMPARE(clipboardText(), QStringLiteral("copied by the user"));
    }

    // Before the person's clipboard is back, the clipboard holds the very words just pasted, copied by
    // another owner. The program the words went into owning it means the person copied them there: their
    // copy stands, and later pastes do not wait for a manager. A program of its own is a manager that took
    // the words back: the person's clipboard is put back over them.
    void aCopyOfThePastedWordsStandsWhenThePersonMadeIt_data()
    {
        QTest::addColumn<bool>("byTheField");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("keysAtOnce"); // keys sent as soon as the next phrase is asked for
        QTest::newRow("the person copies the words in the field") << true << "abc" << 2;
        QTest::newRow("a manager takes the words back") << false << "T" << 1;
    }
    void aCopyOfThePastedWordsStandsWhenThePersonMadeIt()
    {
        QFETCH(bool, byTheField);
        QFETCH(QString, after);
        QFETCH(int, keysAtOnce);
        struct OwnedPasteboard : SystemPasteboard
        {
            bool byTheField = false;
            bool clipboardOwnedByFocusedProgram() const override { return byTheField; }
        } pasteboard;
        Pasteboard::setShared(&pasteboard);
        auto shared = qScopeGuard([] { Pasteboard::setShared(nullptr); });
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        QVERIFY(clipboard.insertText(QStringLiteral("abc"), true));
        QCOMPARE(clipboardText(), QStringLiteral("abc")); // the target reads
        QCoreApplication::processEvents();
        env->scheduler.advance(0.05);
        putOnClipboard(QStringLiteral("abc"));
        pasteboard.byTheField = byTheField;
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCoreApplication::processEvents();
        env->scheduler.advance(0);
        // The primary selection's watch has its time.
        env->scheduler.advance(PrimarySelectionGuard::kWatchSeconds);
        QVERIFY(clipboard.isIdle());
        QCOMPARE(clipboardText(), after);
        QVERIFY(clipboard.insertText(QStringLiteral("def"), true));
        QCOMPARE(env->keys.sent.size(), keysAtOnce);
    }

    void emptyClipboardStaysEmpty()
    {
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        clipboard.insertText(QStringLiteral("dictated"), true);
        QVERIFY(log.contains(QStringLiteral("📋 No clipboard content to save")));
        QCOMPARE(clipboardText(), QStringLiteral("dictated"));
        QCoreApplication::processEvents();
        env->scheduler.advance(0.3);
        QVERIFY(clipboardText().isEmpty());
    }

    // The target's read of one paste is told late, in the turn where that paste's time ran out and the next
    // paste went out: it does not count as the next one's read.
    void aLateReadOfAnEarlierPasteDoesNotEndTheNext()
    {
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        QVERIFY(clipboard.insertText(QStringLiteral("a"), true));
        QVERIFY(clipboard.insertText(QStringLiteral("b"), true));
        QCOMPARE(clipboardText(), QStringLiteral("a")); // the target reads; the news of it is on its way
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("b")));
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(Pasteboard::shared().text(), std::optional<QString>(QStringLiteral("b")));
        QVERIFY(clipboard.isPasting());
    }

    void pasteWithoutPreservationLeavesText()
    {
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        clipboard.insertText(QStringLiteral("abc"), false);
        env->scheduler.advance(1);
        QCOMPARE(clipboardText(), QStringLiteral("abc"));
    }

    void terminalsGetTheirPasteKey_data()
    {
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("throughPrimary");
        QTest::newRow("VTE terminal") << "gnome-terminal-server"
                                      << "Gnome-terminal"
                                      << "Ctrl+Shift+V" << false;
        QTest::newRow("xterm") << "xterm"
                               << "XTerm"
                               << "Shift+Insert" << true;
        QTest::newRow("rxvt-unicode") << "urxvt"
                                      << "URxvt"
                                      << "Shift+Insert" << true;
        QTest::newRow("text editor") << "gedit"
                                     << "Gedit"
                                     << "Ctrl+V" << false;
        // Ctrl+V scrolls a screen in Emacs; Shift+Insert yanks the clipboard.
        QTest::newRow("Emacs") << "emacs"
                               << "Emacs"
                               << "Shift+Insert" << false;
    }

    void terminalsGetTheirPasteKey()
    {
        QFETCH(QString, instance);
        QFETCH(QString, wmClass);
        QFETCH(QString, chord);
        QFETCH(bool, throughPrimary);
        env->workspace.app = RunningApplication{7, instance, wmClass, 9};
        std::optional<QString> primaryAtPaste;
        env->keys.onSend = [&](const KeyChord&) {
            primaryAtPaste = QGuiApplication::clipboard()->text(QClipboard::Selection);
        };
        ClipboardTextInsertion clipboard(env->keys);
        clipboard.insertText(QStringLiteral("ls"), true);
        QCOMPARE(env->keys.names(), QStringList{chord});
        if (QGuiApplication::clipboard()->supportsSelection())
            QCOMPARE(primaryAtPaste == QStringLiteral("ls"), throughPrimary);
    }

    void failedKeysStillRestore()
    {
        env->keys.available = false;
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        QVERIFY(!clipboard.insertText(QStringLiteral("abc"), true));
        QVERIFY(log.contains(QStringLiteral("⚠️ Failed to create key down event")));
        env->scheduler.advance(0.21);
        QCOMPARE(clipboardText(), QStringLiteral("T"));
    }

    // Another program may take the clipboard just before the phrase is written, so that the write does not
    // take: the phrase is written once more, and when that does not take either no paste keys go out (they
    // would paste that program's text) and the insertion counts as failed. A phrase waiting behind it still
    // goes out.
    void aPhraseTheClipboardDidNotTakeIsNeverPasted_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("preserveClipboard");
        QTest::addColumn<bool>("pasted");
        QTest::newRow("taken at once") << 0 << true << true;
        QTest::newRow("taken when written again") << 1 << true << true;
        QTest::newRow("not taken twice") << 2 << true << false;
        QTest::newRow("not taken twice, clipboard not kept aside") << 2 << false << false;
    }
    void aPhraseTheClipboardDidNotTakeIsNeverPasted()
    {
        QFETCH(int, refusals);
        QFETCH(bool, preserveClipboard);
        QFETCH(bool, pasted);
        RefusingPasteboard pasteboard;
        pasteboard.refusals[QStringLiteral("abc")] = refusals;
        Pasteboard::setShared(&pasteboard);
        auto shared = qScopeGuard([] { Pasteboard::setShared(nullptr); });
        putOnClipboard(QStringLiteral("T"));
        QStringList pastedTexts;
        env->keys.onSend = [&](const KeyChord&) {
            pastedTexts << clipboardText();
        };
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        QCOMPARE(clipboard.insertText(QStringLiteral("abc"), preserveClipboard), pasted);
        QCOMPARE(pasteboard.writes, std::min(refusals + 1, ClipboardTextInsertion::kWriteAttempts));
        QCOMPARE(pastedTexts, pasted ? QStringList{QStringLiteral("abc")} : QStringList{});
        QCOMPARE(log.contains(QStringLiteral("📋 The clipboard did not take the text, writing it again")),
                 refusals > 0);
        QCOMPARE(log.contains(QStringLiteral("⚠️ The clipboard did not take the text: nothing pasted")),
                 !pasted);
        QCOMPARE(clipboardText(), pasted ? QStringLiteral("abc") : RefusingPasteboard::takenText());
        QCOMPARE(clipboard.isPasting(), pasted);

        // The next phrase is not held up, and the clipboard kept aside is what comes back: the user's, or
        // the other program's when that took the clipboard.
        QVERIFY(clipboard.insertText(QStringLiteral("def"), preserveClipboard));
        env->scheduler.advance(2 * ClipboardTextInsertion::kReadLimitSeconds +
                               ClipboardTextInsertion::kRestoreDelaySeconds + 0.1);
        QCOMPARE(pastedTexts.size(), pasted ? 2 : 1);
        QCOMPARE(pastedTexts.last(), QStringLiteral("def"));
        QString after = preserveClipboard ? QStringLiteral("T") : QStringLiteral("def");
        if (!pasted && preserveClipboard)
            after = RefusingPasteboard::takenText();
        QCOMPARE(clipboardText(), after);
    }

    // A phrase the clipboard does not take even when written again is not typed: it is kept, in its turn,
    // and told on the panel, with whether the clipboard took it then.
    void aPhraseTheClipboardRefusesIsToldAsNotTyped_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QStringList>("told");
        QTest::newRow("kept on the clipboard") << 2 << QStringList{"Abc on the clipboard"};
        QTest::newRow("the clipboard refuses it again") << 4 << QStringList{"Abc shown only"};
    }
    void aPhraseTheClipboardRefusesIsToldAsNotTyped()
    {
        QFETCH(int, refusals);
        QFETCH(QStringList, told);
        RefusingPasteboard pasteboard;
        pasteboard.refusals[QStringLiteral("Abc")] = refusals;
        Pasteboard::setShared(&pasteboard);
        auto shared = qScopeGuard([] { Pasteboard::setShared(nullptr); });
        putOnClipboard(QStringLiteral("T"));
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QStringList reported;
        insertion.setClipboardTaken([&](const QString& text, bool onClipboard) {
            reported << text + (onClipboard ? QStringLiteral(" on the clipboard")
                                            : QStringLiteral(" shown only"));
        });
        insertion.setUnansweredFieldKept(
            [&](const QString& text) { reported << text + QStringLiteral(" kept"); });
        QString typed; // the caller's finalized text
        QVERIFY(insertion.insertText(QStringLiteral("abc"), false, {},
                                     [&](const QString& finalized) { typed = finalized; }));
        QCOMPARE(reported, told);
        QCOMPARE(typed, QString()); // counted as not typed
        QVERIFY(env->keys.sent.isEmpty());
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 1);
        QCOMPARE(clipboardText(), refusals == 2 ? QStringLiteral("Abc") : RefusingPasteboard::takenText());
    }

    // A phrase kept because its field did not answer takes its turn behind the paste before it: that paste,
    // still waiting for its target, pastes its own text, and the kept phrase is told only once it is on the
    // clipboard, where it stays.
    void aKeptPhraseWaitsForTheEarlierPaste()
    {
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("entry");
        ax.followedPid = 42; // the fake workspace's active program
        putOnClipboard(QStringLiteral("T"));
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QStringList kept;
        insertion.setUnansweredFieldKept([&](const QString& text) { kept << text; });
        ax.answersLater = true;
        QVERIFY(insertion.insertText(QStringLiteral("one"), false, {}, {}));
        QVERIFY(insertion.insertText(QStringLiteral("two"), false, {}, {}));
        ax.heldBack.takeFirst()();
        QCOMPARE(ax.heldBack.size(), 1);
        // The program stops answering: the second phrase's field, asked about once the first is answered,
        // cannot be. The focus stays where it was, so the first phrase is still for its field.
        ax.followedPid = 7;
        ax.focusedError = AccessibilityError::CannotComplete;
        ax.heldBack.takeFirst()();
        QCOMPARE(clipboardText(), QStringLiteral("One")); // the target reads it
        QVERIFY(kept.isEmpty());
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(kept, QStringList{QStringLiteral("two")});
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds);
        QCOMPARE(clipboardText(), QStringLiteral("two"));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
    }

    // A paste whose text no program at all asks for until the read limit ends was pasted nowhere (the focused
    // window ignores the paste keys): it is told as not typed and stays on the clipboard, where a target that
    // reads later still finds it, and the user's clipboard does not come back over it. A read of the text, or
    // another program asking only for another format, is a paste as before.
    // The selected-text key's copy puts back the clipboard it found: it runs only once the person's clipboard
    // is back, also after a phrase left out because its window lost the keyboard.
    void aTurnWaitsForThePersonsClipboard()
    {
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        QVERIFY(clipboard.insertText(QStringLiteral("first"), true));
        QVERIFY(clipboard.insertText(QStringLiteral("not for this window"), true, [] { return false; }));
        QObject context;
        QStringList found;
        clipboard.takeTurn(&context, [&](std::function<void()> done) {
            found << clipboardText();
            done();
        });
        QCOMPARE(clipboardText(), QStringLiteral("first")); // the target reads the first phrase
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 1.0);
        QCOMPARE(found, QStringList{QStringLiteral("T")});
        QCOMPARE(clipboardText(), QStringLiteral("T"));
        QVERIFY(clipboard.isIdle());
    }

    void aPasteNoProgramAsksForIsToldAndStaysOnTheClipboard_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<QString>("clipboardAfter");
        QTest::newRow("nobody asks") << "nobody" << QStringList{"Abc not read"} << "Abc";
        QTest::newRow("the target reads the text") << "text" << QStringList{} << "T";
        QTest::newRow("another program asks for another format") << "format" << QStringList{} << "T";
    }
    void aPasteNoProgramAsksForIsToldAndStaysOnTheClipboard()
    {
        QFETCH(QString, asked);
        QFETCH(QStringList, told);
        QFETCH(QString, clipboardAfter);
        putOnClipboard(QStringLiteral("T"));
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QStringList reported;
        insertion.setUnreadPasteKept(
            [&](const QString& text) { reported << text + QStringLiteral(" not read"); });
        insertion.setClipboardTaken(
            [&](const QString& text, bool) { reported << text + QStringLiteral(" taken"); });
        LogCapture log;
        QString typed; // the caller's finalized text
        QVERIFY(insertion.insertText(QStringLiteral("abc"), false, {},
                                     [&](const QString& finalized) { typed = finalized; }));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
        QCOMPARE(typed, QStringLiteral("Abc"));
        if (asked == QLatin1String("text"))
            QCOMPARE(clipboardText(), QStringLiteral("Abc"));
        else if (asked == QLatin1String("format"))
            keeperLooksAtTheClipboard();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds - 0.01);
        QVERIFY(reported.isEmpty());
        env->scheduler.advance(0.02);
        QCOMPARE(reported, told);
        QCOMPARE(typed, told.isEmpty() ? QStringLiteral("Abc") : QString());
        QCOMPARE(log.contains(
                     QStringLiteral("⚠️ No program asked for the pasted text in time: nothing pasted, "
                                    "the text stays on the clipboard")),
                 !told.isEmpty());
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
        QCOMPARE(log.count(QStringLiteral("📋 Restored original clipboard content")), told.isEmpty() ? 1 : 0);
        // A target that reads late, or the user pasting by hand, finds the phrase.
        QCOMPARE(clipboardText(), clipboardAfter);

        // The next phrase is pasted as usual, and the clipboard holds the kept phrase again after it.
        QVERIFY(insertion.insertText(QStringLiteral("2 more"), false, {}, {}));
        QCOMPARE(clipboardText(), QStringLiteral("2 more"));
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(clipboardText(), clipboardAfter);
    }

    void replaceAllWithFailingSelectAll()
    {
        env->keys.available = false;
        putOnClipboard(QStringLiteral("T"));
        ClipboardTextInsertion clipboard(env->keys);
        LogCapture log;
        QVERIFY(!clipboard.replaceAllText(QStringLiteral("new"), true));
        QVERIFY(log.contains(QStringLiteral("⚠️ Failed to create key down event")));
        QVERIFY(log.contains(QStringLiteral("⚠️ Failed to select all text")));
        QCOMPARE(clipboardText(), QStringLiteral("T")); // at once
        QVERIFY(env->keys.sent.isEmpty());
    }

    void accessibilityInsertPastesCapitalisedText()
    {
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QString reported;
        QVERIFY(insertion.insertText(QStringLiteral("world "), false, QStringLiteral("Hello"),
                                     [&](const QString& text) { reported = text; }));
        QCOMPARE(reported, QStringLiteral("Hello world "));
        QCOMPARE(clipboardText(), QStringLiteral("world "));
        QCOMPARE(env->keys.names(), QStringList{QStringLiteral("Ctrl+V")});
    }

    // What decides whether a phrase is pasted: the field the focus events named when it is the active
    // program's (one question, no search), else a bounded search; an answer that does not come keeps the
    // phrase instead of typing it blind.
    void theFocusedFieldDecidesThePaste_data()
    {
        QTest::addColumn<QString>("followedRole"); // "" = no focus event heard
        QTest::addColumn<qint64>("followedPid");
        QTest::addColumn<QString>("searchedRole"); // what the search finds; "" = nothing focused
        QTest::addColumn<int>("searchError");      // 0 = none
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("outcome"); // pasted, refused, kept
        QTest::addColumn<int>("searches");
        QTest::addColumn<bool>("followedEditable");
        const qint64 active = 42; // the fake workspace's active program
        const int limit = int(AccessibilityError::CannotComplete);
        const int givesUp = 1; // the search through the program's elements gives up
        QTest::newRow("followed password entry")
            << "AXSecureTextField" << active << "AXTextField" << 0 << true << "refused" << 0 << false;
        QTest::newRow("followed ordinary field")
            << "AXTextField" << active << "AXSecureTextField" << 0 << true << "pasted" << 0 << false;
        // Focus events came from another program: the active one's field is searched for.
        QTest::newRow("followed field of another program")
            << "AXTextField" << qint64(7) << "AXSecureTextField" << 0 << true << "refused" << 1 << false;
        QTest::newRow("no focus event: the search finds a password entry")
            << "" << qint64(0) << "AXSecureTextField" << 0 << true << "refused" << 1 << false;
        QTest::newRow("no focus event: the search reaches its limit")
            << "" << qint64(0) << "AXTextField" << limit << true << "kept" << 1 << false;
        QTest::newRow("no focus event: the search gives up")
            << "" << qint64(0) << "AXTextField" << givesUp << true << "not found" << 1 << false;
        QTest::newRow("no focus event: nothing has the focus")
            << "" << qint64(0) << "" << 0 << true << "pasted" << 1 << false;
        // A spreadsheet's sheet has the focus while its selected cell is not being edited: each paste would
        // replace the cell, so the phrases are kept together instead.
        QTest::newRow("followed table: a selected cell")
            << "AXTable" << active << "AXTextField" << 0 << true << "cell" << 0 << false;
        QTest::newRow("followed table cell that takes no text")
            << "AXTableCell" << active << "AXTextField" << 0 << true << "cell" << 0 << false;
        // A cell that takes text where its caret is (a page's editable cell, a cell being edited) is a field.
        QTest::newRow("followed table cell that takes text")
            << "AXTableCell" << active << "AXTextField" << 0 << true << "pasted" << 0 << true;
        QTest::newRow("no focus event: the search finds a tree table")
            << "" << qint64(0) << "AXTreeTable" << 0 << true << "cell" << 1 << false;
        QTest::newRow("accessibility off: nothing can tell")
            << "AXSecureTextField" << active << "AXSecureTextField" << 0 << false << "pasted" << 0 << false;
    }
    void theFocusedFieldDecidesThePaste()
    {
        QFETCH(QString, followedRole);
        QFETCH(qint64, followedPid);
        QFETCH(QString, searchedRole);
        QFETCH(int, searchError);
        QFETCH(bool, enabled);
        QFETCH(QString, outcome);
        QFETCH(int, searches);
        QFETCH(bool, followedEditable);
        FakeAccessibility& ax = env->accessibility;
        ax.enabled = enabled;
        if (!followedRole.isEmpty()) {
            ax.nodes[QStringLiteral("followed")].role = followedRole;
            ax.nodes[QStringLiteral("followed")].editable = followedEditable;
            ax.followed = QStringLiteral("followed");
            ax.followedPid = followedPid;
        }
        if (!searchedRole.isEmpty()) {
            ax.nodes[QStringLiteral("searched")].role = searchedRole;
            ax.focused = QStringLiteral("searched");
        }
        if (searchError == 1)
            ax.focusSearchGivesUp = true;
        else if (searchError != 0)
            ax.focusedError = AccessibilityError(searchError);
        putOnClipboard(QStringLiteral("T"));
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        int refused = 0;
        QStringList kept;
        insertion.setHiddenFieldRefused([&] { ++refused; });
        insertion.setUnansweredFieldKept([&](const QString& text) { kept << text; });
        QStringList notFound;
        insertion.setNotFoundFieldKept([&](const QString& text) { notFound << text; });
        QStringList cell;
        insertion.setSelectedCellKept([&](const QString& text) { cell << text; });
        ax.reads = 0;
        ax.answersLater = true;
        QVERIFY(insertion.insertText(QStringLiteral("open sesame "), false, {}, {}));
        QCOMPARE(env->keys.sent.size(), 0); // nothing goes out before the answer
        QCOMPARE(ax.heldBack.size(), 1);
        const int readsBefore = ax.reads;
        ax.heldBack.takeFirst()();
        const int focusSearches = ax.reads - readsBefore;
        QCOMPARE(env->keys.names(),
                 outcome == QLatin1String("pasted") ? QStringList{QStringLiteral("Ctrl+V")} : QStringList{});
        QCOMPARE(refused, outcome == QLatin1String("refused") ? 1 : 0);
        QCOMPARE(kept, outcome == QLatin1String("kept") ? QStringList{QStringLiteral("Open sesame ")}
                                                        : QStringList{});
        QCOMPARE(notFound, outcome == QLatin1String("not found") ? QStringList{QStringLiteral("Open sesame ")}
                                                                 : QStringList{});
        QCOMPARE(cell, outcome == QLatin1String("cell") ? QStringList{QStringLiteral("Open sesame ")}
                                                        : QStringList{});
        if (outcome != QLatin1String("pasted"))
            QCOMPARE(clipboardText(), outcome == QLatin1String("refused") ? QStringLiteral("T")
                                                                          : QStringLiteral("Open sesame "));
        // One question to the followed field; a search asks the program and walks its tree.
        QCOMPARE(focusSearches > 1, searches > 0);
    }

    // A phrase asked for while the previous one waits for its answer is capitalised after what actually went
    // into the field: a phrase refused (password field) or kept (no answer) leaves no trace.
    void theNextPhraseFollowsOnlyWhatWentIn_data()
    {
        QTest::addColumn<QString>("first"); // what happens to the first phrase
        QTest::addColumn<QStringList>("pasted");
        QTest::addColumn<QString>("finalized");
        QTest::newRow("typed") << "pasted" << QStringList{"Open sesame", "hello there"}
                               << "Open sesame hello there";
        QTest::newRow("refused by a password field")
            << "refused" << QStringList{"Hello there"} << "Hello there";
        QTest::newRow("kept: the field did not answer")
            << "kept" << QStringList{"Hello there"} << "Hello there";
    }
    void theNextPhraseFollowsOnlyWhatWentIn()
    {
        QFETCH(QString, first);
        QFETCH(QStringList, pasted);
        QFETCH(QString, finalized);
        FakeAccessibility& ax = env->accessibility;
        const qint64 active = 42; // the fake workspace's active program
        ax.nodes[QStringLiteral("entry")].role = first == QLatin1String("refused")
                                                     ? QStringLiteral("AXSecureTextField")
                                                     : QStringLiteral("AXTextField");
        if (first == QLatin1String("kept"))
            ax.focusedError = AccessibilityError::CannotComplete;
        else
            ax.followed = QStringLiteral("entry");
        ax.followedPid = active;
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QStringList sent;
        env->keys.onSend = [&](const KeyChord&) {
            sent << clipboardText(); // the field reads what it pastes
        };
        QString typed; // the caller's finalized text
        const auto update = [&](const QString& text) {
            typed = text;
        };
        ax.answersLater = true;
        QVERIFY(insertion.insertText(QStringLiteral("open sesame"), false, typed, update));
        QVERIFY(insertion.insertText(QStringLiteral("hello there"), false, typed, update));
        // The focus moves on to an ordinary field: the second phrase is asked about there. (A phrase typed
        // stays where it was asked for: a move before its keys would have it asked about again.)
        ax.nodes[QStringLiteral("field")].role = QStringLiteral("AXTextField");
        if (first != QLatin1String("pasted"))
            ax.followed = QStringLiteral("field");
        QCOMPARE(ax.heldBack.size(), 1);
        ax.heldBack.takeFirst()();
        ax.focusedError.reset();
        QCOMPARE(ax.heldBack.size(), 1);
        ax.heldBack.takeFirst()();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(sent, pasted);
        QCOMPARE(typed, finalized);
    }

    // At quit, the phrases not typed yet are taken out of line, in the order said and as they would have been
    // typed: those whose paste waits behind one the target has not read yet, then those whose field is still
    // being asked about. None of them is typed or goes onto the clipboard afterwards, however the answers
    // and the reads come in.
    void thePhrasesNotTypedYetAreTakenInOrder_data()
    {
        QTest::addColumn<int>("answered"); // answers about the field given before the quit
        QTest::addColumn<QStringList>("pasted");
        QTest::addColumn<QStringList>("untyped");
        QTest::newRow("every field still asked about")
            << 0 << QStringList{} << QStringList{"One", "two", "three"};
        QTest::newRow("the first pasted, the others asked about")
            << 1 << QStringList{"One"} << QStringList{"two", "three"};
        QTest::newRow("the first pasted, the second behind it")
            << 2 << QStringList{"One"} << QStringList{"two", "three"};
    }
    void thePhrasesNotTypedYetAreTakenInOrder()
    {
        QFETCH(int, answered);
        QFETCH(QStringList, pasted);
        QFETCH(QStringList, untyped);
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("entry");
        ax.followedPid = 42; // the fake workspace's active program
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        putOnClipboard(QStringLiteral("the person's copy"));
        QStringList onClipboard;
        QObject watching;
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &watching,
                [&] { onClipboard << clipboardText(); });
        QStringList sent;
        env->keys.onSend = [&](const KeyChord&) {
            sent << clipboardText().trimmed();
        };
        QString typed;
        const auto update = [&](const QString& text) {
            typed = text;
        };
        ax.answersLater = true;
        for (const QString& words : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")})
            QVERIFY(insertion.insertText(words, false, typed, update));
        for (int answer = 0; answer < answered; ++answer) {
            QCOMPARE(ax.heldBack.size(), 1);
            ax.heldBack.takeFirst()();
        }
        QCOMPARE(clipboard.waitingCount(), qMax(0, answered - 1));

        QStringList taken;
        for (const UntypedPhrase& phrase : insertion.quit())
            taken << phrase.text.trimmed() +
                         (phrase.mayHaveBeenTyped ? QStringLiteral(" (keys out)") : QString());
        QCOMPARE(taken, untyped);
        QCOMPARE(insertion.waitingCount(), 0);
        QCOMPARE(clipboard.waitingCount(), 0);
        while (!ax.heldBack.isEmpty())
            ax.heldBack.takeFirst()();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 1.0);
        QCoreApplication::processEvents();
        QCOMPARE(sent, pasted);
        for (const QString& held : std::as_const(onClipboard))
            QVERIFY2(!held.contains(u"two") && !held.contains(u"three"), qPrintable(held));
    }

    // Quit in the moments after the keyboard moved away from the field the phrases were said in, with the
    // phrases at every stage of their way: waiting for the clipboard to be kept aside, their keys waiting for
    // a modifier key to be let go, asked about again, still waiting for the field's answer. Quit hands each
    // phrase back once, in the order said, and sends no keys after it.
    void aQuitAfterAFocusMoveHandsEachPhraseBackOnce_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("handedBack");
        const QStringList both = {QStringLiteral("One"), QStringLiteral("two")};
        QTest::newRow("the focus moves as the first save is answered")
            << QStringList{"say", "say", "move", "answer"} << both;
        QTest::newRow("the focus moves while the keys wait for a modifier key")
            << QStringList{"hold", "say", "say", "answer", "move"} << both;
        QTest::newRow("the keys are let go after the focus moved: the phrases are asked about again")
            << QStringList{"hold", "say", "say", "answer", "move", "release"} << both;
        QTest::newRow("asked about again, the field's answer still out")
            << QStringList{"hold", "say", "say", "answer", "move", "slow", "release", "turn"} << both;
        QTest::newRow("a third phrase waits for the field's answer as the focus moves")
            << QStringList{"say", "say", "answer", "slow", "say", "move"}
            << QStringList{"One", "two", "three"};
        QTest::newRow("a third phrase waits for the field's answer, the keys held")
            << QStringList{"hold", "say", "say", "answer", "slow", "say", "move", "release", "turn"}
            << QStringList{"One", "two", "three"};
    }
    void aQuitAfterAFocusMoveHandsEachPhraseBackOnce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, handedBack);
        LateSaves pasteboard;
        Pasteboard::setShared(&pasteboard);
        auto shared = qScopeGuard([] { Pasteboard::setShared(nullptr); });
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.nodes[QStringLiteral("other")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("entry");
        ax.followedPid = 42; // the fake workspace's active program
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        putOnClipboard(QStringLiteral("the person's copy"));
        QString typed;
        const auto update = [&](const QString& text) {
            typed = text;
        };
        const QStringList words = {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")};
        qsizetype said = 0;
        for (const QString& step : std::as_const(steps)) {
            if (step == u"say")
                QVERIFY(insertion.insertText(words.at(said++), false, typed, update));
            else if (step == u"answer") // the clipboard's owner answers the saves asked for so far
                pasteboard.answer();
            else if (step == u"move")
                ax.followed = QStringLiteral("other");
            else if (step == u"hold") // the person holds a modifier key: the keys wait for it
                env->keys.holdsKeys = true;
            else if (step == u"release")
                env->keys.releaseKeys();
            else if (step == u"slow") // the field's program is slow to say what the field is
                ax.answersLater = true;
            else if (step == u"turn") // what was posted for the next turn runs
                QCoreApplication::processEvents();
        }
        // Nothing more is answered before the quit.
        const QList<UntypedPhrase> untyped = insertion.quit();
        const QStringList sentBefore = env->keys.names();
        QStringList taken;
        for (const UntypedPhrase& phrase : std::as_const(untyped))
            taken << phrase.text;
        QCOMPARE(taken, handedBack);
        // Whatever was still on its way afterwards types nothing.
        env->keys.holdsKeys = false;
        env->keys.releaseKeys();
        for (const auto& answer : std::exchange(ax.heldBack, {}))
            answer();
        pasteboard.answer();
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kReadBoundSeconds);
        QCOMPARE(env->keys.names(), sentBefore);
    }

    // A phrase said after the keyboard moved to another window is kept, and so are the phrases said before
    // it that were still on their way to the window it was said in: in the order they were said.
    void phrasesKeptAfterAFocusMoveKeepTheirOrder()
    {
        LateSaves pasteboard;
        Pasteboard::setShared(&pasteboard);
        auto shared = qScopeGuard([] { Pasteboard::setShared(nullptr); });
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("entry");
        ax.followedPid = 42;
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        insertion.setPhraseRecording(7);
        insertion.setTargetWindow(7, env->workspace.app->window);
        QStringList kept;
        insertion.setPhraseKept([&](const QString& text) { kept << text; });
        putOnClipboard(QStringLiteral("the person's copy"));
        QString typed;
        const auto update = [&](const QString& text) {
            typed = text;
        };
        QVERIFY(insertion.insertText(QStringLiteral("one"), false, typed, update));
        QVERIFY(clipboard.isSaving());
        env->workspace.app = RunningApplication{2, QStringLiteral("other"), QStringLiteral("Other"), 43};
        QVERIFY(insertion.insertText(QStringLiteral("two"), false, typed, update));
        for (int turn = 0; turn < 20; ++turn) {
            pasteboard.answer();
            QCoreApplication::processEvents();
            env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        }
        QCOMPARE(kept, (QStringList{QStringLiteral("One"), QStringLiteral("two")}));
        QCOMPARE(insertion.keptText(), QStringLiteral("One two"));
        QVERIFY(env->keys.sent.isEmpty());
    }

    // Paste keys that cannot be sent type nothing: the phrase is kept and told, as any phrase not typed.
    void aPhraseWhoseKeysCannotBeSentIsKept_data()
    {
        QTest::addColumn<bool>("keysAtAll");
        QTest::newRow("no keys can be sent") << false;
        QTest::newRow("the keys did not go out") << true;
    }
    void aPhraseWhoseKeysCannotBeSentIsKept()
    {
        QFETCH(bool, keysAtAll);
        env->keys.available = keysAtAll;
        env->keys.deliver = false;
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("entry")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("entry");
        ax.followedPid = 42;
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QStringList kept;
        insertion.setPhraseKept([&](const QString& text) { kept << text; });
        QStringList told;
        insertion.setClipboardTaken([&](const QString& text, bool) { told << text; });
        putOnClipboard(QStringLiteral("the person's copy"));
        QString typed;
        QVERIFY(insertion.insertText(QStringLiteral("one"), false, typed,
                                     [&](const QString& text) { typed = text; }));
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCoreApplication::processEvents();
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds + 0.05);
        QCOMPARE(kept, QStringList{QStringLiteral("One")});
        QCOMPARE(told, QStringList{QStringLiteral("One")});
        QCOMPARE(typed, QString());
        QVERIFY(insertion.quit().isEmpty());
    }

    // The focused field is asked about when a phrase's turn comes, and again just before its keys go out if
    // the focus moved since: an earlier paste still waiting for its target can hold the phrase back a while.
    void aFocusMoveBeforeThePasteIsAskedAbout_data()
    {
        QTest::addColumn<QString>("movedTo"); // "" = the focus stays
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("pasted");
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("finalized");
        QTest::newRow("the focus stays") << ""
                                         << "" << QStringList{"One", "two"} << 0 << "One two";
        QTest::newRow("to a password entry") << "password"
                                             << "AXSecureTextField" << QStringList{"One"} << 1 << "One";
        QTest::newRow("to another ordinary field")
            << "other"
            << "AXTextField" << QStringList{"One", "two"} << 0 << "One two";
        QTest::newRow("to another window's password entry")
            << "window"
            << "AXSecureTextField" << QStringList{"One"} << 1 << "One";
    }
    void aFocusMoveBeforeThePasteIsAskedAbout()
    {
        QFETCH(QString, movedTo);
        QFETCH(QString, role);
        QFETCH(QStringList, pasted);
        QFETCH(int, refused);
        QFETCH(QString, finalized);
        FakeAccessibility& ax = env->accessibility;
        ax.nodes[QStringLiteral("user")].role = QStringLiteral("AXTextField");
        ax.followed = QStringLiteral("user");
        ax.followedPid = 42; // the fake workspace's active program
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        int refusals = 0;
        insertion.setHiddenFieldRefused([&] { ++refusals; });
        QStringList sent;
        env->keys.onSend = [&](const KeyChord&) {
            sent << clipboardText(); // the field reads what it pastes
        };
        QString typed;
        const auto update = [&](const QString& text) {
            typed = text;
        };
        ax.answersLater = true;
        QVERIFY(insertion.insertText(QStringLiteral("one"), false, typed, update));
        QVERIFY(insertion.insertText(QStringLiteral("two"), false, typed, update));
        ax.heldBack.takeFirst()();
        QCOMPARE(sent, QStringList{QStringLiteral("One")});
        // The second phrase is asked about while the first waits for its target to read it.
        QCOMPARE(ax.heldBack.size(), 1);
        ax.heldBack.takeFirst()();
        QVERIFY(clipboard.isPasting());
        if (movedTo == QLatin1String("window")) {
            // Another program's window: no focus event has come from it yet.
            env->workspace.app = RunningApplication{2, QStringLiteral("other"), QStringLiteral("Other"), 43};
            ax.focused = QStringLiteral("password");
            ax.nodes[QStringLiteral("password")].role = role;
        } else if (!movedTo.isEmpty()) {
            ax.nodes[movedTo].role = role;
            ax.followed = movedTo;
        }
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QTRY_VERIFY(ax.heldBack.size() == (movedTo.isEmpty() ? 0 : 1));
        if (!movedTo.isEmpty())
            ax.heldBack.takeFirst()();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(sent, pasted);
        QCOMPARE(refusals, refused);
        QCOMPARE(typed, finalized);
        QCOMPARE(insertion.waitingCount(), 0);
        QVERIFY(ax.heldBack.isEmpty());
    }

    // The replacement cascade: which step writes, what the field holds afterwards, what is reported.
    void replacementCascade_data()
    {
        QTest::addColumn<QString>("appName");
        QTest::addColumn<QString>("focusedRole");
        QTest::addColumn<QString>("fieldValue"); // "-" = no text
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("expectedValue");
        QTest::addColumn<QStringList>("expectedKeys");
        QTest::addColumn<QString>("expectedFinalized");
        QTest::addColumn<QString>("expectedLog");

        // The field holds the finalized text, the temporary text, and more typed after it by the user.
        QTest::newRow("focused field: only the old text's range changes")
            << "Gedit"
            << "AXTextArea"
            << "Hi. abc and more" << true << "Hi. Def and more" << QStringList{} << "Hi. Def"
            << "✅ Successfully wrote text despite being unable to read current value";
        QTest::newRow("old text not in the field: new text goes in at the caret, nothing is lost")
            << "Gedit"
            << "AXTextField"
            << "Hi. xyz" << true << "Hi. xyz Def" << QStringList{} << "Hi. Def"
            << "✅ Successfully wrote text using AXSelectedText attribute";
        QTest::newRow("restricted app: the old text is selected and pasted over, never select-all")
            << "Thunderbird"
            << "AXTextArea"
            << "Hi. abc and more" << true << "Hi. abc and more" << QStringList{QStringLiteral("Ctrl+V")}
            << "Hi. Def"
            << "📋 Using clipboard strategy for Thunderbird";
        QTest::newRow("no text anywhere: pasted as new text")
            << "Gedit"
            << "AXButton"
            << "-" << true << "-" << QStringList{QStringLiteral("Ctrl+V")} << "Hi. Def"
            << "⚠️ Could not replace temporary text, inserting as new text";
        QTest::newRow("read-only field: pasted as new text")
            << "Gedit"
            << "AXTextField"
            << "Hi. abc" << false << "Hi. abc" << QStringList{QStringLiteral("Ctrl+V")} << "Hi. Def"
            << "⚠️ Could not replace temporary text, inserting as new text";
    }
    void replacementCascade()
    {
        QFETCH(QString, appName);
        QFETCH(QString, focusedRole);
        QFETCH(QString, fieldValue);
        QFETCH(bool, writable);
        QFETCH(QString, expectedValue);
        QFETCH(QStringList, expectedKeys);
        QFETCH(QString, expectedFinalized);
        QFETCH(QString, expectedLog);

        env->workspace.app = RunningApplication{1, appName.toLower(), appName, 42};
        FakeAccessibility::Node field;
        field.role = focusedRole;
        if (fieldValue != QLatin1String("-"))
            field.value = fieldValue;
        field.selection = {int(fieldValue.size()), int(fieldValue.size())};
        field.writable = writable;
        field.focused = true;
        env->accessibility.nodes[QStringLiteral("field")] = field;
        env->accessibility.nodes[QStringLiteral("app")].children = {QStringLiteral("field")};
        env->accessibility.focused = QStringLiteral("field");

        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        LogCapture log;
        QString reported;
        insertion.replaceTemporaryText(QStringLiteral("abc"), QStringLiteral("def"), QStringLiteral("Hi."),
                                       [&](const QString& text) { reported = text; });
        const auto value = env->accessibility.nodes[QStringLiteral("field")].value;
        QCOMPARE(value.value_or(QStringLiteral("-")), expectedValue);
        QCOMPARE(env->keys.names(), expectedKeys);
        QCOMPARE(reported, expectedFinalized);
        QVERIFY2(log.contains(expectedLog), qPrintable(log.lines().join(QLatin1Char('\n'))));
        for (const QString& write : std::as_const(env->accessibility.writes))
            QVERIFY2(!write.startsWith(QLatin1String("setValue")),
                     qPrintable(write)); // never the whole field
        QVERIFY(!env->keys.names().contains(QStringLiteral("Ctrl+A")));
    }

    // A replacement of earlier text asks about the focused field as new text does: off the main thread,
    // and nothing is written before the answer; a password entry gets nothing.
    void aReplacementWaitsForTheAnswerAboutTheField_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("refused");
        QTest::newRow("ordinary field") << "AXTextField"
                                        << "Hi. Def" << 0;
        QTest::newRow("password entry") << "AXSecureTextField"
                                        << "Hi. abc" << 1;
    }
    void aReplacementWaitsForTheAnswerAboutTheField()
    {
        QFETCH(QString, role);
        QFETCH(QString, after);
        QFETCH(int, refused);
        env->workspace.app = RunningApplication{1, QStringLiteral("gedit"), QStringLiteral("Gedit"), 42};
        FakeAccessibility& ax = env->accessibility;
        FakeAccessibility::Node field;
        field.role = role;
        field.value = QStringLiteral("Hi. abc");
        field.selection = {7, 7};
        field.focused = true;
        ax.nodes[QStringLiteral("field")] = field;
        ax.nodes[QStringLiteral("app")].children = {QStringLiteral("field")};
        ax.focused = QStringLiteral("field");
        ax.followed = QStringLiteral("field");
        ax.followedPid = 42;
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        int refusals = 0;
        insertion.setHiddenFieldRefused([&] { ++refusals; });
        QString reported;
        ax.reads = 0;
        ax.answersLater = true;
        insertion.replaceTemporaryText(QStringLiteral("abc"), QStringLiteral("def"), QStringLiteral("Hi."),
                                       [&](const QString& text) { reported = text; });
        // Nothing was asked of the bus on this thread, nothing written yet.
        QCOMPARE(ax.reads, 0);
        QVERIFY(ax.writes.isEmpty());
        QCOMPARE(ax.heldBack.size(), 1);
        ax.heldBack.takeFirst()();
        QCOMPARE(ax.nodes[QStringLiteral("field")].value.value_or(QString()), after);
        QCOMPARE(refusals, refused);
        QCOMPARE(reported, refused ? QString() : QStringLiteral("Hi. Def"));
        QVERIFY(env->keys.sent.isEmpty());
    }

    void restrictedAppSelectsOnlyTheOldText()
    {
        env->workspace.app =
            RunningApplication{1, QStringLiteral("thunderbird"), QStringLiteral("Thunderbird"), 42};
        FakeAccessibility::Node body;
        body.role = QStringLiteral("AXTextArea");
        body.value = QStringLiteral("Dear Ann, abc");
        env->accessibility.nodes[QStringLiteral("body")] = body;
        env->accessibility.focused = QStringLiteral("body");
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        insertion.replaceTemporaryText(QStringLiteral("abc"), QStringLiteral("def"), QString(), {});
        QCOMPARE(env->accessibility.writes, QStringList{QStringLiteral("select body 10-13")});
        QCOMPARE(clipboardText(), QStringLiteral("Def"));
    }

    void standardFinderRejectsButtonEditableFinderTakesIt()
    {
        FakeAccessibility::Node button;
        button.role = QStringLiteral("AXButton");
        button.editable = true;
        env->accessibility.nodes[QStringLiteral("button")] = button;
        env->accessibility.focused = QStringLiteral("button");
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        LogCapture log;
        QVERIFY(!insertion.findStandardTextField());
        QVERIFY(log.contains(QStringLiteral("⚠️ Focused element is not a text field (role: AXButton)")));
        QCOMPARE(insertion.findEditableElement(), FakeAccessibility::element(QStringLiteral("button")));
    }

    void webSearchTakesFirstFocusedInPreOrder()
    {
        auto& nodes = env->accessibility.nodes;
        nodes[QStringLiteral("web")] = {QStringLiteral("AXWebArea"),
                                        std::nullopt,
                                        false,
                                        false,
                                        {QStringLiteral("section"), QStringLiteral("late")},
                                        {},
                                        true};
        nodes[QStringLiteral("section")] = {QStringLiteral("AXGroup"), std::nullopt, false, false,
                                            {QStringLiteral("early")}, {},           true};
        nodes[QStringLiteral("early")] = {
            QStringLiteral("AXGroup"), QStringLiteral(""), true, true, {}, {}, true};
        nodes[QStringLiteral("late")] = {
            QStringLiteral("AXTextField"), QStringLiteral(""), true, true, {}, {}, true};
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        LogCapture log;
        QCOMPARE(insertion.searchChildrenForFocusedInput(FakeAccessibility::element(QStringLiteral("web"))),
                 FakeAccessibility::element(QStringLiteral("early")));
        QVERIFY(log.contains(QStringLiteral("✅ Found focused editable element in children")));
    }

    void webSearchIsBounded()
    {
        // A deep chain of a few thousand objects with nothing focused: the search stops at its limits.
        auto& nodes = env->accessibility.nodes;
        for (int i = 0; i < 5000; ++i)
            nodes[QString::number(i)] = {QStringLiteral("AXGroup"), std::nullopt, false, false,
                                         {QString::number(i + 1)},  {},           true};
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        QVERIFY(!insertion.searchChildrenForFocusedInput(FakeAccessibility::element(QStringLiteral("0"))));
        QVERIFY(env->accessibility.reads < 2 * 3 * AccessibilityTextInsertion::kSearchDepth);
    }

    void permissionHelpOpensOncePerRun()
    {
        env->accessibility.enabled = false;
        int shown = 0;
        AccessibilityTextInsertion::setPermissionHelp([&] { ++shown; });
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        LogCapture log;
        QVERIFY(!insertion.findStandardTextField());
        QVERIFY(!insertion.findStandardTextField());
        QCOMPARE(shown, 1);
        QCOMPARE(
            log.count(QStringLiteral("⚠️ Please enable Accessibility permissions in System Settings > "
                                     "Privacy & Security > Accessibility")),
            2);
    }

    // The bus is on but the active program cannot be asked: each failure is named for what it means, and the
    // switch-on help (which would not help) stays closed.
    void standardFinderNamesWhyTheProgramCannotBeAsked_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("line");
        QTest::newRow("cannot complete")
            << int(AccessibilityError::CannotComplete)
            << "⚠️ Cannot complete the operation. This may happen if your app "
               "is sandboxed. Remove sandbox for "
               "this feature to work.";
        QTest::newRow("failure")
            << int(AccessibilityError::Failure)
            << "⚠️ App is not trusted for Accessibility. Please check System Settings > "
               "Privacy & Security > Accessibility.";
        QTest::newRow("any other") << int(AccessibilityError::InvalidElement)
                                   << QStringLiteral(
                                          "⚠️ Could not get focused application (AXError = %1)")
                                          .arg(int(AccessibilityError::InvalidElement));
    }
    void standardFinderNamesWhyTheProgramCannotBeAsked()
    {
        QFETCH(int, failure);
        QFETCH(QString, line);
        env->accessibility.applicationError = AccessibilityError(failure);
        env->accessibility.nodes[QStringLiteral("field")].role = QStringLiteral("AXTextField");
        env->accessibility.focused = QStringLiteral("field");
        int shown = 0;
        AccessibilityTextInsertion::setPermissionHelp([&] { ++shown; });
        DirectTextInsertion direct;
        ClipboardTextInsertion clipboard(env->keys);
        AccessibilityTextInsertion insertion(direct, clipboard);
        LogCapture log;
        QVERIFY(!insertion.findStandardTextField());
        QCOMPARE(log.count(line), 1);
        QCOMPARE(shown, 0);
        QVERIFY(!log.contains(QStringLiteral("⚠️ App does not have Accessibility permissions")));
        QVERIFY(!log.contains(QStringLiteral("🔍 Focused element role")));
    }

    void serviceInsertsFinalText()
    {
        TextInsertionService service(env->keys);
        LogCapture log;
        service.processTranscription(QStringLiteral("hello world"), true);
        QCOMPARE(clipboardText(), QStringLiteral("Hello world "));
        QCOMPARE(service.lastInsertedText, QStringLiteral("Hello world"));
        QCOMPARE(service.finalizedText, QStringLiteral("Hello world "));
        QVERIFY(!service.isNewRecordingSession);
        QVERIFY(service.streamingInsertedText.isEmpty());
        QVERIFY(service.textFormatter.trackedSegments().isEmpty());
        QVERIFY(log.contains(QStringLiteral("✅ Final transcription: \"hello world\"")));
        QCoreApplication::processEvents(); // the field has read its text: the next phrase goes a moment later
        service.processTranscription(QStringLiteral("this is a test"), true);
        env->scheduler.advance(ClipboardTextInsertion::kRestoreDelaySeconds);
        QCOMPARE(clipboardText(), QStringLiteral("this is a test "));
        QCOMPARE(env->keys.names(), (QStringList{QStringLiteral("Ctrl+V"), QStringLiteral("Ctrl+V")}));
    }

    // A new speaking session begins a sentence, whether the last phrase of the session before is still
    // waiting for the answer about its field or for its paste when the session ends.
    void aNewSessionBeginsASentenceWhileTheLastPhraseIsOnItsWay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("answered before the session ended")
            << QStringList{"answer", "new session", "next phrase", "answer"};
        QTest::newRow("answered after the session ended")
            << QStringList{"new session", "answer", "next phrase", "answer"};
        QTest::newRow("next phrase given before the answer")
            << QStringList{"new session", "next phrase", "answer", "answer"};
    }
    void aNewSessionBeginsASentenceWhileTheLastPhraseIsOnItsWay()
    {
        QFETCH(QStringList, steps);
        TextInsertionService service(env->keys);
        FakeAccessibility& ax = env->accessibility;
        ax.answersLater = true;
        QStringList sent;
        env->keys.onSend = [&](const KeyChord&) {
            sent << Pasteboard::shared().text().value_or(QString());
        };
        service.processTranscription(QStringLiteral("please open the window"), true);
        for (const QString& step : std::as_const(steps)) {
            if (step == u"answer") {
                QVERIFY(!ax.heldBack.isEmpty());
                ax.heldBack.takeFirst()();
            } else if (step == u"new session") {
                service.resetAllState();
            } else {
                service.processTranscription(QStringLiteral("send the report"), true);
            }
        }
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.01);
        QCOMPARE(sent, (QStringList{"Please open the window ", "Send the report "}));
        QCOMPARE(service.finalizedText, QStringLiteral("Send the report "));
    }

    // Phrases of one recording that could not be typed stay kept together, in order, on the clipboard and in
    // what is told, whatever speaking sessions end between them and whatever starts meanwhile (another
    // dictation or a meeting while the recogniser still hears this one, the same recording again after a
    // device change); a phrase of another recording is kept on its own.
    void keptPhrasesOfOneRecordingStayTogether_data()
    {
        QTest::addColumn<QString>("between");
        // The recordings the two phrases were said in; 0: not known.
        QTest::addColumn<quint64>("first");
        QTest::addColumn<quint64>("second");
        QTest::addColumn<QString>("kept");
        // Kept within one speaking session, the second phrase reads on from the first as it would have in
        // the field; a new session begins a sentence.
        QTest::newRow("one speaking session")
            << "" << quint64(1) << quint64(1) << "Please open the window send the report ";
        QTest::newRow("a speaking session ends")
            << "session" << quint64(1) << quint64(1) << "Please open the window Send the report ";
        QTest::newRow("a phrase of a new recording")
            << "recording" << quint64(1) << quint64(2) << "Send the report ";
        QTest::newRow("a recording starts while this one's words still come")
            << "recording" << quint64(1) << quint64(1) << "Please open the window Send the report ";
        QTest::newRow("recordings not known, a new one starts")
            << "recording" << quint64(0) << quint64(0) << "Send the report ";
    }
    void keptPhrasesOfOneRecordingStayTogether()
    {
        QFETCH(QString, between);
        QFETCH(quint64, first);
        QFETCH(quint64, second);
        QFETCH(QString, kept);
        FakeAccessibility& ax = env->accessibility;
        ax.focusedError = AccessibilityError::CannotComplete; // the focused program does not answer
        ax.answersLater = true;
        TextInsertionService service(env->keys);
        QStringList told;
        service.accessibilityTextInsertion.setUnansweredFieldKept([&](const QString& text) { told << text; });
        service.setPhraseRecording(first);
        service.processTranscription(QStringLiteral("please open the window"), true);
        ax.heldBack.takeFirst()();
        if (between == u"session")
            service.resetAllState();
        else if (between == u"recording")
            service.beginRecording();
        service.setPhraseRecording(second);
        service.processTranscription(QStringLiteral("send the report"), true);
        ax.heldBack.takeFirst()();
        env->scheduler.advance(ClipboardTextInsertion::kReadLimitSeconds + 0.5);
        QCOMPARE(told.size(), 2);
        QCOMPARE(told.last(), kept);
        QCOMPARE(clipboardText(), kept);
        QVERIFY(env->keys.sent.isEmpty());
    }

    void serviceIgnoresEmptyText()
    {
        TextInsertionService service(env->keys);
        LogCapture log;
        service.processTranscription(QString(), true);
        QCOMPARE(log.lines(TextInsertionServiceCategory()),
                 (QStringList{QStringLiteral("✅ Final transcription: \"\""),
                              QStringLiteral("⚠️ Empty transcription, ignoring")}));
        QVERIFY(service.isNewRecordingSession);
        QVERIFY(env->keys.sent.isEmpty());
    }

    void temporaryThenFinalReplaces()
    {
        // The route is observed through a service whose routes only record their calls.
        struct RecordingService : TextInsertionService
        {
            using TextInsertionService::TextInsertionService;
            QStringList calls;
            void insertText(const QString& text, bool isTemporary) override
            {
                calls.append(QStringLiteral("insert %1 %2").arg(text).arg(isTemporary));
            }
            void replaceTemporaryText(const QString& oldText, const QString& newText) override
            {
                calls.append(QStringLiteral("replace %1 -> %2").arg(oldText, newText));
            }
        } service(env->keys);
        service.processTranscription(QStringLiteral("♪ hello  world ♪"), false);
        QCOMPARE(service.streamingInsertedText, QStringLiteral("hello world"));
        service.processTranscription(QStringLiteral("hello world"), true);
        QCOMPARE(service.calls, (QStringList{QStringLiteral("insert hello world 1"),
                                             QStringLiteral("replace hello world -> Hello world")}));
        QVERIFY(service.streamingInsertedText.isEmpty());
    }

    void cleanedTemporaryText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("music signs and double spaces") << "♪ hello  world ♪"
                                                       << "hello world";
        QTest::newRow("line break between letters") << "a\nb"
                                                    << "ab";
        QTest::newRow("emoji and control characters") << "ok 👍\x01 fine"
                                                      << "ok fine";
        QTest::newRow("tabs kept inside, trimmed outside") << "\ta\tb\t"
                                                           << "a\tb";
        QTest::newRow("punctuation and accents") << "¿Qué? — sí."
                                                 << "¿Qué? — sí.";
    }
    void cleanedTemporaryText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(TextInsertionService::cleanedTemporaryText(text), expected);
    }

    void resetKeepsOwnControls()
    {
        TextInsertionService service(env->keys);
        service.finalizedText = QStringLiteral("x");
        service.lastInsertedText = QStringLiteral("y");
        service.streamingInsertedText = QStringLiteral("z");
        service.isNewRecordingSession = false;
        service.resetAllState();
        QVERIFY(service.finalizedText.isEmpty() && service.lastInsertedText.isEmpty() &&
                service.streamingInsertedText.isEmpty());
        QVERIFY(service.isNewRecordingSession);
    }

    void transcriptsStayOutOfTheLogUnlessVerbose()
    {
        env->defaults->setValue(QStringLiteral("verboseLogging"), false);
        TextInsertionService service(env->keys);
        LogCapture log;
        service.processTranscription(QStringLiteral("my secret plan"), true);
        QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("secret")));
        QVERIFY(log.contains(QStringLiteral("✅ Final transcription: <14 characters>")));
    }

private:
    static QString TextInsertionServiceCategory() { return QStringLiteral("talvo.TextInsertionService"); }
};

QTEST_MAIN(TextInsertionTest)
#include "tst_textinsertion.moc"
