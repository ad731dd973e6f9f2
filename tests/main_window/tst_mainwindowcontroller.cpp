#include "main_window/MainWindow.h"
#include "main_window/MainWindowController.h"

#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

// Which page the main window shows for each start-up and sign-in state, and that a page is built only when
// the page changes.
class MainWindowControllerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pageFollowsTheState_data()
    {
        using Page = MainWindowController::Page;
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("firstTime");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<Page>("page");
        QTest::newRow("starting") << false << false << true << Page::Loading;
        QTest::newRow("starting, first run") << false << true << false << Page::Loading;
        QTest::newRow("first run") << true << true << false << Page::Onboarding;
        QTest::newRow("first run, signed in") << true << true << true << Page::Onboarding;
        QTest::newRow("signed out") << true << false << false << Page::SignIn;
        QTest::newRow("signed in") << true << false << true << Page::Content;
    }
    void pageFollowsTheState()
    {
        QFETCH(bool, initialized);
        QFETCH(bool, firstTime);
        QFETCH(bool, signedIn);
        QFETCH(MainWindowController::Page, page);
        MainWindow window;
        QList<MainWindowController::Page> built;
        MainWindowController controller(window, [&](MainWindowController::Page shown) {
            built << shown;
            return new QLabel;
        });
        QSignalSpy changed(&controller, &MainWindowController::pageChanged);
        controller.update(initialized, firstTime, signedIn);
        controller.update(initialized, firstTime, signedIn);
        QCOMPARE(controller.currentPage(), page);
        QCOMPARE(built, QList<MainWindowController::Page>{page});
        QCOMPARE(changed.size(), 1);
        QVERIFY(window.page());
    }
};

QTEST_MAIN(MainWindowControllerTest)
#include "tst_mainwindowcontroller.moc"
