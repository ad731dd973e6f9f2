#include "AccountFixture.h"
#include "DrawnColour.h"
#include "Screenshots.h"
#include "account/AuthenticationManager.h"
#include "settings/SignInView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QtTest>
#include <SchemeRows.h>

// The sign-in page on the offscreen platform, over a real account manager and a recording browser.
class SignInViewTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AccountFixture> f;
    std::unique_ptr<TokenManager> tokens;
    RecordingOpener browser; // what the account manager opens
    RecordingOpener links;   // what the page opens itself
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<SignInView> view;

    QPushButton* button() const { return view->findChild<QPushButton*>(QStringLiteral("googleButton")); }
    QPushButton* link() const { return view->findChild<QPushButton*>(QStringLiteral("termsLink")); }

    void clickLink() { QTest::mouseClick(link(), Qt::LeftButton, {}, link()->rect().center()); }

    // The light palette with the window, field and button colours of a dark scheme.
    static QPalette darkened(QPalette palette)
    {
        for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button})
            palette.setColor(role, QColor(30, 30, 32));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            palette.setColor(role, QColor(235, 235, 240));
        return palette;
    }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AccountFixture>(QStringLiteral("signinview"));
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, browser);
        browser.opened.clear();
        links.opened.clear();
        view = std::make_unique<SignInView>(*auth, links);
        view->resize(900, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void cleanup()
    {
        view.reset();
        auth.reset();
        tokens.reset();
        f.reset();
    }

    void buttonFollowsTheSignInState()
    {
        QVERIFY(button()->isEnabled());
        auth->signInWithGoogle();
        // The service's own tokens, so the sign-in stays signed in once its profile is fetched.
        const FakeAccountService::Grant grant = f->service.grant();
        auth->handleAuthRedirect(
            QUrl(QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&"
                                "expires_in=3600&refresh_token_expires_in=86400&user_id=42")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(grant.accessToken)),
                          QString::fromLatin1(QUrl::toPercentEncoding(grant.refreshToken)))));
        QTRY_COMPARE(f->completed, 1);
        QVERIFY(auth->isAuthenticated());
        QVERIFY(!button()->isEnabled());
        // Signing out elsewhere enables it on the same page.
        auth->signOut();
        QVERIFY(button()->isEnabled());
    }

    void buttonStartsTheBrowserSignIn()
    {
        QTest::mouseClick(button(), Qt::LeftButton);
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened[0].path(), QStringLiteral("/api/v1/auth/google"));
        QVERIFY(links.opened.isEmpty());
        QCOMPARE(auth->presentationAnchor(), view.get());
        // While the browser is open the page says where to go on, and can cancel.
        auto* cancel = view->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        QVERIFY(cancel->isVisible());
        QTest::mouseClick(cancel, Qt::LeftButton);
        QVERIFY(!auth->isSignInPending());
        QVERIFY(!cancel->isVisible());
    }

    void missingSettingsShowTheirError()
    {
        qunsetenv("TALVO_ACCOUNT_SERVICE_URL");
        QTest::mouseClick(button(), Qt::LeftButton);
        auto* status = view->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status->isVisible());
        QVERIFY(status->text().contains(QStringLiteral("TALVO_ACCOUNT_SERVICE_URL")));
        QVERIFY(DrawnColour::hasHueOf(status, Theme::named(Theme::Named::Red))); // an error reads red
        QVERIFY(browser.opened.isEmpty());
    }

    // The desktop switches between light and dark while the page waits for the browser: its grey line and
    // the terms link take the new scheme's colours, as on a page built in it.
    void textsFollowASchemeSwitch_data()
    {
        QTest::addColumn<bool>("fromDark");
        QTest::newRow("light to dark") << false;
        QTest::newRow("dark to light") << true;
    }

    void textsFollowASchemeSwitch()
    {
        QFETCH(bool, fromDark);
        const QPalette light = QApplication::style()->standardPalette();
        const QPalette dark = darkened(light);
        QApplication::setPalette(fromDark ? dark : light);
        QCoreApplication::processEvents();
        QTest::mouseClick(button(), Qt::LeftButton); // waiting for the browser: a grey line
        auto* status = view->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status->isVisible());
        QApplication::setPalette(fromDark ? light : dark);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const double statusContrast = DrawnColour::textContrast(status);
        const double linkContrast = DrawnColour::textContrast(link());
        const bool darkPage = QColor(view->grab().toImage().pixel(2, 2)).lightness() < 128;
        QApplication::setPalette(light);
        QVERIFY2(statusContrast >= 3, qPrintable(QString::number(statusContrast)));
        QVERIFY2(linkContrast >= 3, qPrintable(QString::number(linkContrast)));
        QCOMPARE(darkPage, !fromDark); // the page's own background as well
    }

    // The subtitle and the words before the terms link read in light and dark, on a page built in the scheme
    // shown and on one built in the other before the desktop switched.
    void greyTextsReadInBothSchemes_data() { SchemeRows::add(); }

    void greyTextsReadInBothSchemes()
    {
        QFETCH(bool, builtDark);
        QFETCH(bool, shownDark);
        const QPalette light = QApplication::style()->standardPalette();
        const QPalette dark = darkened(light);
        view.reset();
        QApplication::setPalette(builtDark ? dark : light);
        view = std::make_unique<SignInView>(*auth, links);
        view->resize(900, 700);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QApplication::setPalette(shownDark ? dark : light);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QStringList faults;
        for (const QString& name : {QStringLiteral("subtitle"), QStringLiteral("termsPrefix")}) {
            auto* label = view->findChild<QLabel*>(name);
            QVERIFY(label);
            const double drawn = DrawnColour::textContrast(label);
            if (drawn < 3)
                faults << QStringLiteral("%1 at %2:1").arg(name).arg(drawn, 0, 'f', 2);
        }
        QVERIFY(Screenshots::save(view.get(), QStringLiteral("account"),
                                  QStringLiteral("signin-") +
                                      QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QApplication::setPalette(light);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    }

    // Space or Return on the focused button starts the sign-in, as a click does.
    void theButtonWorksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }

    void theButtonWorksFromTheKeyboard()
    {
        QFETCH(int, key);
        qunsetenv("TALVO_ACCOUNT_SERVICE_URL");
        view->activateWindow();
        button()->setFocus();
        QTRY_VERIFY(button()->hasFocus());
        QTest::keyClick(button(), Qt::Key(key));
        auto* status = view->findChild<QLabel*>(QStringLiteral("status"));
        QTRY_VERIFY(status->isVisible());
        QVERIFY(status->text().contains(QStringLiteral("TALVO_ACCOUNT_SERVICE_URL")));
    }

    void linkOpensThePrivacyPolicyOnce()
    {
        clickLink();
        // Not an address of ours yet: a reserved example domain reaches nobody.
        QCOMPARE(SignInView::privacyPolicyUrl.host(), QStringLiteral("example.org"));
        QCOMPARE(links.opened, QList<QUrl>{SignInView::privacyPolicyUrl});
        QVERIFY(browser.opened.isEmpty());
    }

    // A keyboard reaches the link after the button, and opens it; a screen reader reads its name.
    void linkWorksFromTheKeyboard_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
    }

    void linkWorksFromTheKeyboard()
    {
        QFETCH(int, key);
        view->activateWindow();
        button()->setFocus();
        QTRY_VERIFY(button()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(link()));
        QCOMPARE(link()->accessibleName(), QStringLiteral("terms and conditions"));
        QTest::keyClick(link(), Qt::Key(key));
        QTRY_COMPARE(links.opened, QList<QUrl>{SignInView::privacyPolicyUrl});
        QVERIFY(browser.opened.isEmpty());
    }

    void pressElsewhereReleasedOverTheLinkOpensNothing()
    {
        QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(link(), Qt::LeftButton, {}, link()->rect().center());
        QVERIFY(links.opened.isEmpty());
    }

    void hoverHighlightsTheLink()
    {
        const QColor plain = link()->palette().color(QPalette::ButtonText);
        QVERIFY(!link()->font().underline());
        QCOMPARE(link()->cursor().shape(), Qt::PointingHandCursor);

        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(link(), &enter);
        QVERIFY(view->isHovering());
        QVERIFY(link()->font().underline());
        QCOMPARE(link()->palette().color(QPalette::ButtonText), Theme::named(Theme::Named::Blue));

        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link(), &leave);
        QVERIFY(!view->isHovering());
        QVERIFY(!link()->font().underline());
        QCOMPARE(link()->palette().color(QPalette::ButtonText), plain);
        // The pointing hand belongs to the link alone; the page keeps the ordinary cursor.
        QCOMPARE(view->cursor().shape(), Qt::ArrowCursor);
    }

    void layout_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("narrow") << QSize(500, 600);
        QTest::newRow("wide and tall") << QSize(1600, 1000);
    }

    void layout()
    {
        QFETCH(QSize, size);
        view->resize(size);
        QTest::qWait(0);
        auto* title = view->findChild<QLabel*>(QStringLiteral("title"));
        auto* column = view->findChild<QWidget*>(QStringLiteral("column"));
        const int titleTop = title->mapTo(view.get(), QPoint(0, 0)).y();
        QVERIFY2(titleTop >= view->height() / 5 && titleTop <= view->height() / 5 + 20,
                 qPrintable(QString::number(titleTop)));
        QVERIFY(column->width() <= SignInView::columnMaximumWidth);
        // Centred, with at least the insets on both sides.
        const int left = column->mapTo(view.get(), QPoint(0, 0)).x();
        const int right = view->width() - left - column->width();
        QVERIFY(left >= SignInView::columnInset && right >= SignInView::columnInset);
        QVERIFY(qAbs(left - right) <= 2);
    }
};

QTEST_MAIN(SignInViewTest)
#include "tst_signinview.moc"
