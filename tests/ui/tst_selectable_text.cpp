/*
 * Tests what a screen reader is told about a label, by asking Qt for the label's accessible
 * interface as assistive software would. Labels whose text can be selected must offer their text
 * without markup, by character positions; the rest must offer no text interface. The replacement
 * is installed once, before any label is asked about.
 */
#include "ui/SelectableTextAccessible.h"

#include <QAccessible>
#include <QLabel>
#include <QtTest>

// Selectable labels (message text, code) are read by screen readers through the Text interface; other
// labels keep Qt's own accessible.
class SelectableTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Has to come first: Qt keeps the interface it makes for an object, so a label asked about
    // earlier would stay with the old one.
    void initTestCase() { SelectableTextAccessible::install(); }

    void readsThePlainText_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain");
        QTest::newRow("rich") << int(Qt::RichText)
                              << QStringLiteral("<p><b>Ship</b> on &lt;Friday&gt; &amp; rest</p>\n")
                              << QStringLiteral("Ship on <Friday> & rest");
        QTest::newRow("plain") << int(Qt::PlainText) << QStringLiteral("a <b> & c")
                               << QStringLiteral("a <b> & c");
        // A paragraph break counts as one character, so this text has 4 + 1 + 3 = 8.
        QTest::newRow("two paragraphs")
            << int(Qt::RichText) << QStringLiteral("<h1>Plan</h1><p>Go.</p>") << QStringLiteral("Plan\nGo.");
        QTest::newRow("empty") << int(Qt::RichText) << QString() << QString();
    }

    void readsThePlainText()
    {
        QFETCH(int, format);
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QLabel label;
        label.setTextFormat(Qt::TextFormat(format));
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        label.setAccessibleName(QStringLiteral("Message text"));
        label.setText(text);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&label);
        QVERIFY(accessible && accessible->textInterface());
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Message text"));
        QCOMPARE(accessible->textInterface()->characterCount(), plain.size());
        QCOMPARE(accessible->textInterface()->text(0, -1), plain);
        // The end position is not included: 1 to 3 gives two characters, "hi" for the first row.
        // In the empty row both sides are empty.
        QCOMPARE(accessible->textInterface()->text(1, 3), plain.mid(1, 2));
        QVERIFY(accessible->state().readOnly);
    }

    // With no accessible name set, the text serves as the name. The same interface is used after
    // the text changes, so it has to read the label each time and not keep a copy.
    void followsTheLabelAndNamesItselfByItsText()
    {
        QLabel label;
        label.setTextInteractionFlags(Qt::TextSelectableByMouse);
        label.setText(QStringLiteral("first"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&label);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("first"));
        label.setText(QStringLiteral("second, longer"));
        QCOMPARE(accessible->textInterface()->text(0, -1), QStringLiteral("second, longer"));
    }

    void otherLabelsKeepQtsAccessible()
    {
        // A label's text cannot be selected unless its flags are changed, so this one is left
        // alone.
        QLabel label(QStringLiteral("Status"));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&label);
        QVERIFY(accessible);
        QCOMPARE(accessible->textInterface(), nullptr);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Status"));
    }
};

QTEST_MAIN(SelectableTextTest)
#include "tst_selectable_text.moc"
