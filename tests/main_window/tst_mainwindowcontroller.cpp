#include "main_window/MainWindow.h"
#include "main_window/MainWindowController.h"

#include <QLabel>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

// Which page the main window shows for each start-up and sign-in state, that a page is built only when the
// page changes, and when the page built as the window appears is built.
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

    // The page built as the window appears is built once the window has been asked onto the screen, so that
    // the window manager maps the window meanwhile; the page is still shown whole in the first frame. Each
    // showing of a hidden window appears once.
    void thePageAppearingWithTheWindowIsBuiltOnceTheWindowIsMapped()
    {
        MainWindow window;
        MainWindowController controller(
            window, [](MainWindowController::Page) { return new QLabel(QStringLiteral("Notes")); });
        QList<bool> mappedAtAppearance;
        connect(&window, &MainWindow::appeared, &window, [&] {
            mappedAtAppearance << (window.windowHandle() && window.windowHandle()->isVisible());
            controller.update(true, false, true);
        });
        window.show();
        QCOMPARE(mappedAtAppearance, QList<bool>{true});
        QVERIFY(window.page()->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.isPagePainted());
        window.show();
        QCOMPARE(mappedAtAppearance.size(), 1);
        window.hide();
        window.show();
        QCOMPARE(mappedAtAppearance, (QList<bool>{true, true}));
    }
};

QTEST_MAIN(MainWindowControllerTest)
#include "tst_mainwindowcontroller.moc"
