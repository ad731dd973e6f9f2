// The window of quit's waits on the desktop, with its window manager: the one of a dictation's last phrases
// leaves the keyboard with the window the person dictated into, where those phrases still go, and takes it
// only when the person clicks it; the one of a meeting's last words takes it as it appears. Whenever it has
// the keyboard, Return and Space press Quit Now. It stands in the middle of the screen.
#include "Screenshots.h"
#include "XdoTool.h"
#include "app/wiring/QuitWait.h"
#include "scheduler/ManualScheduler.h"

#include "../input/TargetProcess.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

class QuitWaitX11Test : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;

    static QuitWaitWindow* shownWindow()
    {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* wait = qobject_cast<QuitWaitWindow*>(window); wait && wait->isVisible())
                return wait;
        return nullptr;
    }

private Q_SLOTS:
    void init() { Scheduler::setShared(&m_scheduler); }
    void cleanup() { Scheduler::setShared(nullptr); }

    void theKeyboardStaysWhereTheDictationGoes_data()
    {
        QTest::addColumn<bool>("dictation");
        QTest::addColumn<QString>("key");
        QTest::newRow("dictation, Return once clicked") << true << "Return";
        QTest::newRow("dictation, Space once clicked") << true << "space";
        QTest::newRow("meeting, Return as it appears") << false << "Return";
        QTest::newRow("meeting, Space as it appears") << false << "space";
    }
    void theKeyboardStaysWhereTheDictationGoes()
    {
        QFETCH(bool, dictation);
        QFETCH(QString, key);
        TargetProcess target;
        QVERIFY(target.start(TargetProcess::QtLineEdit));
        const QString field = XdoTool::activeWindow();
        QVERIFY(!field.isEmpty());

        QuitWait wait(dictation ? QuitWaitWindow::forDictation()
                                : QuitWaitWindow::forMeetings({QStringLiteral("Standup")}),
                      30.0, dictation ? QuitWait::Keyboard::leftWhereItIs : QuitWait::Keyboard::taken);
        QuitWaitWindow* window = shownWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QString own = QString::number(window->winId());
        // In the middle of the screen, not where the window manager puts a new window.
        const QRect screen = window->screen()->availableGeometry();
        QTRY_VERIFY2((window->frameGeometry().center() - screen.center()).manhattanLength() <= 40,
                     qPrintable(QStringLiteral("%1,%2 on %3x%4")
                                    .arg(window->frameGeometry().x())
                                    .arg(window->frameGeometry().y())
                                    .arg(screen.width())
                                    .arg(screen.height())));
        QVERIFY(Screenshots::save(window->screen()->grabWindow(0).toImage(), QStringLiteral("app"),
                                  dictation ? QStringLiteral("quit-wait-dictation-full")
                                            : QStringLiteral("quit-wait-meeting-full")));
        if (dictation) {
            // Given the time a window manager takes to hand the keyboard to a new window, it is still the
            // field's: what is typed goes there.
            QTest::qWait(500);
            QCOMPARE(XdoTool::activeWindow(), field);
            XdoTool::type(QStringLiteral("still here"));
            QTRY_COMPARE(target.text(), QStringLiteral("still here"));
            XdoTool::run({QStringLiteral("mousemove"), QStringLiteral("--window"), own, QStringLiteral("10"),
                          QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")});
        }
        QTRY_COMPARE_WITH_TIMEOUT(XdoTool::activeWindow(), own, 10000);
        QTRY_VERIFY(window->quitNowButton()->hasFocus());
        QSignalSpy quitNow(window, &QuitWaitWindow::quitNowRequested);
        XdoTool::key(key);
        QTRY_COMPARE(quitNow.count(), 1);
    }
};

QTEST_MAIN(QuitWaitX11Test)
#include "tst_quitwait_x11.moc"
