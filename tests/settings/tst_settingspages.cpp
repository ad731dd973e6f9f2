/*
 * Shows the settings pages as real widgets and checks what they display, store and announce. A
 * fixture supplies the settings store, notification centre, scheduler and a loopback account
 * service; init builds the managers over it, and services() bundles them for the detail pane,
 * which creates the page of the chosen item. Tests then click or change a setting and read the
 * result from the widget, the store and the disk. Path roots, the palette and the shared alerts
 * are process-wide, so whatever changes them must put them back.
 */
#include "../account/AccountFixture.h"
#include "../app/FakePermissionProvider.h"
#include "AnsweringAlerts.h"
#include "DrawnColour.h"
#include "FakeLocalModelService.h"
#include "HttpFake.h"
#include "LogCapture.h"
#include "Screenshots.h"
#include "account/AuthenticationManager.h"
#include "defaults/DefaultsKeys.h"
#include "dictation/SpeechReadiness.h"
#include "dictation/WhisperManager.h"
#include "hud/VisualEffectView.h"
#include "input/HotkeyManager.h"
#include "login_item/LoginItem.h"
#include "main_window/ModernLoader.h"
#include "main_window/SupportView.h"
#include "pasteboard/Pasteboard.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"
#include "settings/AppSetupView.h"
#include "settings/HotKeysView.h"
#include "settings/HotkeyConfigRow.h"
#include "settings/LLMSettingsView.h"
#include "settings/SettingsDetailView.h"
#include "settings/SettingsOverview.h"
#include "settings/SettingsRow.h"
#include "settings/SettingsStyle.h"
#include "settings/SettingsView.h"
#include "settings/SpeedMetricsManager.h"
#include "settings/ToggleRow.h"
#include "settings/WhisperModelSelectionView.h"
#include "ui/Alerts.h"
#include "ui/ElidedLabel.h"
#include "ui/ReadablePlaceholders.h"
#include "ui/Sheet.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Collects the texts of warnings instead of putting up a message box, so a test can assert that
// none was raised and is not held up by a modal dialog.
class CountingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString&) override { shown << message; }
    QStringList shown;
};

} // namespace

// The settings pages that show the account, the speech model and the statistics, and the pane that picks
// them, over a real account manager (memory keychain, account service on loopback).
class SettingsPagesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountFixture> f;
    // The authentication manager is given this token manager by reference, so the token manager is
    // created before it and released after it.
    std::unique_ptr<TokenManager> tokens;
    RecordingOpener browser;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<SpeedMetricsManager> speed;
    std::unique_ptr<HotkeyManager> hotkeys;
    std::unique_ptr<FakeLocalModelService> models;
    std::unique_ptr<WhisperManager> whisper;
    QString root;

    // Signs in by handing the manager the redirect address a browser would have delivered. The
    // tokens are percent-encoded so that characters such as "+" or "&" survive in the query. Only
    // authentication is awaited: the profile arrives by its own request, so a test that needs
    // currentUser() waits for that itself. A failed check returns from this helper alone, not from
    // the calling test.
    void signIn()
    {
        // The tokens the account service handed out, so that the profile request is answered.
        const FakeAccountService::Grant g = f->service.grant();
        auth->signInWithGoogle();
        auth->handleAuthRedirect(QUrl(
            QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&expires_in=3600&"
                           "refresh_token_expires_in=86400&user_id=42")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                     QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken)))));
        QTRY_VERIFY(auth->isAuthenticated());
    }

    SettingsPageServices services() { return services(*hotkeys); }

    // Takes the hotkey manager separately so that a test can show one built over its own settings
    // file, while everything else comes from the fixture.
    SettingsPageServices services(HotkeyManager& shownHotkeys)
    {
        // The order must follow the members of SettingsPageServices. The last two entries create
        // plain labels, which lets most tests open the pane without permissions or a login item; a
        // test that needs the real pages replaces them. The parent passed in owns the label.
        return {*auth,
                *f->defaults,
                f->center,
                shownHotkeys,
                *models,
                *whisper,
                *speed,
                [](QWidget* parent) { return new QLabel(QStringLiteral("app setup page"), parent); },
                [](QWidget* parent) {
                    return new QLabel(QStringLiteral("support page"), parent);
                }};
    }

    // The wait matters because sizes, focus and painting are dependable only once the window
    // system has exposed the window. A failed check here ends this helper, not the test that
    // called it.
    template <typename T>
    static void showWidget(T* widget)
    {
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }

    // The answer depends on the roots that init sets, so the path must be asked for within a test
    // and not kept across tests.
    QString speechModelPath() const { return AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"); }

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<AccountFixture>(QStringLiteral("settingspages-") + QTest::currentTestFunction());
        root =
            TestServices::scratchDir(QStringLiteral("settingspages-files-") + QTest::currentTestFunction());
        // The roots must point into the scratch directory before any manager is made, or a model
        // search or download could touch the real data directory of the person running the tests.
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, browser);
        speed = std::make_unique<SpeedMetricsManager>(*f->defaults, f->scheduler);
        hotkeys = std::make_unique<HotkeyManager>(*f->defaults);
        models = std::make_unique<FakeLocalModelService>();
        whisper = std::make_unique<WhisperManager>();
    }

    void cleanup()
    {
        // Released in the reverse of the order in init. The speed and hotkey managers work on the
        // fixture's settings store, so the fixture goes after them, and the roots are cleared once
        // nothing is left that could ask for a path.
        whisper.reset();
        models.reset();
        hotkeys.reset();
        speed.reset();
        auth.reset();
        tokens.reset();
        f.reset();
        AppPaths::setRoots({});
    }

    void detailPaneShowsThePageOfEachItem_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("heading");
        QTest::newRow("overview") << 0 << QStringLiteral("Welcome back,");
        QTest::newRow("dictation") << 1 << QStringLiteral("Dictation");
        QTest::newRow("hotkeys") << 2 << QStringLiteral("Hotkeys");
        QTest::newRow("llm") << 3 << QStringLiteral("Local LLM Settings");
        QTest::newRow("app settings") << 4 << QStringLiteral("App Settings");
        QTest::newRow("support") << 5 << QStringLiteral("support page");
    }

    void detailPaneShowsThePageOfEachItem()
    {
        QFETCH(int, index);
        QFETCH(QString, heading);
        // The index refers to the order of allItems(), so a change of that order must be carried
        // into the data rows here and in the tests below.
        SettingsDetailView pane(SettingsItem::allItems()[index], services());
        pane.resize(900, 700);
        showWidget(&pane);
        // Every label in the pane is collected, so the check does not depend on where the heading
        // sits, and a failure prints all the texts that were found.
        QStringList texts;
        for (QLabel* label : pane.findChildren<QLabel*>())
            texts << label->text();
        QVERIFY2(texts.contains(heading), qPrintable(texts.join(u'|')));
        if (index == 2)
            QVERIFY(texts.contains(QStringLiteral("Configure your keyboard shortcuts")));
        if (index == 4)
            QVERIFY(texts.contains(QStringLiteral("Configure general application settings")));
        // Every control a person can use has a name.
        for (QAbstractButton* button : pane.findChildren<QAbstractButton*>()) {
            // Buttons that a page keeps hidden are passed over. isVisibleTo asks about visibility
            // relative to the pane, so one that is merely scrolled out of view is still checked.
            if (button->isVisibleTo(&pane))
                QVERIFY2(!button->accessibleName().isEmpty() || !button->text().isEmpty(),
                         qPrintable(button->metaObject()->className()));
        }
    }

    // Return in any field, box, list or scroll area of a settings sheet presses no button: neither on the
    // sheet's own page, where "Sign Out" asks nothing, nor on any settings page a sheet holds. A focused
    // button is left out: Return presses that one.
    void returnInASettingsSheetsFieldPressesNoButton_data()
    {
        QTest::addColumn<int>("index");
        // An index of -1 selects SettingsView, the general page placed directly on the sheet,
        // instead of an item's page in the detail pane.
        QTest::newRow("the sheet's own page") << -1;
        const QStringList names{QStringLiteral("overview"),     QStringLiteral("dictation"),
                                QStringLiteral("hotkeys"),      QStringLiteral("llm"),
                                QStringLiteral("app settings"), QStringLiteral("support")};
        // The row number is used as the index into allItems(), so the names above must stay in
        // that list's order.
        for (int index = 0; index < names.size(); ++index)
            QTest::newRow(qPrintable(names.at(index))) << index;
    }

    void returnInASettingsSheetsFieldPressesNoButton()
    {
        QFETCH(int, index);
        // With a user signed in, a "Sign Out" pressed by mistake has something to undo, which the
        // last check of the test would notice.
        signIn();
        PermissionManager permissions(std::make_unique<FakePermissionProvider>());
        const QString autostart = root + QStringLiteral("/autostart");
        SettingsPageServices pages = services();
        // The real App Settings and support pages replace the labels, so that their fields are
        // tried as well. The closure refers to locals declared before the sheet, which therefore
        // outlive it and the pages on it.
        pages.appSetupPage = [&](QWidget* parent) {
            return new AppSetupView(permissions, parent,
                                    std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), autostart));
        };
        pages.supportPage = [this](QWidget* parent) {
            return new SupportView(browser, Pasteboard::shared(), parent);
        };
        Sheet sheet(nullptr);
        auto* layout = new QVBoxLayout(&sheet);
        if (index < 0)
            layout->addWidget(new SettingsView(
                *auth, *f->defaults, f->center,
                std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), autostart), &sheet));
        else
            layout->addWidget(new SettingsDetailView(SettingsItem::allItems()[index], pages, &sheet));
        sheet.resize(900, 700);
        sheet.open();
        QVERIFY(QTest::qWaitForWindowExposed(&sheet));
        // A widget reports hasFocus() only in the active window; without activation every control
        // would be skipped and none tried.
        sheet.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&sheet));
        QStringList pressed;
        // Each button records its own name when clicked, so a failure tells which one Return
        // reached, and not only that something happened.
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
            connect(button, &QAbstractButton::clicked, &sheet,
                    [&pressed, button] { pressed << button->accessibleName() + u'/' + button->text(); });
        }

        QStringList tried;
        for (QWidget* control : sheet.findChildren<QWidget*>()) {
            // What remains is what a person can reach with the Tab key: visible, enabled and
            // willing to take focus. Buttons are left out because Return is meant to press a
            // focused one.
            if (qobject_cast<QAbstractButton*>(control) || !control->isVisible() || !control->isEnabled() ||
                !(control->focusPolicy() & Qt::TabFocus))
                continue;
            control->setFocus(Qt::TabFocusReason);
            // Some widgets hand the focus on to another; sending the key to them would not show
            // what a typed Return does.
            if (!control->hasFocus())
                continue;
            const QString name =
                QString::fromLatin1(control->metaObject()->className()) + u' ' + control->accessibleName();
            tried << name;
            // In a QDialog, a Return that the focused field leaves unhandled travels up to the
            // dialog, which then clicks its default button. That is the path this key press
            // probes.
            QTest::keyClick(control, Qt::Key_Return);
            QVERIFY2(pressed.isEmpty(), qPrintable(name + QStringLiteral(": ") + pressed.join(u',')));
            QVERIFY2(sheet.isVisible(), qPrintable(name));
        }
        // Guards against an empty success: if the filter let nothing through, the loop would have
        // checked nothing. Each page must therefore offer at least one such control.
        QVERIFY2(!tried.isEmpty(), "no control took the keyboard");
        QVERIFY(auth->isAuthenticated());
    }

    // The overview, support and local-model pages fill the pane; the others sit in a column with their
    // own margins, the title and subtitle above the page.
    void detailPanePlacesEachPage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("inColumn");
        QTest::addColumn<QString>("pageClass");
        QTest::newRow("overview") << 0 << false << QStringLiteral("SettingsOverview");
        QTest::newRow("dictation") << 1 << true << QStringLiteral("WhisperModelSelectionView");
        QTest::newRow("hotkeys") << 2 << true << QStringLiteral("HotKeysView");
        QTest::newRow("llm") << 3 << false << QStringLiteral("LLMSettingsView");
        QTest::newRow("app settings") << 4 << true << QStringLiteral("QLabel");
        QTest::newRow("support") << 5 << false << QStringLiteral("QLabel");
    }

    void detailPanePlacesEachPage()
    {
        QFETCH(int, index);
        QFETCH(bool, inColumn);
        QFETCH(QString, pageClass);
        SettingsDetailView pane(SettingsItem::allItems()[index], services());
        pane.resize(900, 700);
        showWidget(&pane);
        QWidget* page = pane.page();
        // For a page in a column, page() is the surrounding column and the item's own page is its
        // last entry, below title and subtitle. For the others page() is the item's page itself,
        // so the class is compared directly.
        QWidget* shown = page;
        if (inColumn) {
            auto* column = qobject_cast<QVBoxLayout*>(page->layout());
            QVERIFY(column);
            QCOMPARE(column->contentsMargins(), QMargins(16, 16, 16, 16));
            QCOMPARE(column->spacing(), 16);
            shown = column->itemAt(column->count() - 1)->widget();
            QVERIFY(shown);
        }
        QCOMPARE(QString::fromLatin1(shown->metaObject()->className()), pageClass);
        // The page spans the pane's content, inside the pane's own margin.
        QCOMPARE(page->parentWidget()->width() - page->width(), 24);
    }

    // The hotkeys pane opened over a settings file that holds hotkeys shows them; what is changed on it is
    // written at once, and a new store over the same file (Talvo started again) reads back the same list.
    void hotkeysPaneStoresWhatIsChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << QStringLiteral("nothing");
        QTest::newRow("switched off") << QStringLiteral("switch");
        QTest::newRow("deleted") << QStringLiteral("delete");
        QTest::newRow("recorded") << QStringLiteral("record");
        QTest::newRow("added and recorded") << QStringLiteral("add");
        QTest::newRow("added and abandoned") << QStringLiteral("abandon");
        QTest::newRow("reset to defaults") << QStringLiteral("reset");
    }

    void hotkeysPaneStoresWhatIsChanged()
    {
        QFETCH(QString, change);
        const QString file = TestServices::scratchDir(QStringLiteral("settingspages-hotkeys-") +
                                                      QString::fromLatin1(QTest::currentDataTag())) +
                             QStringLiteral("/defaults.conf");
        // The first combination consists of modifiers alone and has no key; the second has a key
        // and one modifier. Both kinds have to survive being stored and read back.
        const KeyCombo controlShift{KeyCodes::none, KeyFlags::control | KeyFlags::shift, {}};
        const KeyCombo superK{40, KeyFlags::command, {}};
        QList<HotkeyConfiguration> written;
        {
            // An earlier run left a second dictation hotkey, switched off.
            UserDefaults stored(file);
            // A manager over an empty store begins with two entries, so the new one is the third,
            // at index 2. Recording fills in the entry just created, and the toggle then turns it
            // off. The block ends both objects, so what the next manager reads must come from the
            // file.
            HotkeyManager earlier(stored);
            earlier.createNewHotkey();
            earlier.recordFinalCombo(controlShift);
            earlier.toggleEnabled(earlier.hotkeyConfigurations()[2]);
            written = earlier.hotkeyConfigurations();
            QCOMPARE(written.size(), 3);
            QVERIFY(!written[2].isEnabled);
        }

        // Declared outside the block because the list is compared after the pane, the manager and
        // the store that produced it are gone.
        QList<HotkeyConfiguration> expected;
        {
            UserDefaults stored(file);
            HotkeyManager manager(stored);
            QCOMPARE(manager.hotkeyConfigurations(), written);
            SettingsDetailView pane(SettingsItem::hotkeys(), services(manager));
            pane.resize(900, 700);
            showWidget(&pane);
            auto* page = pane.findChild<HotKeysView*>();
            QVERIFY(page);
            QCOMPARE(page->rows().size(), 3);
            QCOMPARE(page->rows()[2]->shownKeyCaps(), (QStringList{"Control", "Shift"}));
            QVERIFY(!page->rows()[2]->enabledSwitch()->isChecked());

            if (change == u"switch") {
                // Control+Alt, the only one on, cannot go off first.
                QTest::mouseClick(page->rows()[1]->enabledSwitch(), Qt::LeftButton);
                // The entries at index 1 and 2 go from on/off, where the first click is refused,
                // to on/on and then off/on. At each step at least one hotkey stays enabled, which
                // is the rule being checked.
                QTest::mouseClick(page->rows()[2]->enabledSwitch(), Qt::LeftButton);
                QTest::mouseClick(page->rows()[1]->enabledSwitch(), Qt::LeftButton);
                QVERIFY(!manager.hotkeyConfigurations()[1].isEnabled);
                QVERIFY(manager.hotkeyConfigurations()[2].isEnabled);
            } else if (change == u"delete") {
                QTest::mouseClick(page->rows()[2]->deleteButton(), Qt::LeftButton);
            } else if (change == u"record") {
                // The button only starts the recording; the combination is then given straight to
                // the manager, as if it had been typed, and lands in the row whose button was
                // clicked.
                QTest::mouseClick(page->rows()[1]->recordButton(), Qt::LeftButton);
                manager.recordFinalCombo(superK);
            } else if (change == u"add" || change == u"abandon") {
                // Adding creates an entry and starts recording at once. A finished recording keeps
                // it, while stopLearning takes the unfinished entry away again, so that "abandon"
                // must end with the list it began with.
                QTest::mouseClick(page->addButton(), Qt::LeftButton);
                if (change == u"add")
                    manager.recordFinalCombo(superK);
                else
                    manager.stopLearning();
            } else if (change == u"reset") {
                QTest::mouseClick(page->resetButton(), Qt::LeftButton);
            }
            // Each of the changes has to end any recording it began, or the list taken next could
            // hold a half-made entry.
            QVERIFY(!manager.isRecordingHotkey());
            expected = manager.hotkeyConfigurations();
        }
        // Without this check, a click that did nothing would pass the comparison after the
        // restart, since an unchanged list also reads back the same.
        if (change == u"nothing" || change == u"abandon")
            QCOMPARE(expected, written);
        else
            QVERIFY(expected != written);

        // No save was asked for: the second store is opened on the same file after the first has
        // gone, so it can only show what the pane's changes had already written.
        UserDefaults stored(file);
        HotkeyManager restarted(stored);
        QCOMPARE(restarted.hotkeyConfigurations(), expected);
        SettingsDetailView pane(SettingsItem::hotkeys(), services(restarted));
        auto* page = pane.findChild<HotKeysView*>();
        QVERIFY(page);
        QCOMPARE(page->rows().size(), expected.size());
        for (int i = 0; i < expected.size(); ++i) {
            // The row must show the same caps the formatting function gives for the stored
            // combination, which ties what is displayed to the data and not to a fixed text.
            QCOMPARE(page->rows()[i]->shownKeyCaps(), HotkeyConfigRow::displayKeys(expected[i].keyCombo));
            QCOMPARE(page->rows()[i]->enabledSwitch()->isChecked(), expected[i].isEnabled);
        }
    }

    void overviewShowsTheAccountAndSpeed()
    {
        SettingsOverview overview(*auth, *speed, f->center);
        showWidget(&overview);
        QCOMPARE(overview.shownName(), QStringLiteral("User"));
        QCOMPARE(overview.shownEmail(), QStringLiteral("Not available"));
        // Nothing dictated yet: no figures, a word on how to get them.
        QCOMPARE(overview.speedValue(), QStringLiteral("–"));
        QCOMPARE(overview.multiplierValue(), QStringLiteral("–"));
        QCOMPARE(overview.speedRemark(),
                 QStringLiteral("Dictate a few sentences to see your speaking speed."));
        // Sign Out with nobody signed in says so once more and changes nothing else.
        const int signedOutBefore = f->loggedOut;
        QTest::mouseClick(overview.signOutButton(), Qt::LeftButton);
        // With nobody signed in only a rise is required. The later sign-out with a user demands
        // exactly two notices.
        QVERIFY(f->loggedOut > signedOutBefore);
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(overview.shownName(), QStringLiteral("User"));

        signIn();
        // Authentication is complete before the profile request has been answered, so the user has
        // to be awaited separately or the name would be compared too early.
        QTRY_VERIFY(auth->currentUser().has_value());
        QCOMPARE(overview.shownEmail(), auth->currentUser()->email);
        QCOMPARE(overview.shownName(), auth->currentUser()->username);

        // Two dictated phrases reach the cards.
        speed->recordSession({.durationSeconds = 8.0, .wordCount = 20});
        // The recorded session reaches the average only when the scheduler runs. 20 words in 8 s
        // are 150 wpm, and 150 / 55 = 2.73 is shown as "2.7x".
        f->scheduler.runDue();
        QCOMPARE(overview.speedValue(), QStringLiteral("150 WPM"));
        QCOMPARE(overview.multiplierValue(), QStringLiteral("2.7x"));
        QCOMPARE(overview.speedRemark(), QStringLiteral("Keep up the great pace! 🚀"));
        QCOMPARE(overview.multiplierRemark(), QStringLiteral("vs. typing at 55 WPM ⚡️"));

        const int before = f->loggedOut;
        QTest::mouseClick(overview.signOutButton(), Qt::LeftButton);
        QVERIFY(!auth->isAuthenticated());
        QCOMPARE(f->loggedOut - before, 2);
        QCOMPARE(overview.shownName(), QStringLiteral("User"));
    }

    // The remark beside the speed praises only a speed that reaches typing's, as the card beside it shows it.
    void theSpeedRemarkPraisesOnlyAPaceThatBeatsTyping_data()
    {
        QTest::addColumn<int>("words");
        QTest::addColumn<QString>("multiplier");
        QTest::addColumn<QString>("remark");
        const QString praise = QStringLiteral("Keep up the great pace! 🚀");
        const QString neutral = QStringLiteral("Your speaking speed while dictating.");
        // The sessions last one minute, so the words are the wpm: 44 / 55 = 0.8. For 51 the ratio
        // is 0.927, shown as 0.9; for 53 it is 0.964, shown as 1.0. The remark goes by the rounded
        // figure, so 53 earns the praise although it is below 55, and the two cards never
        // contradict each other.
        QTest::newRow("slower than typing") << 44 << QStringLiteral("0.8x") << neutral;
        QTest::newRow("just below, shown as below") << 51 << QStringLiteral("0.9x") << neutral;
        QTest::newRow("just below, shown as typing's") << 53 << QStringLiteral("1.0x") << praise;
        QTest::newRow("as fast as typing") << 55 << QStringLiteral("1.0x") << praise;
        QTest::newRow("faster") << 150 << QStringLiteral("2.7x") << praise;
    }
    void theSpeedRemarkPraisesOnlyAPaceThatBeatsTyping()
    {
        QFETCH(int, words);
        QFETCH(QString, multiplier);
        QFETCH(QString, remark);
        SettingsOverview overview(*auth, *speed, f->center);
        showWidget(&overview);
        speed->recordSession({.durationSeconds = 60.0, .wordCount = words});
        f->scheduler.runDue();
        QCOMPARE(overview.multiplierValue(), multiplier);
        QCOMPARE(overview.speedRemark(), remark);
    }

    // A name goes on to a second line on a narrow pane and is shortened there, whole in its tooltip: a word
    // longer than the pane never makes the page wider than the pane. A short name stays whole on one line.
    void aLongNameNeverWidensTheOverview_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shortened");
        QTest::newRow("short") << QStringLiteral("Ada Lovelace") << false;
        QTest::newRow("one long word")
            << QStringLiteral("Maximilian Wolfeschlegelsteinhausenbergerdorff") << true;
        QTest::newRow("many words") << QStringLiteral(
                                           "Ana Maria de la Concepción Rodríguez y Fernández de Castro")
                                    << true;
    }

    void aLongNameNeverWidensTheOverview()
    {
        QFETCH(QString, name);
        QFETCH(bool, shortened);
        // The service's usual profile is kept and only the name replaced, so the rest of the
        // answer stays valid. It has to be set before signIn, which is what sets off the profile
        // request.
        QJsonObject profile = QJsonDocument::fromJson(FakeAccountService::profileJson(42)).object();
        profile.insert(QStringLiteral("username"), name);
        f->service.setProfile(QJsonDocument(profile).toJson(QJsonDocument::Compact));
        SettingsOverview overview(*auth, *speed, f->center);
        overview.resize(400, 700);
        showWidget(&overview);
        signIn();
        QTRY_COMPARE(overview.shownName(), name);
        QVERIFY2(overview.minimumSizeHint().width() <= 400,
                 qPrintable(QString::number(overview.minimumSizeHint().width())));
        // The name arrived while the window was already shown, and a layout may have enlarged it
        // since. The width is set again and the pending layout requests are delivered at once, so
        // that the geometry below belongs to a pane 400 wide.
        overview.resize(400, 700);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QLabel* shown = nullptr;
        for (const QLabel* label : overview.findChildren<QLabel*>()) {
            // The name label is recognised by its 32-point font, which the test of the text sizes
            // also expects. A change of that size must be made in both places.
            if (label->font().pointSizeF() == 32)
                shown = label;
        }
        QVERIFY(shown);
        QVERIFY(shown->text().count(u'\n') <= 1);
        // right() is the last pixel inside the rectangle, x + width - 1, so it has to be strictly
        // less than the pane's width.
        QVERIFY2(shown->geometry().right() < overview.width(), qPrintable(shown->text()));
        // The label lying within the pane is not enough, because text can be cut off inside its
        // own label. Each line is therefore measured against the room the label has for it.
        for (const QString& line : shown->text().split(u'\n'))
            QVERIFY2(shown->fontMetrics().horizontalAdvance(line) <= shown->contentsRect().width(),
                     qPrintable(line));
        QCOMPARE(shown->text().endsWith(QStringLiteral("…")), shortened);
        // The tooltip carries the full name only when something was left out; a name shown whole
        // needs none.
        QCOMPARE(shown->toolTip().contains(name), shortened);
        if (!shortened) // whole, on one line or broken at its space
            QCOMPARE(QString(shown->text()).replace(u'\n', u' '), name);
    }

    // The greeting in the title size and weight of ordinary text, the name at 32 points and the figures at
    // 36, bold; the remarks under the figures in the caption size.
    void overviewTextsHaveTheirSizes()
    {
        SettingsOverview overview(*auth, *speed, f->center);
        showWidget(&overview);
        speed->recordSession({.durationSeconds = 8.0, .wordCount = 20});
        f->scheduler.runDue();
        QHash<QString, QFont> fonts;
        for (const QLabel* label : overview.findChildren<QLabel*>()) {
            // Labels are filed under their text and also under their accessible name, since a
            // figure's text changes with the data. A later label replaces an earlier one with the
            // same key, so "Talvo Speed" leads to the figure as long as that comes after its
            // title.
            fonts.insert(label->text(), label->font());
            if (!label->accessibleName().isEmpty())
                fonts.insert(label->accessibleName(), label->font());
        }
        // A failed check returns from the lambda only, so the remaining calls still run and one
        // run can report several wrong sizes.
        const auto check = [&fonts](const QString& text, qreal points, bool bold) {
            QVERIFY2(fonts.contains(text), qPrintable(text));
            QCOMPARE(fonts.value(text).pointSizeF(), points);
            QCOMPARE(fonts.value(text).bold(), bold);
        };
        check(QStringLiteral("Welcome back,"),
              SettingsStyle::font(SettingsStyle::TextStyle::title).pointSizeF(), false);
        check(QStringLiteral("User"), 32, true);
        check(QStringLiteral("Talvo Speed"), 36, true); // the figure under that title
        check(QStringLiteral("Speed Increase"), 36, true);
        check(QStringLiteral("Keep up the great pace! 🚀"),
              SettingsStyle::font(SettingsStyle::TextStyle::caption).pointSizeF(), false);
    }

    void figuresAreFormattedAsShown_data()
    {
        QTest::addColumn<double>("wpm");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<QString>("multiplier");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 WPM") << QStringLiteral("1.0x");
        // The speed drops its fraction, 152.9 becoming 152, while the multiplier is rounded: 152.9
        // / 55 = 2.78 is shown as 2.8.
        QTest::newRow("truncated") << 152.9 << QStringLiteral("152 WPM") << QStringLiteral("2.8x");
    }

    void figuresAreFormattedAsShown()
    {
        QFETCH(double, wpm);
        QFETCH(QString, speedText);
        QFETCH(QString, multiplier);
        QCOMPARE(SettingsOverview::speedText(wpm), speedText);
        // A speed of zero means that nothing was measured, for which the multiplier is 1 and not
        // 0, as in a manager without sessions.
        QCOMPARE(SettingsOverview::multiplierText(wpm > 0 ? wpm / 55.0 : 1.0), multiplier);
    }

    void generalPageFollowsTheSignIn()
    {
        SettingsView page(*auth, *f->defaults, f->center,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"),
                                                      root + QStringLiteral("/autostart")));
        showWidget(&page);
        QVERIFY(page.isShowingSignedOutMessage());
        signIn();
        // The page changes over as soon as authentication succeeds, without waiting for the
        // profile; the email row is checked only after the user has arrived.
        QVERIFY(!page.isShowingSignedOutMessage());
        QTRY_VERIFY(auth->currentUser().has_value());
        QCOMPARE(page.emailRow()->value(), auth->currentUser()->email);
        QCOMPARE(SettingsView::versionText(QStringLiteral("2.1"), QStringLiteral("37")),
                 QStringLiteral("2.1 (37)"));
        // Missing parts fall back to "Unknown" and "0", so the text keeps its form. The check on
        // the real row below uses that "(0)" to notice a build without a number.
        QCOMPARE(SettingsView::versionText({}, {}), QStringLiteral("Unknown (0)"));
        // The About row names this build, which is never a fixed "0".
        const QString about = page.versionRow()->value();
        QVERIFY2(!about.endsWith(QStringLiteral("(0)")) && about.endsWith(u')'), qPrintable(about));
        QVERIFY(about.endsWith(QStringLiteral("(") + SettingsView::buildNumber() + u')'));

        // Launch At Login writes the preference and the autostart entry.
        QTest::mouseClick(page.launchAtLoginRow()->toggle(), Qt::LeftButton);
        // The preference and the file on disk are checked separately because they could part ways,
        // leaving a switch that shows on while the next login starts nothing, or the reverse.
        QVERIFY(f->defaults->get(DefaultsKeys::launchAtLogin));
        QVERIFY(QFile::exists(root + QStringLiteral("/autostart/com.talvo.app.desktop")));
        // Switched off again on this page: the preference goes off and the entry goes, so the next login
        // starts nothing.
        QTest::mouseClick(page.launchAtLoginRow()->toggle(), Qt::LeftButton);
        QVERIFY(!f->defaults->get(DefaultsKeys::launchAtLogin));
        QVERIFY(!page.launchAtLoginRow()->isOn());
        QVERIFY(!QFile::exists(root + QStringLiteral("/autostart/com.talvo.app.desktop")));

        const int before = f->loggedOut;
        QTest::mouseClick(page.logOutButton(), Qt::LeftButton);
        QCOMPARE(f->loggedOut - before, 2);
        QVERIFY(page.isShowingSignedOutMessage());
        // Logging out swaps the content for the signed-out message but must not close the page
        // itself.
        QVERIFY(page.isVisible());
    }

    void generalPageHeaderLiesOnTheHeadsUpMaterial_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // The title bar is the heads-up material veiled by the window colour at 70 %, and its title reads clearly
    // on it in either scheme.
    void generalPageHeaderLiesOnTheHeadsUpMaterial()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application. The guard puts it back even when a check
        // ends the test early, so a dark palette cannot leak into the tests that follow.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(Screenshots::schemePalette(dark));
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        signIn();
        SettingsView page(*auth, *f->defaults, f->center,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"),
                                                      root + QStringLiteral("/autostart")));
        showWidget(&page);
        auto* bar = page.findChild<VisualEffectView*>();
        QVERIFY(bar);
        QCOMPARE(bar->material(), VisualEffectView::Material::hudWindow);
        QCOMPARE(bar->blendingMode(), VisualEffectView::BlendingMode::behindWindow);

        // Lays a translucent colour over an opaque one, channel by channel: from 100 towards 200
        // at an alpha of 0.7 gives 100 + 100 * 0.7 = 170.
        const auto over = [](const QColor& below, const QColor& above) {
            const auto mix = [&](int from, int to) {
                return qRound(from + (to - from) * above.alphaF());
            };
            return QColor(mix(below.red(), above.red()), mix(below.green(), above.green()),
                          mix(below.blue(), above.blue()));
        };
        const QPalette palette = page.palette();
        const QColor window = Theme::windowBackground(palette);
        // Two layers are computed in the order they are painted: the material over the window
        // colour, then the window colour at 70 % over that. The other way round the result would
        // differ.
        const QColor expected =
            over(over(window, VisualEffectView::fillColor(bar->material(), bar->blendingMode(), palette)),
                 Theme::withAlpha(window, 0.7));
        const QImage shot = page.grab().toImage();
        // The sample is taken near the right end at half height, away from the bar's edges. Widget
        // coordinates are used as image coordinates, which agree at a device pixel ratio of 1.
        const QColor drawn = shot.pixelColor(bar->mapTo(&page, QPoint(bar->width() - 8, bar->height() / 2)));
        // Rounding at each layer can shift a channel slightly, so a difference of up to 2 is
        // allowed.
        QVERIFY2(std::abs(drawn.red() - expected.red()) <= 2 &&
                     std::abs(drawn.green() - expected.green()) <= 2 &&
                     std::abs(drawn.blue() - expected.blue()) <= 2,
                 qPrintable(drawn.name() + QStringLiteral(" drawn, ") + expected.name() +
                            QStringLiteral(" expected")));

        auto* title = bar->findChild<QLabel*>();
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Settings"));
        // Smoothed letters are mostly blends of text and background. The pixel with the highest
        // contrast comes nearest to the real text colour, so the largest value found stands for
        // the title.
        double strongest = 0;
        const QRect area(title->mapTo(&page, QPoint(0, 0)), title->size());
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                strongest = std::max(strongest, ReadablePlaceholders::contrast(shot.pixelColor(x, y), drawn));
        }
        QVERIFY2(strongest >= 7, qPrintable(QString::number(strongest)));
        QVERIFY(Screenshots::save(&page, QStringLiteral("settings"),
                                  QStringLiteral("general-page-") + (dark ? u"dark" : u"light")));
    }

    void refusedLaunchAtLoginSwitchesBackWithOneAlert()
    {
        // A file where the autostart folder should be: the entry cannot be written.
        QFile blocker(root + QStringLiteral("/blocked"));
        // Opening for writing creates an empty regular file. Its path is then given to the login
        // item as a folder, and no entry can be created beneath a file.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsView page(*auth, *f->defaults, f->center,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), blocker.fileName()));
        signIn();
        showWidget(&page);
        QTest::mouseClick(page.launchAtLoginRow()->toggle(), Qt::LeftButton);
        QVERIFY(!f->defaults->get(DefaultsKeys::launchAtLogin));
        QVERIFY(!page.launchAtLoginRow()->isOn());
        const auto alerts = page.findChildren<QMessageBox*>(QStringLiteral("launchAtLoginAlert"));
        // Putting the switch back after the refusal is itself a change of the switch. If that were
        // handled like a click, a second attempt would add a second alert.
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(alerts[0]->text(), QStringLiteral("Unable to Change Launch Settings"));
    }

    // Launch at Login is on the general page and on App Settings; a flip on one registers once, so a refusal
    // shows one alert and the other page neither registers nor unregisters.
    void launchAtLoginRegistersOnlyFromTheSwitchThatMoved()
    {
        QFile blocker(root + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // This page gets a folder that cannot be written and the other page one that can, so it is
        // possible to tell afterwards which of them acted.
        SettingsView general(
            *auth, *f->defaults, f->center,
            std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), blocker.fileName()));
        const QString otherFolder = root + QStringLiteral("/autostart");
        LoginItem entry(QStringLiteral("/usr/bin/talvo"), otherFolder);
        // The entry exists before the click, so an unregistration by the App Settings page would
        // be seen as a missing entry, and not only as a line in the log.
        QVERIFY(entry.registerItem().has_value());
        PermissionManager permissions(std::make_unique<FakePermissionProvider>());
        AppSetupView app(permissions, nullptr,
                         std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), otherFolder));
        signIn();
        showWidget(&general);
        CountingAlerts appAlerts;
        // The shared alerts are replaced only around the click. They point to a local object, so
        // they must be cleared before the test returns.
        Alerts::setShared(&appAlerts);
        LogCapture log;
        QTest::mouseClick(general.launchAtLoginRow()->toggle(), Qt::LeftButton);
        // Gives a reaction of the other page that was put off to a later turn the chance to run
        // before its absence is checked.
        f->scheduler.advance(1);
        Alerts::setShared(nullptr);
        QCOMPARE(appAlerts.shown, QStringList{});
        QVERIFY(!f->defaults->get(DefaultsKeys::launchAtLogin));
        QVERIFY(!app.launchAtLoginRow()->isOn());
        QVERIFY(entry.isRegistered());
        // The sum counts both directions, so it is zero only if neither a registration nor an
        // unregistration was logged.
        QCOMPARE(log.count(QStringLiteral("Launch at Login enabled")) +
                     log.count(QStringLiteral("Launch at Login disabled")),
                 0);
        QCOMPARE(general.findChildren<QMessageBox*>(QStringLiteral("launchAtLoginAlert")).size(), 1);
    }

    // Opening the card shows the stored language and announces nothing: no one changed it.
    void openingTheSpeechCardPostsNothing_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << QString() << QStringLiteral("English");
        QTest::newRow("German stored") << QStringLiteral("de") << QStringLiteral("German");
    }

    void openingTheSpeechCardPostsNothing()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        if (!stored.isEmpty())
            f->defaults->set(DefaultsKeys::selectedLanguage, stored);
        // The observer is in place before the card is built, so a notice sent during construction,
        // showing or destruction is counted too. The inner block ends the card before the count is
        // read.
        int posted = 0;
        f->center.observe(QStringLiteral("SelectedLanguageChanged"), this,
                          [&posted](const Notification&) { ++posted; });
        {
            WhisperModelSelectionView card(*whisper, *f->defaults, f->center, {});
            card.resize(700, 600);
            showWidget(&card);
            QCoreApplication::processEvents();
            QCOMPARE(card.languagePicker()->currentText(), shown);
        }
        // The observer holds a reference to a local counter and must be gone before that counter
        // is.
        f->center.removeObservers(this);
        QCOMPARE(posted, 0);
    }

    void speechCardSwitchesLanguage()
    {
        WhisperModelSelectionView card(*whisper, *f->defaults, f->center, {});
        // As wide as the settings pane of a window at its first size, and tall enough for the card there: a
        // window on its own does not grow with the wrapped texts in it.
        card.resize(700, 600);
        showWidget(&card);
        // Nothing stored: the recogniser uses English, and so does the picker.
        QCOMPARE(card.languagePicker()->currentText(), QStringLiteral("English"));
        QVERIFY(!card.languagePicker()->accessibleName().isEmpty());
        QStringList posted;
        f->center.observe(QStringLiteral("SelectedLanguageChanged"), this, [&](const Notification& n) {
            posted << n.userInfo.value(QStringLiteral("language")).toString();
        });
        const int german = WhisperModelSelectionView::languageIndex(QStringLiteral("de"));
        // QComboBox does not emit activated when its index is set from code, only when a person
        // picks an entry. The test therefore emits it by hand to act as that pick.
        card.languagePicker()->setCurrentIndex(german);
        Q_EMIT card.languagePicker()->activated(german);
        QCOMPARE(f->defaults->get(DefaultsKeys::selectedLanguage), QStringLiteral("de"));
        QCOMPARE(posted, QStringList{"de"});
        Q_EMIT card.languagePicker()->activated(german); // the same entry again posts nothing
        QCOMPARE(posted.size(), 1);
        // A change made elsewhere shows and is announced.
        f->defaults->set(DefaultsKeys::selectedLanguage, QStringLiteral("auto"));
        // There is no wait between storing the value and this check: the picker has to follow the
        // store within the same call.
        QCOMPARE(card.languagePicker()->currentText(), QStringLiteral("Auto"));
        QCOMPARE(posted, (QStringList{"de", "auto"}));
        f->center.removeObservers(this);
    }

    void speechCardDownloadsAndRemovesTheModel()
    {
        // A local server delivers the model as two blocks of 4096 bytes, so the download runs in
        // full without the network.
        HttpFake repository;
        QVERIFY(repository.start());
        repository.route("GET", QStringLiteral("/resolve/main/ggml-small.bin"),
                         HttpFake::Response::chunked({QByteArray(4096, 'a'), QByteArray(4096, 'b')}, 50));
        // The stored address is only the folder; the manager appends the model's file name, which
        // together gives the path of the route above.
        f->defaults->set(DefaultsKeys::modelRepositoryURL,
                         repository.url(QStringLiteral("/resolve/main/")).toString());
        WhisperModelSelectionView card(*whisper, *f->defaults, f->center, {});
        // As wide as the settings pane of a window at its first size, and tall enough for the card there: a
        // window on its own does not grow with the wrapped texts in it.
        card.resize(700, 600);
        showWidget(&card);
        // The card starts with noModel until the search for models has finished, so the test first
        // waits for that state to pass and then checks which one follows.
        QTRY_VERIFY(card.modelState() != WhisperModelSelectionView::ModelState::noModel);
        QCOMPARE(card.modelState(), WhisperModelSelectionView::ModelState::notDownloaded);
        QVERIFY(card.downloadButton()->isVisible());

        QVERIFY(card.downloadButton()->text().contains(QStringLiteral("about 465 MB")));
        QTest::mouseClick(card.downloadButton(), Qt::LeftButton);
        // The state changes within the click itself. No event has been handled since, so the label
        // below is read before any data can have arrived and must say 0.
        QCOMPARE(card.modelState(), WhisperModelSelectionView::ModelState::downloading);
        QVERIFY(card.percentLabel()->isVisible());
        // A small spinner turns beside "Downloading Model...".
        QVERIFY(card.downloadSpinner()->isVisible());
        QVERIFY(card.downloadSpinner()->isSpinning());
        QCOMPARE(card.downloadSpinner()->size(), QSize(16, 16));
        // The server announces no length: the card says what has arrived against the model's known size,
        // never a "0%" that does not move.
        QCOMPARE(card.percentLabel()->text(), QStringLiteral("0 of about 465 MB"));
        QTRY_COMPARE_WITH_TIMEOUT(card.modelState(), WhisperModelSelectionView::ModelState::ready, 10000);
        QVERIFY(QFile::exists(speechModelPath()));
        QVERIFY(card.removeButton()->isVisible());

        // Removing asks first, Cancel being the answer that keeps the model.
        AnsweringAlerts alerts;
        Alerts::setShared(&alerts);
        // The guard is declared after the alerts and so runs before they are destroyed, also when
        // a check ends the test early; the shared pointer never outlives its object.
        const auto uninstall = qScopeGuard([] { Alerts::setShared(nullptr); });
        QTest::mouseClick(card.removeButton(), Qt::LeftButton);
        QCOMPARE(alerts.asked, QStringList{QStringLiteral("Remove the speech model?")});
        QCOMPARE(alerts.details.size(), 1);
        QCOMPARE(alerts.details.first().simplified(),
                 QStringLiteral("Dictation stops until it is downloaded again (465 MB)."));
        QCOMPARE(alerts.buttons, QStringList{QStringLiteral("Remove")});
        // Pending events are handled first, so that a removal wrongly put off to the event loop
        // would show before the model is checked.
        QCoreApplication::processEvents();
        QCOMPARE(card.modelState(), WhisperModelSelectionView::ModelState::ready);
        QVERIFY(QFile::exists(speechModelPath()));

        alerts.answer = true;
        QTest::mouseClick(card.removeButton(), Qt::LeftButton);
        QTRY_COMPARE(card.modelState(), WhisperModelSelectionView::ModelState::notDownloaded);
        QVERIFY(!QFile::exists(speechModelPath()));
    }

    // The manager's error takes two lines at most under the model row, however narrow the card: a longer
    // one ends in "…" and is whole in its tooltip.
    void speechCardSaysAnErrorOnTwoLinesAtMost()
    {
        // An address without HTTPS is refused by the manager, which gives a long error message at
        // once and with no request to a server.
        f->defaults->set(DefaultsKeys::modelRepositoryURL, QStringLiteral("http://example.org/models/"));
        WhisperModelSelectionView card(*whisper, *f->defaults, f->center, {});
        card.resize(320, 900);
        showWidget(&card);
        QTRY_VERIFY(card.modelState() != WhisperModelSelectionView::ModelState::noModel);
        card.downloadButton()->click();
        const QString error = whisper->errorMessage();
        QVERIFY(error.contains(QStringLiteral("HTTPS")));
        QLabel* label = card.errorLabel();
        QTRY_VERIFY(label->isVisible());
        // A column narrower than the message's two lines.
        label->setFixedWidth(label->fontMetrics().horizontalAdvance(error) / 3);
        // The narrower width only posts a layout request. It is delivered here, because the
        // label's height and its shortened text are not up to date until then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        QVERIFY2(label->height() <= 2 * label->fontMetrics().lineSpacing() + 2,
                 qPrintable(QString::number(label->height())));
        // One line break means exactly two lines: the message was wrapped and then cut, not
        // squeezed onto a single line.
        QCOMPARE(label->text().count(u'\n'), 1);
        QVERIFY(label->text().endsWith(QStringLiteral("…")));
        QCOMPARE(label->toolTip(), error);
    }

    // "Model Ready" is said only when dictation can use the model: a file that is a speech model, and a
    // recogniser to run it.
    void speechCardSaysReadyOnlyWhenTheModelCanBeUsed_data()
    {
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<Theme::Named>("colour");
        QTest::addColumn<bool>("dark");
        const QString notReady =
            QStringLiteral("Not Ready: ") + SpeechReadiness::text(SpeechReadiness::Problem::notASpeechModel);
        // Each case is run in both schemes, which makes four rows, since the colour has to be
        // recognisable on a light and on a dark card.
        for (const bool dark : {false, true}) {
            const char* scheme = dark ? "dark" : "light";
            // The length is passed explicitly because the bytes contain zeros, at the first of
            // which a QByteArray made from a plain C string would end.
            QTest::addRow("a speech model, %s", scheme)
                << QByteArray("lmgg\x01\x00\x00\x00", 8) << "Model Ready" << Theme::Named::Green << dark;
            QTest::addRow("a placeholder file, %s", scheme)
                << QByteArray("model") << notReady << Theme::Named::Orange << dark;
        }
    }

    void speechCardSaysReadyOnlyWhenTheModelCanBeUsed()
    {
        QFETCH(QByteArray, model);
        QFETCH(QString, shown);
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(Screenshots::schemePalette(dark));
        const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
        QVERIFY(QDir().mkpath(QFileInfo(speechModelPath()).absolutePath()));
        QFile file(speechModelPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(model);
        file.close();
        QFile recognizer(root + QStringLiteral("/recognizer"));
        QVERIFY(recognizer.open(QIODevice::WriteOnly));
        recognizer.write("#!/bin/sh\nexit 0\n");
        recognizer.close();
        // A newly written file is not executable, so the permission is added for the script to
        // count as a program that can be run.
        recognizer.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        f->defaults->set(DefaultsKeys::recognizerPath, recognizer.fileName());
        // The manager was made in init, before the model file was written, and has to look at the
        // directory again to find it.
        whisper->refreshAvailableModels();
        WhisperModelSelectionView card(*whisper, *f->defaults, f->center, {});
        // As wide as the settings pane of a window at its first size, and tall enough for the card there: a
        // window on its own does not grow with the wrapped texts in it.
        card.resize(700, 600);
        showWidget(&card);
        // Both rows reach this state, even the one with a five-byte placeholder: the state says
        // that a file is there, while readinessText judges whether dictation can use it.
        QCOMPARE(card.modelState(), WhisperModelSelectionView::ModelState::ready);
        QCOMPARE(card.readinessText(), shown);
        // Drawn in the colour of its state: a problem is never shown in green.
        QFETCH(Theme::Named, colour);
        QVERIFY2(DrawnColour::hasHueOf(card.readyLabel(), Theme::named(colour, card.palette())),
                 qPrintable(DrawnColour::strongest(card.readyLabel()).name()));
        QVERIFY(Screenshots::save(&card, QStringLiteral("settings"),
                                  QStringLiteral("speech-card-") +
                                      QString::fromLatin1(QTest::currentDataTag())
                                          .replace(QStringLiteral(", "), QStringLiteral("-"))
                                          .replace(u' ', u'-')));
        // Runs only when screenshots are wanted, and uses the real message box in place of
        // recorded alerts.
        if (Screenshots::wanted() && card.removeButton()->isVisible()) {
            // The question Remove asks, as the message box shows it; Cancel keeps the model.
            bool saved = false;
            QTimer watch;
            // The box is modal, so the click below does not return until it is closed. The timer
            // fires inside the box's own event loop, finds it, saves its picture and cancels it.
            // It is stopped first so that a later tick cannot handle the same box again.
            connect(&watch, &QTimer::timeout, &card, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                watch.stop();
                saved = Screenshots::save(box, QStringLiteral("settings"),
                                          QStringLiteral("speech-remove-question-") +
                                              (dark ? QStringLiteral("dark") : QStringLiteral("light")));
                box->button(QMessageBox::Cancel)->click();
            });
            watch.start(20);
            QTest::mouseClick(card.removeButton(), Qt::LeftButton);
            // Reached only after the box has closed. If saving failed or no box was seen, the flag
            // is still false.
            QVERIFY(saved);
            QVERIFY(QFile::exists(speechModelPath()));
        }
    }

    void readinessNamesWhatIsMissing_data()
    {
        QTest::addColumn<bool>("modelFile");
        QTest::addColumn<QByteArray>("model");
        QTest::addColumn<bool>("recognizer");
        QTest::addColumn<int>("problem");
        const QByteArray magic("lmgg\x01\x00\x00\x00", 8);
        QTest::newRow("ready") << true << magic << true << int(SpeechReadiness::Problem::none);
        QTest::newRow("no model file") << false << magic << true << int(SpeechReadiness::Problem::noModel);
        QTest::newRow("an empty file")
            << true << QByteArray() << true << int(SpeechReadiness::Problem::notASpeechModel);
        QTest::newRow("no recogniser")
            << true << magic << false << int(SpeechReadiness::Problem::noRecognizer);
    }

    void readinessNamesWhatIsMissing()
    {
        QFETCH(bool, modelFile);
        QFETCH(QByteArray, model);
        QFETCH(bool, recognizer);
        QFETCH(int, problem);
        const QString path = root + QStringLiteral("/model.bin");
        // The row without a file leaves the path alone, so it relies on the directory holding no
        // model.bin from the row before.
        if (modelFile) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(model);
        }
        const auto found =
            SpeechReadiness::check(path, recognizer ? QStringLiteral("/usr/bin/true") : QString());
        QCOMPARE(int(found), problem);
        // Each problem says what to do, and never names a developer's command.
        QVERIFY(!SpeechReadiness::text(found).isEmpty());
        QVERIFY(!SpeechReadiness::text(found).contains(QStringLiteral("scripts/")));
    }

    void downloadProgressIsSaidInMegabytes_data()
    {
        constexpr qint64 mb = 1024 * 1024;
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        // Megabytes are counted as 1024 * 1024 bytes and the part received is cut down, so 123 MB
        // and 5 bytes read as 123.
        QTest::newRow("part of a known length") << 123 * mb + 5 << 466 * mb << "123 of 466 MB";
        QTest::newRow("nothing yet") << qint64(0) << 466 * mb << "0 of 466 MB";
        // A total of -1 means that the server gave no length. The model's known size then serves
        // as an estimate, up to and including 465 MB; beyond it the estimate is plainly wrong and
        // only the amount received is given.
        QTest::newRow("unknown length") << 5 * mb << qint64(-1) << "5 of about 465 MB";
        QTest::newRow("unknown length, up to the model's size")
            << 465 * mb << qint64(-1) << "465 of about 465 MB";
        QTest::newRow("unknown length, past the model's size") << 500 * mb << qint64(-1) << "500 MB so far";
        // More data than announced is capped at the total, so the text never claims 500 of 466.
        QTest::newRow("more than announced") << 500 * mb << 466 * mb << "466 of 466 MB";
        // The total is 465.01 MB and reads as 465. The amount received, 122.5 MB, stays at 122, so
        // progress is never overstated.
        QTest::newRow("length rounded, progress not")
            << 122 * mb + mb / 2 << 487'601'967LL << "122 of 465 MB";
    }

    void downloadProgressIsSaidInMegabytes()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(WhisperManager::downloadProgressText(received, total), text);
    }

    void languageIndexAcceptsCodesAndNames_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("code") << QStringLiteral("fr") << QStringLiteral("French");
        QTest::newRow("name") << QStringLiteral("english") << QStringLiteral("English");
        QTest::newRow("auto") << QStringLiteral("auto") << QStringLiteral("Auto");
        QTest::newRow("unknown") << QStringLiteral("klingon") << QString();
    }

    void languageIndexAcceptsCodesAndNames()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const int index = WhisperModelSelectionView::languageIndex(stored);
        // An unknown language gives a negative index, which is turned into an empty text here and
        // must never be used to look into the list.
        QCOMPARE(index < 0 ? QString() : WhisperModelSelectionView::supportedLanguages()[index].name, shown);
    }
};

// These tests create widgets, so they need the full application object, unlike the tests of the
// settings model.
QTEST_MAIN(SettingsPagesTest)
#include "tst_settingspages.moc"
