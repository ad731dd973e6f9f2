// The application's warnings and questions, with the window behind them closed while they are open.
#include "ui/Alerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

class AlertsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A page is replaced while its box is open (the tray's "Settings…", a sign-out the server asked for): the
    // box goes with it, and the caller is told as if it had been cancelled.
    void aBoxClosedWithItsParentEndsQuietly_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("warning") << false;
        QTest::newRow("question") << true;
    }
    void aBoxClosedWithItsParentEndsQuietly()
    {
        QFETCH(bool, question);
        QPointer<QWidget> page = new QWidget;
        const auto cleanup = qScopeGuard([&] { delete page.data(); });
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page));
        bool boxShown = false;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            boxShown = true;
            delete page.data();
        });
        if (question)
            QVERIFY(!Alerts::shared().confirm(page, QStringLiteral("Delete \"Plan\"?"), {},
                                              QStringLiteral("Delete")));
        else
            Alerts::shared().warning(page, QStringLiteral("Chat Not Deleted"), QStringLiteral("It stays."));
        QVERIFY(boxShown);
        QVERIFY(!page);
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(AlertsTest)
#include "tst_alerts.moc"
