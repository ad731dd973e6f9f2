/*
 * Checks that each symbol name in a fixed list has a picture, and that the picture looks like a
 * drawing in the colour asked for. The list feeds both the test rows and an optional sheet that
 * shows all the symbols for a person to judge. A name that a screen starts to use is covered only
 * once it is added to the list. The pixel checks can tell an empty or solid picture from a
 * drawing, but not whether it is the right drawing; that is what the sheet is for.
 */
#include "Screenshots.h"
#include "TestServices.h"
#include "ui/Icons.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QtTest>

namespace {
// Every symbol name the application's screens ask for.
const QStringList kSymbols = {"1.circle.fill",
                              "1.square.fill",
                              "2.circle.fill",
                              "2.square.fill",
                              "3.circle.fill",
                              "3.square.fill",
                              "app.badge",
                              "app.badge.checkmark",
                              "apps.iphone",
                              "arrow.counterclockwise",
                              "arrow.down",
                              "arrow.down.circle",
                              "arrow.down.circle.fill",
                              "arrow.down.right",
                              "arrow.right",
                              "arrow.right.circle",
                              "arrow.up",
                              "arrow.up.right",
                              "arrow.uturn.backward",
                              "at",
                              "bold",
                              "bolt.circle",
                              "brain",
                              "bubble.left.and.bubble.right",
                              "bubble.left.and.text.bubble.right",
                              "calendar",
                              "character.cursor.ibeam",
                              "checklist",
                              "checkmark",
                              "checkmark.circle.fill",
                              "checkmark.shield",
                              "chevron.left",
                              "chevron.left.forwardslash.chevron.right",
                              "chevron.right",
                              "circle",
                              "clipboard",
                              "clock",
                              "cloud.fill",
                              "cpu",
                              "cpu.fill",
                              "curlybraces",
                              "doc.badge.plus",
                              "doc.on.doc",
                              "envelope",
                              "exclamationmark.triangle.fill",
                              "fn",
                              "gearshape",
                              "gearshape.fill",
                              "globe",
                              "highlighter",
                              "info.circle.fill",
                              "italic",
                              "key.fill",
                              "keyboard",
                              "keyboard.fill",
                              "laptopcomputer",
                              "line.3.horizontal",
                              "link",
                              "list.bullet",
                              "list.number",
                              "lock.shield",
                              "magnifyingglass",
                              "megaphone",
                              "mic.fill",
                              "minus",
                              "note.text",
                              "note.text.badge.plus",
                              "paperplane.fill",
                              "pencil",
                              "person.2",
                              "person.crop.circle.badge.exclamationmark",
                              "photo",
                              "play.fill",
                              "plus",
                              "plus.bubble",
                              "power",
                              "puzzlepiece",
                              "questionmark.circle",
                              "record.circle",
                              "rectangle.on.rectangle",
                              "rectangle.portrait.and.arrow.right",
                              "scope",
                              "sidebar.right",
                              "sparkles",
                              "square.and.pencil",
                              "square.grid.2x2",
                              "square.stack.3d.down.right.fill",
                              "star",
                              "star.fill",
                              "stop.circle",
                              "stop.fill",
                              "strikethrough",
                              "tablecells",
                              "terminal.fill",
                              "text.bubble.fill",
                              "text.cursor",
                              "text.quote",
                              "timer",
                              "trash",
                              "wand.and.stars",
                              "waveform",
                              "waveform.circle",
                              "waveform.path.ecg",
                              "xmark",
                              "xmark.bin.fill",
                              "xmark.circle.fill"};

// Counts the pixels that are more than half opaque, so the faint edges of a line do not add to the
// amount of ink.
int inked(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y).alpha() > 128;
    return n;
}
} // namespace

class SymbolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One row for each name, labelled with it, so a failure says which symbol is at fault and the
    // others are still tested.
    void everySymbolIsBundledAndDrawn_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : kSymbols)
            QTest::newRow(qPrintable(name)) << name;
    }

    void everySymbolIsBundledAndDrawn()
    {
        QFETCH(QString, name);
        // Asked first, because an unknown name also gives a visible picture, the placeholder,
        // which the pixel counts alone might let through.
        QVERIFY(Icons::has(name));
        const QImage image = Icons::pixmap(name, QSize(48, 48), QColor(0, 0, 255)).toImage();
        const int ink = inked(image);
        // A real drawing, neither empty nor a filled block.
        QVERIFY2(ink > 60, qPrintable(QString::number(ink)));
        // The upper limit is 2304 * 0.85 = 1958.4, so at least 346 of the pixels must stay clear
        // or faint.
        QVERIFY2(ink < 48 * 48 * 0.85, qPrintable(QString::number(ink)));
        // The colour is compared without its alpha, so a pixel at 210 passes as long as it is pure
        // blue. Fainter pixels are left out, since their colour may be rounded.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > 200)
                    QCOMPARE(image.pixelColor(x, y).rgb(), QColor(0, 0, 255).rgb());
    }

    // A sheet of every symbol with its name, for a person to look over.
    void contactSheet()
    {
        // Skipping leaves the slot here, so an ordinary run neither loads the font nor writes a
        // picture.
        if (!Screenshots::wanted())
            QSKIP("pictures only with TALVO_SCREENSHOTS set");
        const int id = QFontDatabase::addApplicationFont(
            QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
        const int cols = 8, cell = 120;
        // Rounds up, so a last row that is not full still gets its space: 17 names would need (17
        // + 7) / 8 = 3 rows.
        const int rows = int((kSymbols.size() + cols - 1) / cols);
        QImage sheet(cols * cell, rows * cell, QImage::Format_ARGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        // If the font could not be loaded the list of families is empty; value(0) copes with that,
        // where an index would be out of range.
        QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
        // Set in pixels, as the cells are, so the names take the same room whatever the screen's
        // resolution.
        font.setPixelSize(10);
        painter.setFont(font);
        for (qsizetype i = 0; i < kSymbols.size(); ++i) {
            // Fills the sheet row by row: symbol 10 goes to column 2 of row 1, with its corner at
            // 240, 120.
            const int x = int(i % cols) * cell, y = int(i / cols) * cell;
            // The large picture is centred, (120 - 48) / 2 = 36, and ends at 60. The small one
            // below it runs from 68 to 85 and the name from 90 to 118, so nothing overlaps within
            // the 120 pixels of a cell.
            painter.drawPixmap(x + 36, y + 12, Icons::pixmap(kSymbols[i], QSize(48, 48), Qt::black));
            painter.drawPixmap(x + 8, y + 68, Icons::pixmap(kSymbols[i], QSize(17, 17), Qt::black));
            // Wraps at any character, since the names have no spaces to break at and the longer
            // ones are wider than a cell.
            painter.drawText(QRect(x + 2, y + 90, cell - 4, 28), Qt::AlignHCenter | Qt::TextWrapAnywhere,
                             kSymbols[i]);
        }
        // Ends the painting before the image is saved, so that nothing is still drawing on it.
        painter.end();
        QVERIFY(Screenshots::save(sheet, QStringLiteral("ui"), QStringLiteral("symbols")));
    }
};

QTEST_MAIN(SymbolsTest)
#include "tst_symbols.moc"
