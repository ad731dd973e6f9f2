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

    // The title bar, as narrow as the box, names the program; the message, however long, is the box's text
    // whole.
    void aBoxsTitleBarNamesTheProgram_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("warning") << false;
        QTest::newRow("question") << true;
    }
    void aBoxsTitleBarNamesTheProgram()
    {
        QFETCH(bool, question);
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Talvo"));
        const QString message = question ? QStringLiteral("Delete \"Customer Discovery Interview\"?")
                                         : QStringLiteral("Could not save the template");
        QString title;
        QString text;
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            title = box->windowTitle();
            text = box->text();
            box->reject();
        });
        if (question)
            Alerts::shared().confirm(nullptr, message, {}, QStringLiteral("Delete"));
        else
            Alerts::shared().warning(nullptr, message, QStringLiteral("Another program changed it."));
        QCOMPARE(title, QStringLiteral("Talvo"));
        QCOMPARE(text, message);
    }
};

QTEST_MAIN(AlertsTest)
#include "tst_alerts.moc"
