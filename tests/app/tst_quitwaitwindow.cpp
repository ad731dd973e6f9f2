// The window that says quit waits for words said before it, for a meeting's last words and for a dictation's
// last phrases: what it waits for, a countdown, and Quit Now, each named for assistive technology.
#include "app/wiring/QuitWaitWindow.h"
#include "scheduler/ManualScheduler.h"

#include <Screenshots.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

// The manual scheduler stands in for real time, so the countdown moves when a test advances it and
// not with the speed of the machine.
class QuitWaitWindowTest : public QObject
{
    Q_OBJECT

    ManualScheduler m_scheduler;

    // Gathers the text of every label, one per line, so a check finds a phrase whichever label
    // holds it and a failure prints all the window says.
    static QString texts(const QWidget& window)
    {
        QStringList all;
        for (const QLabel* label : window.findChildren<QLabel*>())
            all << label->text();
        return all.join(u'\n');
    }

private Q_SLOTS:
    void init() { Scheduler::setShared(&m_scheduler); }
    void cleanup()
    {
        Scheduler::setShared(nullptr);
        // The palette belongs to the whole application. A data row ends with the dark pass, so
        // without this reset the dark palette would carry over to what runs next.
        QApplication::setPalette(QApplication::style()->standardPalette());
    }

    void eachWaitSaysWhatItWaitsForAndCountsDown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("waitsFor");
        QTest::addColumn<QString>("keeps");
        // The name is compared whole, while the other two texts are looked for as parts of what
        // the window says.
        QTest::newRow("meeting") << "meeting"
                                 << "Saving the meeting"
                                 << "“Standup”"
                                 << "written into their note at the next start";
        QTest::newRow("dictation") << "dictation"
                                   << "Finishing the dictation"
                                   << "typing the last words you dictated"
                                   << "kept in Talvo's data folder";
    }
    void eachWaitSaysWhatItWaitsForAndCountsDown()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, waitsFor);
        QFETCH(QString, keeps);
        for (const bool dark : {false, true}) {
            // The palette is set before the window is built, so each pass starts from a new window
            // in its own colours.
            QApplication::setPalette(dark ? Screenshots::schemePalette(true)
                                          : QApplication::style()->standardPalette());
            QuitWaitWindow window(kind == u"meeting"
                                      ? QuitWaitWindow::forMeetings({QStringLiteral("Standup"), QString()})
                                      : QuitWaitWindow::forDictation(),
                                  30.0);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.accessibleName(), name);
            QVERIFY2(texts(window).contains(waitsFor), qPrintable(texts(window)));
            QVERIFY2(texts(window).contains(keeps), qPrintable(texts(window)));
            QCOMPARE(window.remainingText(), QStringLiteral("Talvo quits in 30 seconds at most."));
            m_scheduler.advance(2.0);
            // The window was given 30 seconds and 2 have gone by on the manual scheduler, which
            // leaves exactly 28.
            QCOMPARE(window.remainingText(), QStringLiteral("Talvo quits in 28 seconds at most."));
            // Every control a person can press or that tells the progress has a name.
            for (const QWidget* control : window.findChildren<QWidget*>())
                if (qobject_cast<const QAbstractButton*>(control) ||
                    qobject_cast<const QProgressBar*>(control))
                    QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
            QCOMPARE(window.findChild<QProgressBar*>()->accessibleName(), name);
            QCOMPARE(window.quitNowButton()->accessibleName(), QStringLiteral("Quit Now"));

            // At the least size it takes every line is whole.
            window.resize(1, 1);
            // Qt holds the 1 by 1 request to the window's minimum size. The layout must have run
            // before the labels are measured, or their old geometry would be read.
            QCoreApplication::processEvents();
            for (const QLabel* label : window.findChildren<QLabel*>()) {
                // The height a wrapped label needs depends on the width it was given, so its size
                // hint would not tell; a label on one line is held to its hint.
                QVERIFY2(label->height() >= (label->wordWrap() ? label->heightForWidth(label->width())
                                                               : label->sizeHint().height()),
                         qPrintable(label->text()));
                QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->text()));
            }
            QVERIFY(window.quitNowButton()->geometry().right() <= window.width());
            QVERIFY(
                Screenshots::save(&window, QStringLiteral("app"),
                                  QStringLiteral("quit-wait-%1-%2").arg(kind, dark ? u"dark" : u"light")));

            // The spy starts right before the click, so the count of one belongs to this press.
            QSignalSpy quitNow(&window, &QuitWaitWindow::quitNowRequested);
            QTest::mouseClick(window.quitNowButton(), Qt::LeftButton);
            QCOMPARE(quitNow.count(), 1);
        }
    }
};

QTEST_MAIN(QuitWaitWindowTest)
#include "tst_quitwaitwindow.moc"
