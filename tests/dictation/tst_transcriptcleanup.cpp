/*
 * Checks how dictated text is cleaned: how one segment is shaped, how text already delivered is
 * dropped, and how repetition is found and repaired in a text field. The data functions give the
 * rules as input and expected output, and the test functions feed them to TextFormatter alone or
 * to a RepetitionHandler built on a formatter and a rewriter. The recording types below take the
 * place of the receivers, so tests can see what was stored or written. A formatter remembers
 * segments between calls, which is why each test makes its own.
 */
#include "transcript/ControlTextRewriter.h"
#include "transcript/RepetitionHandler.h"
#include "transcript/TextFormatter.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

namespace {

struct RecordingOwner : TextFormatter::Owner
{
    // A list and not a single string, so that a text reported twice, or not at all, shows up in
    // the comparison.
    QStringList stored;
    void setLastInsertedText(const QString& text) override { stored.append(text); }
};

// Stands in for the direct text insertion: writes the field as asked and remembers the call.
struct RecordingRewriter : ControlTextRewriter
{
    // One request as it arrived, before the rewriter combines its two texts.
    struct Call
    {
        QString text;
        QString finalizedText;
    };
    QList<Call> calls;

    // Prefers the line edit when both controls are given. With neither, or with a view that is not
    // a QPlainTextEdit, it writes nothing and returns false.
    bool resetForSevereRepetition(const QString& text, QLineEdit* field, QWidget* view,
                                  const QString& finalizedText) override
    {
        // Recorded before the control is looked at, so a refused request is remembered too.
        calls.append({text, finalizedText});
        // Without finalized text the new text is the whole content. Otherwise the finalized text
        // stays and the new text is added after a space, unless it is already in there: "One." and
        // "Two" give "One. Two", while "One. Two" and "Two" stay "One. Two".
        QString content = text;
        if (!finalizedText.isEmpty())
            content = finalizedText.contains(text) ? finalizedText : finalizedText + u' ' + text;
        if (field)
            field->setText(content);
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(view))
            plain->setPlainText(content);
        else
            return false;
        return true;
    }
};

} // namespace

class TranscriptCleanupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The previous text decides two things: whether the segment begins a sentence, and whether its
    // first word repeats the last one. A new session switches off the second rule.
    void formatSegment_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<bool>("newSession");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");

        // The note sign goes, the double space becomes one, and with no text before it the segment
        // starts with a capital.
        QTest::newRow("symbols go, spaces collapse") << "" << false << "hello  world ♪"
                                                     << "Hello world";
        QTest::newRow("after a full stop") << "We went home." << false << "the next day"
                                           << "The next day";
        QTest::newRow("mid-sentence is lowered") << "and so" << false << "Then we left"
                                                 << "then we left";
        // The comparison of the two boundary words ignores case: "then" ends the previous text, so
        // "Then" is dropped and the rest follows in lower case.
        QTest::newRow("lowered word repeats the boundary") << "and then" << false << "Then we left"
                                                           << "we left";
        QTest::newRow("common word keeps its case") << "and so" << false << "I'm sure"
                                                    << "I'm sure";
        QTest::newRow("lower-case i is no common word") << "and so" << false << "i think so"
                                                        << "i think so";
        // Taking out $ and + leaves two spaces between 5 and tax, which then collapse to one.
        QTest::newRow("currency and maths symbols") << "" << false << "Price $5 + tax"
                                                    << "Price 5 tax";
        // In a running session the second "hello" would be dropped as a repeated boundary word. A
        // new session keeps it and gives it a capital.
        QTest::newRow("new session capitalises, no boundary rule") << "hello" << true << "hello there"
                                                                   << "Hello there";
        QTest::newRow("boundary word dropped") << "I went to the store" << false << "store was closed"
                                               << "was closed";
        // The only word is dropped as a repetition. The empty result is still stored with the
        // owner, unlike text that cleaning itself empties.
        QTest::newRow("one repeated word leaves nothing") << "I went to the store" << false << "Store"
                                                          << "";
        // "hello." with its full stop is not the same boundary word as "hello", so nothing is
        // dropped, and the full stop asks for a capital.
        QTest::newRow("boundary punctuation counts") << "say hello." << false << "hello again"
                                                     << "Hello again";
        // The line break in the middle goes without leaving a space, so the words on either side
        // of it join.
        QTest::newRow("line breaks and tabs at the ends") << "" << false << "\tfirst\nline\t"
                                                          << "Firstline";
        QTest::newRow("question mark starts a sentence") << "Is it?" << false << "yes"
                                                         << "Yes";
        QTest::newRow("digit first stays") << "and" << false << "5 apples"
                                           << "5 apples";
        // The first letter is e followed by a separate combining accent; the capital must not lose
        // that accent. The last letter is the same character as a single code point.
        QTest::newRow("decomposed accent survives") << "" << false << QString::fromUtf8("e\xcc\x81t\xc3\xa9")
                                                    << QString::fromUtf8("E\xcc\x81t\xc3\xa9");
        // The emoji takes two UTF-16 units. Both have to go, or half a character would stay
        // between the joined words.
        QTest::newRow("emoji inside a word")
            << "" << false << QString::fromUtf8("ok\xf0\x9f\x91\x8dyes") << "Okyes";
    }

    void formatSegment()
    {
        QFETCH(QString, previous);
        QFETCH(bool, newSession);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TextFormatter formatter;
        RecordingOwner owner;
        QCOMPARE(formatter.formatSegment(text, previous, newSession, &owner), expected);
        // The owner gets exactly the returned text, and gets it once.
        QCOMPARE(owner.stored, QStringList{expected});
    }

    void formatSegmentStoresNothingWhenCleaningLeavesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("only symbols") << "♪ $ + 👍";
        QTest::newRow("only spaces") << "   ";
    }

    void formatSegmentStoresNothingWhenCleaningLeavesNothing()
    {
        QFETCH(QString, text);
        TextFormatter formatter;
        RecordingOwner owner;
        // The previous text is not empty, so the empty result comes from the segment alone. The
        // owner must not be called here, or the last inserted text would be replaced by nothing.
        QCOMPARE(formatter.formatSegment(text, QStringLiteral("before"), false, &owner), QString());
        QVERIFY(owner.stored.isEmpty());
    }

    // What is tracked afterwards is the part that survived, not the text that came in; a segment
    // that is dropped whole leaves the list as it was.
    void deduplicateSegment_data()
    {
        QTest::addColumn<QStringList>("tracked");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("trackedAfter");

        QTest::newRow("exact duplicate") << QStringList{"hello world"} << "hello world"
                                         << "" << QStringList{"hello world"};
        // The end of the tracked text and the start of the new one share "world", which is cut.
        // The space behind it stays, in the result and in the tracked copy.
        QTest::newRow("overlap at the boundary") << QStringList{"hello world"} << "world peace"
                                                 << " peace" << QStringList{"hello world", " peace"};
        // The tracked text is cut out of the middle, and the two remaining letters close up to
        // "xx".
        QTest::newRow("tracked segment inside") << QStringList{"abc"} << "xabcx"
                                                << "xx" << QStringList{"abc", "xx"};
        // One letter shorter than the tracked text of 25 characters: distance 1, so the similarity
        // is 1 - 1/25 = 0.96.
        QTest::newRow("near duplicate")
            << QStringList{"the quick brown fox jumps"} << "the quick brown fox jump"
            << "" << QStringList{"the quick brown fox jumps"};
        QTest::newRow("contained in a tracked one") << QStringList{"we went to the park"} << "the park"
                                                    << "" << QStringList{"we went to the park"};
        QTest::newRow("new text") << QStringList{"one"} << "something else"
                                  << "something else" << QStringList{"one", "something else"};
        // The same word with its accent as one code point and as two. They differ as code units
        // but must count as a duplicate.
        QTest::newRow("canonically equal")
            << QStringList{QString::fromUtf8("caf\xc3\xa9")} << QString::fromUtf8("cafe\xcc\x81") << ""
            << QStringList{QString::fromUtf8("caf\xc3\xa9")};
    }

    void deduplicateSegment()
    {
        QFETCH(QStringList, tracked);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(QStringList, trackedAfter);
        TextFormatter formatter;
        // The list is filled through the method under test itself; the comparison after the loop
        // makes sure that the starting state is the one the row names.
        for (const QString& segment : tracked)
            formatter.deduplicateSegment(segment);
        QCOMPARE(formatter.trackedSegments(), tracked);
        QCOMPARE(formatter.deduplicateSegment(text), expected);
        QCOMPARE(formatter.trackedSegments(), trackedAfter);
    }

    void sixthSurvivorEvictsTheOldest()
    {
        TextFormatter formatter;
        const QStringList segments{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
        for (const QString& segment : segments)
            QCOMPARE(formatter.deduplicateSegment(segment), segment);
        // Five segments are remembered. "foxtrot" is the sixth, so "alpha" falls out and the order
        // of the others is kept.
        QCOMPARE(formatter.trackedSegments(), segments.mid(1));
    }

    // The similarity is 1 minus the distance divided by the length of the longer text, counted in
    // characters as a reader sees them.
    void similarity_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("distance");
        QTest::addColumn<double>("similarity");

        // Two empty texts count as equal, which also keeps the formula from dividing zero by zero.
        QTest::newRow("both empty") << ""
                                    << "" << 0 << 1.0;
        QTest::newRow("one empty") << ""
                                   << "a" << 1 << 0.0;
        QTest::newRow("other empty") << "abc"
                                     << "" << 3 << 0.0;
        QTest::newRow("flaw lawn") << "flaw"
                                   << "lawn" << 2 << 0.5;
        // Three edits (k to s, e to i, and g added) over the seven letters of "sitting".
        QTest::newRow("kitten sitting") << "kitten"
                                        << "sitting" << 3 << 1.0 - 3.0 / 7.0;
        QTest::newRow("composed and decomposed")
            << QString::fromUtf8("\xc3\xa9") << QString::fromUtf8("e\xcc\x81") << 0 << 1.0;
        // The flag is two code points and four UTF-16 units but one character. Replacing it with b
        // is one edit over two characters, which gives 0.5.
        QTest::newRow("flag emoji is one character")
            << QString::fromUtf8("a\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa") << "ab" << 1 << 0.5;
    }

    void similarity()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, distance);
        QFETCH(double, similarity);
        QCOMPARE(TextFormatter::levenshteinDistance(a, b), distance);
        // The distance must not depend on the order of the arguments.
        QCOMPARE(TextFormatter::levenshteinDistance(b, a), distance);
        QCOMPARE(TextFormatter::calculateSimilarity(a, b), similarity);
    }

    void splitCommonPrefix_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("rest");
        QTest::newRow("words") << "hello world"
                               << "hello there"
                               << "hello "
                               << "there";
        QTest::newRow("equal") << "abc"
                               << "abc"
                               << "abc"
                               << "";
        QTest::newRow("b longer") << "ab"
                                  << "abcd"
                                  << "ab"
                                  << "cd";
        QTest::newRow("nothing common") << "xyz"
                                        << "abc"
                                        << ""
                                        << "abc";
        // The prefix is matched by character, so the two spellings of the accented letter agree.
        // It is expected in the composed form, and the comparison is exact to the code unit.
        QTest::newRow("accent is one character")
            << QString::fromUtf8("cafe\xcc\x81s") << QString::fromUtf8("caf\xc3\xa9x")
            << QString::fromUtf8("caf\xc3\xa9") << "x";
    }

    void splitCommonPrefix()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, prefix);
        QFETCH(QString, rest);
        // The rest is taken from the second text; what is left of the first, such as "world" in
        // the first row, is not returned.
        const auto [commonPrefix, restOfB] = TextFormatter::splitCommonPrefix(a, b);
        QCOMPARE(commonPrefix, prefix);
        QCOMPARE(restOfB, rest);
    }

    void characterCount()
    {
        QCOMPARE(TextFormatter::characterCount(QString::fromUtf8("e\xcc\x81")), 1);
        // An emoji and its skin tone modifier form one character, and the exclamation mark is the
        // second.
        QCOMPARE(TextFormatter::characterCount(QString::fromUtf8("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd!")), 2);
    }

    // A text of five words is not judged at all, however much it repeats, while six words are
    // enough, as the stutter row shows.
    void hasRepetitionPattern_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("pattern");
        QTest::newRow("short") << "this is a short one" << false;
        // Twelve words, and the first six equal the last six.
        QTest::newRow("similar halves") << "the cat sat on the mat the cat sat on the mat" << true;
        QTest::newRow("repeated phrase") << "I went to the store and I went to the store" << true;
        QTest::newRow("stutter") << "hello hello hello there my friend" << true;
        // Three times the same word, as in the stutter row, but "so" is too short to count as one.
        QTest::newRow("short words may repeat") << "so so so this is a good idea" << false;
        // The second sentence starts with the whole of the first and goes on, so a partial match
        // between sentences counts too.
        QTest::newRow("sentence again, longer")
            << "We should meet tomorrow. We should meet tomorrow at noon. Thanks" << true;
        // The sentences differ by one letter, so neighbours only have to be nearly equal.
        QTest::newRow("adjacent sentences")
            << "Please send the report now. Please send the reports now. Ok then" << true;
        QTest::newRow("plain sentence") << "I went to the store and bought some milk for breakfast" << false;
        QTest::newRow("five words only") << "again and again and again" << false;
    }

    void hasRepetitionPattern()
    {
        QFETCH(QString, text);
        QFETCH(bool, pattern);
        TextFormatter formatter;
        RecordingRewriter rewriter;
        RepetitionHandler handler(rewriter, formatter);
        QCOMPARE(handler.hasRepetitionPattern(text), pattern);
    }

    void repairs_data()
    {
        // Names the method that repairs() calls: "words", "sentences", or anything else for the
        // first meaningful sentence.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stuttered word") << "words"
                                        << "we went went went to the park today"
                                        << "we went to the park today";
        // Four words are too few for the repair, so even an obvious stutter stays.
        QTest::newRow("short sentence untouched") << "words"
                                                  << "go go go now"
                                                  << "go go go now";
        // Long words may differ by a letter and still count as repeated. The first spelling is the
        // one that stays.
        QTest::newRow("long word off by one") << "words"
                                              << "an extraordinary extraordinery idea came to me"
                                              << "an extraordinary idea came to me";
        // The sentences are put together again with full stops, so the last one gets one that the
        // input did not have.
        QTest::newRow("repeated sentence") << "sentences"
                                           << "Hello there my friend. Hello there my friend. Goodbye now"
                                           << "Hello there my friend. Goodbye now.";
        // Only dots and spaces give no sentence to rebuild from, and the text comes back as it
        // was.
        QTest::newRow("no sentences") << "sentences"
                                      << " . . "
                                      << " . . ";
        QTest::newRow("first sentence long enough") << "first"
                                                    << "We should meet tomorrow. We should meet"
                                                    << "We should meet tomorrow.";
        // "Hi" is too short to stand for the whole text. All the different sentences are kept
        // instead, with the second "Hi" dropped.
        QTest::newRow("first sentence too short") << "first"
                                                  << "Hi. Hi. Hi there"
                                                  << "Hi. Hi there.";
    }

    void repairs()
    {
        QFETCH(QString, operation);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        TextFormatter formatter;
        RecordingRewriter rewriter;
        RepetitionHandler handler(rewriter, formatter);
        if (operation == u"words")
            QCOMPARE(handler.removeRepeatedWords(text), expected);
        else if (operation == u"sentences")
            QCOMPARE(handler.deduplicateSentences(text), expected);
        else
            QCOMPARE(handler.extractFirstMeaningfulSentence(text), expected);
    }

    // Looks at what the new text adds after the previous one: the addition has to be long enough
    // and has to repeat the end of the previous text.
    void isRepetitionOfPreviousText_data()
    {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("repetition");
        // The addition "went to the store" is how the previous text ends.
        QTest::newRow("tail repeated") << "I went to the store"
                                       << "I went to the store went to the store" << true;
        QTest::newRow("real continuation") << "I went to the store"
                                           << "I went to the store and bought milk" << false;
        QTest::newRow("addition too short") << "I went to the store"
                                            << "I went to the store ok" << false;
        QTest::newRow("previous too short") << "I went"
                                            << "I went I went I went" << false;
        QTest::newRow("same text") << "I went to the store"
                                   << "I went to the store" << false;
        // Eight words are added to four, too many to be the end of the previous text. The verdict
        // comes from the repetition inside the new text itself.
        QTest::newRow("addition longer than previous, pattern in new text")
            << "the cat sat here"
            << "the cat sat here the cat sat here the cat sat here" << true;
        QTest::newRow("empty new text") << "I went to the store"
                                        << "" << false;
    }

    void isRepetitionOfPreviousText()
    {
        QFETCH(QString, previous);
        QFETCH(QString, next);
        QFETCH(bool, repetition);
        TextFormatter formatter;
        RecordingRewriter rewriter;
        RepetitionHandler handler(rewriter, formatter);
        QCOMPARE(handler.isRepetitionOfPreviousText(previous, next), repetition);
    }

    // The repair may touch only the dictated part, which is looked up inside the field's content;
    // whatever the user typed around it has to come back unchanged.
    void fixRepetitionInActiveField_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("finalized");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QString>("contentAfter");

        const QString repeated = QStringLiteral("the cat sat on the mat the cat sat on the mat");
        // The text has no full stop inside and so counts as one sentence. It stays whole and gets
        // its closing full stop, and true says that the field was rewritten.
        QTest::newRow("dictated text only")
            << repeated << repeated << true << "the cat sat on the mat the cat sat on the mat.";
        QTest::newRow("user text before and after is kept")
            << "Dear Ann, " + repeated + " Kind regards" << repeated << true
            << "Dear Ann, the cat sat on the mat the cat sat on the mat. Kind regards";
        // The dictated part, "Then rain", repeats nothing. The repetition before it is the user's
        // own and is left alone.
        QTest::newRow("repetition only in the user's own text")
            << "I went to the store and I went to the store. Then rain"
            << "Then rain" << false << "I went to the store and I went to the store. Then rain";
        QTest::newRow("nothing dictated this session") << repeated << "" << false << repeated;
        // The dictated text cannot be found in the field any more, so there is no place to write a
        // repair to.
        QTest::newRow("dictated text no longer in the field")
            << "edited by hand" << repeated << false << "edited by hand";
        // "Note: " was typed by hand and stays; the dictated part behind it shrinks to its first
        // sentence.
        QTest::newRow("sentence repeated")
            << "Note: We should meet tomorrow. We should meet tomorrow at noon. Thanks"
            << "We should meet tomorrow. We should meet tomorrow at noon. Thanks" << true
            << "Note: We should meet tomorrow.";
    }

    void fixRepetitionInActiveField()
    {
        QFETCH(QString, content);
        QFETCH(QString, finalized);
        QFETCH(bool, fixed);
        QFETCH(QString, contentAfter);
        TextFormatter formatter;
        RecordingRewriter rewriter;
        RepetitionHandler handler(rewriter, formatter);

        // The same row runs against both kinds of control, each time with the other one null, and
        // must give the same result.
        QLineEdit field;
        field.setText(content);
        QCOMPARE(handler.fixRepetitionInActiveField(&field, nullptr, finalized), fixed);
        QCOMPARE(field.text(), contentAfter);

        QPlainTextEdit view;
        view.setPlainText(content);
        QCOMPARE(handler.fixRepetitionInActiveField(nullptr, &view, finalized), fixed);
        QCOMPARE(view.toPlainText(), contentAfter);
    }

    void fixRepetitionWithoutControlDoesNothing()
    {
        TextFormatter formatter;
        RecordingRewriter rewriter;
        RepetitionHandler handler(rewriter, formatter);
        // The text repeats one word throughout, so the refusal is due to the absent control and
        // not to clean text.
        QVERIFY(
            !handler.fixRepetitionInActiveField(nullptr, nullptr, QStringLiteral("a a a a a a a a a a a a")));
        QVERIFY(rewriter.calls.isEmpty());
    }
};

QTEST_MAIN(TranscriptCleanupTest)
#include "tst_transcriptcleanup.moc"
