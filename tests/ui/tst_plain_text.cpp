// Names and messages that come from files, models and people read as they are written wherever a tooltip or a
// message box shows them, whatever markup they look like.
#include "ui/PlainText.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>
#include <QtTest>

namespace {

// What a tooltip label shows for the text it is given: Qt reads a text that looks like markup as rich text.
QString shownAsToolTip(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace

class PlainTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two versions of a file, listed side by side in a narrow column, stay told apart: what sets them apart
    // (a kept version's date and time) is at the end of the name, and shows; so does the name's start.
    void namesInAListKeepTheirEnd_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("end");
        QTest::newRow("a kept note") << QStringLiteral("Shopping list (edited in Talvo) 2026-12-17 02:42")
                                     << QStringLiteral("02:42");
        QTest::newRow("a kept meeting note")
            << QStringLiteral("1:1 with Ben (edited in Talvo) 2026-12-17 02:45") << QStringLiteral("02:45");
    }
    void namesInAListKeepTheirEnd()
    {
        QFETCH(QString, name);
        QFETCH(QString, end);
        const QFontMetrics metrics(QApplication::font());
        const int width = metrics.horizontalAdvance(name) * 2 / 3;
        const QString shown = PlainText::elidedName(name, metrics, width);
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
        QVERIFY2(shown.endsWith(end), qPrintable(shown));
        QVERIFY2(shown.startsWith(name.left(4)), qPrintable(shown));
        QCOMPARE(PlainText::elidedName(name, metrics, metrics.horizontalAdvance(name) + 4), name);
    }

    void toolTipsShowTheTextAsWritten_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << QStringLiteral("<img src=\"/tmp/some.pipe\">");
        QTest::newRow("bold") << QStringLiteral("<b>Plan</b> for Monday");
        QTest::newRow("entities") << QStringLiteral("<i>a</i> &amp; b &lt; c");
        QTest::newRow("two lines") << QStringLiteral("<u>first</u>\nsecond  with two spaces");
        QTest::newRow("comparison") << QStringLiteral("a < b and c > d");
        QTest::newRow("plain") << QStringLiteral("Weekly sync");
    }

    void toolTipsShowTheTextAsWritten()
    {
        QFETCH(QString, text);
        QCOMPARE(shownAsToolTip(PlainText::toolTip(text)), text);
    }

    void messageBoxesShowBothTextsAsWritten()
    {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("<b>Could not save</b>"));
        box.setInformativeText(QStringLiteral("<img src=\"/tmp/x.pipe\">: not saved"));
        PlainText::messageBox(&box);
        QCOMPARE(box.textFormat(), Qt::PlainText);
        const auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        QCOMPARE(informative->text(), QStringLiteral("<img src=\"/tmp/x.pipe\">: not saved"));
    }
};

QTEST_MAIN(PlainTextTest)
#include "tst_plain_text.moc"
