// The main window on a 1920 by 1080 screen at 200 %, under the test X server and its window manager: a
// person can see all of it and make it smaller.
#include "main_window/MainWindow.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

class MainWindowScaleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        QCOMPARE(screen->geometry().size() * 2, QSize(1920, 1080));
    }

    void theWindowFitsTheScreen()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen->availableGeometry();
        MainWindow window;
        window.placeOn(screen);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(available.size().expandedTo(window.minimumSize()) == available.size(),
                 qPrintable(
                     QStringLiteral("minimum %1x%2").arg(window.minimumWidth()).arg(window.minimumHeight())));
        QTRY_VERIFY2(available.contains(window.frameGeometry()),
                     qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                    .arg(window.frameGeometry().x())
                                    .arg(window.frameGeometry().y())
                                    .arg(window.frameGeometry().width())
                                    .arg(window.frameGeometry().height())));

        // Made as small as it goes, it keeps the minimum, which still fits.
        window.resize(1, 1);
        QTRY_COMPARE(window.size(), window.minimumSize());
        QCOMPARE(window.minimumWidth(), 860);
        QVERIFY(available.contains(window.frameGeometry()));
    }
};

int main(int argc, char* argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    MainWindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window_scale.moc"
