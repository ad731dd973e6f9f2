// Return presses the button the keyboard is on, as Space does; never a check box or radio button, never a
// key held down, never a button a second time where a dialog presses it already.
#include "ui/ReturnPressesButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

class ReturnPressesButtonsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before the first test and is not undone, so every row is tested with the behaviour in
    // place.
    void initTestCase() { ReturnPressesButtons::install(); }

    // Key and modifiers travel as plain numbers and are cast back when the event is built. The
    // last column is the exact number of clicks expected, so a double press fails as surely as a
    // missing one.
    void returnPressesOnlyWhatAPersonExpects_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<int>("clicks");
        QTest::newRow("tool button") << "tool" << int(Qt::Key_Return) << 0 << false << 1;
        QTest::newRow("push button outside a dialog") << "push" << int(Qt::Key_Return) << 0 << false << 1;
        // The keypad's Enter carries a modifier of its own, which must not block the press as
        // Shift does in the next row.
        QTest::newRow("Enter on the keypad")
            << "tool" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 1;
        QTest::newRow("Shift+Return")
            << "tool" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << 0;
        QTest::newRow("held down") << "tool" << int(Qt::Key_Return) << 0 << true << 0;
        QTest::newRow("disabled") << "disabled" << int(Qt::Key_Return) << 0 << false << 0;
        QTest::newRow("check box") << "check" << int(Qt::Key_Return) << 0 << false << 0;
        QTest::newRow("radio button") << "radio" << int(Qt::Key_Return) << 0 << false << 0;
        // The dialog presses it itself: once, not twice.
        QTest::newRow("auto-default button of a dialog")
            << "dialog" << int(Qt::Key_Return) << 0 << false << 1;
    }
    // Builds one button of the row's kind in a shown window, gives it the focus, sends a single
    // key press and counts the clicks that follow.
    void returnPressesOnlyWhatAPersonExpects()
    {
        QFETCH(QString, kind);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, autoRepeat);
        QFETCH(int, clicks);
        QDialog dialog;
        QWidget plain;
        // Only the dialog row uses a real dialog; in the others no dialog is there to answer
        // Return. Both hosts live on the stack and delete their children with them.
        QWidget* host = kind == u"dialog" ? static_cast<QWidget*>(&dialog) : &plain;
        auto* layout = new QVBoxLayout(host);
        QAbstractButton* button = nullptr;
        if (kind == u"tool" || kind == u"disabled")
            button = new QToolButton(host);
        else if (kind == u"check")
            button = new QCheckBox(host);
        else if (kind == u"radio")
            button = new QRadioButton(host);
        else
            button = new QPushButton(host);
        // Set explicitly both ways, because a push button's default depends on whether it sits in
        // a dialog.
        if (auto* push = qobject_cast<QPushButton*>(button); push && kind == u"dialog")
            push->setAutoDefault(true);
        else if (push)
            push->setAutoDefault(false);
        button->setText(QStringLiteral("Go"));
        layout->addWidget(button);
        // A second control, so that Return would have somewhere else to go.
        layout->addWidget(new QToolButton(host));
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        host->activateWindow();
        button->setFocus();
        QTRY_VERIFY(button->hasFocus());
        // Disabled only now, because a disabled widget cannot take the focus and the wait above
        // would fail.
        button->setEnabled(kind != u"disabled");
        int clicked = 0;
        connect(button, &QAbstractButton::clicked, host, [&clicked] { ++clicked; });
        // Return must not change a check mark either, which counting clicks alone would not show.
        const bool checkedBefore = button->isChecked();
        QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), autoRepeat);
        // Sent straight to the button, as a disabled one no longer has the focus. The call returns
        // after the event is handled, so the count can be read at once.
        QApplication::sendEvent(button, &press);
        QCOMPARE(clicked, clicks);
        QCOMPARE(button->isChecked(), checkedBefore);
    }
};

QTEST_MAIN(ReturnPressesButtonsTest)
#include "tst_return_presses_buttons.moc"
