/*
 * Runs text replacement, insertion and severe-repetition reset against real Qt line edits and text
 * views, checking both what the widget holds and what is reported back as finalized text. Most
 * tests call DirectTextInsertion themselves; the last two go through TextInsertionService with its
 * active field set to a local line edit. View insertions and service transcriptions are deferred,
 * so those tests must call runDue on the environment's scheduler before reading the result, while
 * replacement and reset are checked straight after the call.
 */
#include "InsertionTestEnvironment.h"

#include "input/DirectTextInsertion.h"
#include "input/TextInsertionService.h"

#include <LogCapture.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextEdit>
#include <QtTest>

#include <memory>

// Dictated text written straight into Talvo's own text field and text view.
class DirectTextInsertionTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<InsertionTestEnvironment> env;
    // Built once with the test object, so the same instance serves every test and data row, unlike
    // the environment.
    DirectTextInsertion direct;

private Q_SLOTS:
    // Qt Test calls this before each data row as well as each plain test, so rows never share an
    // environment.
    void init() { env = std::make_unique<InsertionTestEnvironment>(QStringLiteral("directinsertion")); }
    // Widgets and services local to a test are already destroyed when this runs, so the
    // environment outlives whatever was built on its members.
    void cleanup() { env.reset(); }

    void replaceInField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("finalized");
        QTest::addColumn<bool>("repetition");
        QTest::addColumn<QString>("expectedField");
        QTest::addColumn<QString>("expectedFinalized");
        // "abc" does not occur in the field, so nothing is removed: "Hi there" gets a separating
        // space and then "def ". The reported text is only "def " because no finalized text was
        // passed in.
        QTest::newRow("old text missing: appended") << "Hi there"
                                                    << "abc"
                                                    << "def "
                                                    << "" << false << "Hi there def "
                                                    << "def ";
        QTest::newRow("old text missing, empty field: no separator") << ""
                                                                     << "abc"
                                                                     << "def "
                                                                     << "" << false << "def "
                                                                     << "def ";
        // The old and new text differ by one trailing space, 11 of 12 characters matching (about
        // 0.917). The field is left without that space, yet the reported text includes it, so the
        // two differ here.
        QTest::newRow("very similar: field untouched") << "Hi hello world"
                                                       << "hello world"
                                                       << "hello world "
                                                       << "Hi" << false << "Hi hello world"
                                                       << "Hi hello world ";
        // Also a single trailing space, but on a shorter word: 5 of 6 characters match, 0.833.
        // That is low enough to rewrite the field, so this row and the one before it bracket the
        // similarity threshold.
        QTest::newRow("similarity 0.833: replaced") << "Hi hello"
                                                    << "hello"
                                                    << "hello "
                                                    << "Hi" << false << "Hi hello "
                                                    << "Hi hello ";
        // Letter by letter the two texts share "walk". A full replacement would give the same
        // string, so this row pins the final text, not how much of it was rewritten.
        QTest::newRow("common prefix kept") << "Hi walking to"
                                            << "walking to"
                                            << "walked home "
                                            << "Hi" << false << "Hi walked home "
                                            << "Hi walked home ";
        // The new text stays in the control even when the rest no longer holds the old text.
        QTest::newRow("repetitive: reset keeps the new text") << "One two three"
                                                              << "two"
                                                              << "four five "
                                                              << "One" << true << "One four five "
                                                              << "One four five ";
    }
    void replaceInField()
    {
        QFETCH(QString, field);
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, finalized);
        QFETCH(bool, repetition);
        QFETCH(QString, expectedField);
        QFETCH(QString, expectedFinalized);
        QLineEdit edit(field);
        // Setting text from code does not make QLineEdit emit editingFinished, so a count of one
        // means the replacement raised it itself.
        QSignalSpy action(&edit, &QLineEdit::editingFinished);
        QString reported;
        // The repetition check is stubbed to return the row's flag whatever it is given, which
        // forces the reset branch without needing truly repetitive text. The prefix split is the
        // real TextFormatter one.
        direct.replaceTemporaryTextInTextField(
            oldText, newText, &edit, finalized, [&](const QString&, const QString&) { return repetition; },
            [](const QString& a, const QString& b) { return TextFormatter::splitCommonPrefix(a, b); },
            [&](const QString& text) { reported = text; });
        QCOMPARE(edit.text(), expectedField);
        QCOMPARE(reported, expectedFinalized);
        // An untouched field must stay silent; a changed one must signal exactly once.
        QCOMPARE(action.count(), expectedField == field ? 0 : 1);
    }

    void textViewLeadingSpace_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("expected");
        QTest::newRow("after a letter") << "Hello" << 5 << "Hello world";
        QTest::newRow("at the start") << "Hello" << 0 << "worldHello";
        QTest::newRow("after a space") << "Hello " << 6 << "Hello world";
        // A line break counts as a separator just as a space does, so position 6, the start of the
        // second line, gets no leading space.
        QTest::newRow("after a line break") << "Hello\n" << 6 << "Hello\nworld";
    }
    void textViewLeadingSpace()
    {
        QFETCH(QString, text);
        QFETCH(int, caret);
        QFETCH(QString, expected);
        QTextEdit view;
        view.setPlainText(text);
        QTextCursor cursor = view.textCursor();
        cursor.setPosition(caret);
        view.setTextCursor(cursor);
        direct.insertIntoTextView(QStringLiteral("world"), &view, true, QString(), {}, {});
        // Without this check an immediate insertion would pass the final comparison too.
        QCOMPARE(view.toPlainText(), text); // deferred to the next turn of the main loop
        env->scheduler.runDue();
        QCOMPARE(view.toPlainText(), expected);
    }

    void finalTextInViewGoesAfterFinalizedText()
    {
        QTextEdit view;
        view.setPlainText(QStringLiteral("Done. tmp"));
        QTextCursor cursor = view.textCursor();
        cursor.setPosition(0);
        view.setTextCursor(cursor);
        QString reported;
        // The caret sits at 0, yet "more" must land at the end of the view, behind "tmp" and with
        // no space added.
        direct.insertIntoTextView(QStringLiteral("more"), &view, false, QStringLiteral("Done."),
                                  [&](const QString& t) { reported = t; }, {});
        env->scheduler.runDue();
        QCOMPARE(view.toPlainText(), QStringLiteral("Done. tmpmore"));
        // Built from the finalized text passed in plus a space and the new text, so "tmp" from the
        // view does not appear in it.
        QCOMPARE(reported, QStringLiteral("Done. more"));
    }

    void resetForSevereRepetition_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The finalized text "one two" already ends in "two", so the reset adds nothing; "three"
        // in the next row is appended after a space.
        QTest::newRow("already finalized") << "two"
                                           << "one two";
        QTest::newRow("not yet finalized") << "three"
                                           << "one two three";
    }
    void resetForSevereRepetition()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QLineEdit edit(QStringLiteral("one two two two two"));
        // The field's repeated words are discarded and its content rebuilt from the finalized
        // text. The result is true because one of the two controls was given.
        QVERIFY(direct.resetForSevereRepetition(text, &edit, nullptr, QStringLiteral("one two")));
        QCOMPARE(edit.text(), expected);
    }

    void resetWithoutOwnControlWritesNothing()
    {
        // With neither a field nor a view the reset reports false, and it must not fall back to
        // writing through accessibility.
        QVERIFY(!direct.resetForSevereRepetition(QStringLiteral("x"), nullptr, nullptr, QStringLiteral("y")));
        QVERIFY(env->accessibility.writes.isEmpty());
    }

    void phrasesInTheOwnFieldAreOneSpaceApart()
    {
        TextInsertionService service(env->keys);
        QLineEdit edit;
        service.activeTextField = &edit;
        service.processTranscription(QStringLiteral("hello"), true);
        env->scheduler.runDue();
        // Passing false marks the phrase as provisional: it shows without a trailing space, and
        // the final "there friend" later replaces it instead of following it.
        service.processTranscription(QStringLiteral("there"), false);
        env->scheduler.runDue();
        QCOMPARE(edit.text(), QStringLiteral("Hello there"));
        service.processTranscription(QStringLiteral("there friend"), true);
        env->scheduler.runDue();
        service.processTranscription(QStringLiteral("bye"), true);
        env->scheduler.runDue();
        QCOMPARE(edit.text(), QStringLiteral("Hello there friend bye "));
        // Once every phrase is final, the service's own record must match the field exactly,
        // trailing space included.
        QCOMPARE(service.finalizedText, edit.text());
    }

    void serviceUsesOwnFieldFirst()
    {
        TextInsertionService service(env->keys);
        QLineEdit edit;
        service.activeTextField = &edit;
        service.processTranscription(QStringLiteral("hello"), true);
        env->scheduler.runDue();
        QCOMPARE(edit.text(), QStringLiteral("Hello "));
        QCOMPARE(service.finalizedText, QStringLiteral("Hello "));
        // Text written into the own field must not be sent as keystrokes as well, or it would
        // arrive twice.
        QVERIFY(env->keys.sent.isEmpty());
        service.resetAllState();
        // Resetting the state keeps the target field, so later dictation still has somewhere to
        // go.
        QCOMPARE(service.activeTextField.data(), &edit);
    }
};

// Widgets need a running QApplication, which this macro creates. The moc include below it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(DirectTextInsertionTest)
#include "tst_directtextinsertion.moc"
