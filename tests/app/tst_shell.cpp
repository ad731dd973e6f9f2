/*
 * Drives feature flags, the autostart entry, the App Settings page, the permission rows and the
 * loading spinner through their calls and clicks, then checks stored values, notifications, files,
 * texts and drawn pixels. The defaults, notification centre, scheduler, alerts and path roots are
 * process-wide, so a test installs its own before it builds the page that uses them and takes them
 * out again at its end. Permission providers made here answer in place of the desktop. Where a
 * manual scheduler is installed, delayed work waits until the test advances it.
 */
#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "dictation/SpeechReadiness.h"
#include "login_item/LoginItem.h"
#include "main_window/InitializationLoadingView.h"
#include "main_window/ModernLoader.h"
#include "main_window/StatusActionRow.h"
#include "main_window/StatusRow.h"
#include "notifications/NotificationCenter.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"
#include "scheduler/ManualScheduler.h"
#include "settings/AppSetupView.h"
#include "settings/FeatureFlags.h"
#include "settings/ToggleRow.h"
#include "ui/Alerts.h"
#include "ui/Theme.h"

#include "DrawnColour.h"
#include "TestServices.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QVariantAnimation>
#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

// Answers every permission question from one flag: status 3 when granted and 2 when not. The
// prompts hand on the same numbers as the status calls, so asking and looking agree. The flag is
// read at each call, which lets a subclass change the answers later.
class FixedPermissions : public PermissionProvider
{
public:
    explicit FixedPermissions(bool granted)
        : granted(granted)
    {}
    int microphoneStatus() override { return granted ? 3 : 2; }
    int speechRecognitionStatus() override { return granted ? 3 : 2; }
    void promptMicrophone(std::function<void(bool)> answer) override { answer(granted); }
    void promptSpeechRecognition(std::function<void(int)> answer) override { answer(granted ? 3 : 2); }
    bool isAccessibilityTrusted() override { return granted; }
    // The callback runs before this returns, with the same value that is returned, so a caller
    // gets its answer while still inside the call.
    bool requestAccessibilityTrust(std::function<void(bool)> settled) override
    {
        settled(granted);
        return granted;
    }
    bool openSettings(PermissionPane) override { return true; }
    bool granted;
};

// Nothing granted; a request for accessibility is answered as the test sets it, a moment later.
class AskedAccessibility : public FixedPermissions
{
public:
    explicit AskedAccessibility(bool grants)
        : FixedPermissions(false)
        , grants(grants)
    {}
    // The flag changes at once, but the callback comes 0.2 s later on the shared scheduler, so a
    // test has to advance the time to see the outcome. The return value is false even when access
    // will be granted; the callback alone brings the real answer. It reads this object, which must
    // therefore still exist by then.
    bool requestAccessibilityTrust(std::function<void(bool)> settled) override
    {
        granted = grants;
        Scheduler::shared().after(0.2, QCoreApplication::instance(), [settled, this] { settled(granted); });
        return false;
    }
    bool openSettings(PermissionPane pane) override
    {
        opened << pane;
        return true;
    }
    // What a request will turn the flag into. It is kept apart from the flag so that the page
    // first sees everything refused.
    bool grants;
    // The settings panes asked for, in order, so a test can tell which were opened and how often.
    QList<PermissionPane> opened;
};

// Keeps the message of each warning instead of opening a dialog, which would hold the test up.
// Comparing the list checks the number and the wording together.
class CountingAlerts : public Alerts
{
public:
    void warning(QWidget*, const QString& message, const QString&) override { shown << message; }
    QStringList shown;
};

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<UserDefaults> m_defaults;
    NotificationCenter m_center;
    // For the pages whose permission rows do not matter to the test.
    std::unique_ptr<PermissionManager> m_permissions;
    QString m_dir;

private Q_SLOTS:
    void init()
    {
        m_dir = TestServices::scratchDir(QStringLiteral("shell"));
        // The defaults file lies in the scratch folder, so the folder comes first. The permission
        // manager is made last, when the shared defaults and the notification centre are in place.
        m_defaults = std::make_unique<UserDefaults>(m_dir + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(m_defaults.get());
        NotificationCenter::setDefaultCenter(&m_center);
        m_permissions = std::make_unique<PermissionManager>(std::make_unique<FixedPermissions>(true));
    }

    void cleanup()
    {
        // Undoes init from the end: the permission manager goes while the defaults and the centre
        // it was made under are still installed.
        m_permissions.reset();
        UserDefaults::setShared(nullptr);
        NotificationCenter::setDefaultCenter(nullptr);
    }

    void featureFlagDefaultsAreWrittenOnlyWhenAbsent()
    {
        // One flag is set before the defaults are registered and the other is left absent, so both
        // cases are covered. Registering twice shows that a second start changes nothing either.
        m_defaults->setValue(QStringLiteral("isNotesEnabled"), true);
        FeatureFlags::registerDefaults();
        FeatureFlags::registerDefaults();
        QVERIFY(m_defaults->contains(QStringLiteral("isChatEnabled")));
        // The fallback given is the opposite of what is expected: were nothing stored, this would
        // read true. The same trick is used wherever a stored false is checked.
        QCOMPARE(m_defaults->boolValue(QStringLiteral("isChatEnabled"), true), false);
        QCOMPARE(m_defaults->boolValue(QStringLiteral("isNotesEnabled")), true);
    }

    void chatSwitchPostsOnlyRealChanges()
    {
        QObject context;
        int posts = 0;
        m_center.observe(QStringLiteral("FeatureFlagsChanged"), &context,
                         [&](const Notification&) { ++posts; });
        // An absent flag counts as off, so switching it off is no change and posts nothing, though
        // the value is still written. After that, on posts once, on again adds nothing, and off
        // brings the count to 2.
        FeatureFlags::setChatEnabled(false);
        QCOMPARE(posts, 0);
        QVERIFY(m_defaults->contains(QStringLiteral("isChatEnabled")));
        FeatureFlags::setChatEnabled(true);
        FeatureFlags::setChatEnabled(true);
        QCOMPARE(posts, 1);
        FeatureFlags::setChatEnabled(false);
        QCOMPARE(posts, 2);
    }

    // Notes are off on a fresh install and can be switched on from App Settings, as chat can.
    void featureSwitchesOnAppSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("title");
        QTest::newRow("chat") << "isChatEnabled"
                              << "Chat Feature";
        QTest::newRow("notes") << "isNotesEnabled"
                               << "Notes Feature";
    }

    void featureSwitchesOnAppSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, title);
        QObject context;
        int posts = 0;
        m_center.observe(QStringLiteral("FeatureFlagsChanged"), &context,
                         [&](const Notification&) { ++posts; });
        // The page is built after the defaults are registered, so its switches start from the
        // stored off values.
        FeatureFlags::registerDefaults();
        AppSetupView page(*m_permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), m_dir));
        ToggleRow* row = nullptr;
        for (ToggleRow* candidate : page.findChildren<ToggleRow*>()) {
            // The row is found by the name its switch gives to assistive technology, so a switch
            // without that name fails the test as well.
            if (candidate->toggle()->accessibleName() == title)
                row = candidate;
        }
        QVERIFY(row);
        QVERIFY(!row->isOn());
        row->toggle()->click();
        QCOMPARE(m_defaults->boolValue(key), true);
        // Exactly one post per click: a handler that ran again when the row was brought up to date
        // would show here as a second one.
        QCOMPARE(posts, 1);
        row->toggle()->click();
        QCOMPARE(m_defaults->boolValue(key, true), false);
        QCOMPARE(posts, 2);
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/talvo"
                               << "\"/usr/bin/talvo\"";
        // A percent sign starts a field code in an Exec line, so a literal one is doubled; the
        // quotes keep the path with its space one argument.
        QTest::newRow("space and percent") << "/opt/My Apps/talvo%u"
                                           << "\"/opt/My Apps/talvo%%u\"";
        // In the file the quote, the dollar and the backtick each stand behind two backslashes,
        // and the one backslash becomes four. Quoting an Exec argument puts one backslash before
        // each of them, and the escaping of string values in a desktop entry then doubles every
        // backslash.
        QTest::newRow("shell characters") << "/tmp/a\"b$c`d\\e"
                                          << "\"/tmp/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"";
    }

    void launchAtLoginWritesAndRemovesTheAutostartEntry()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        LoginItem item(program, m_dir + QStringLiteral("/autostart"));
        QVERIFY(!item.isRegistered());
        QVERIFY(item.registerItem().has_value());
        QVERIFY(item.isRegistered());
        QFile entry(item.entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // The line breaks on both sides pin the whole line: a longer value or a key such as
        // TryExec would not match.
        QVERIFY2(text.contains(QStringLiteral("\nExec=") + exec + u'\n'), qPrintable(text));
        QVERIFY(item.unregisterItem().has_value());
        QVERIFY(!item.isRegistered());
        // Removing an entry that is already gone counts as success, so switching off can be
        // repeated.
        QVERIFY(item.unregisterItem().has_value());
    }

    void launchAtLoginReportsAnUnwritableFolder()
    {
        // A plain file stands where the parent folder would have to be. The folder then cannot be
        // made even by root, for whom a read-only folder would be no obstacle.
        QFile blocker(m_dir + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LoginItem item(QStringLiteral("/usr/bin/talvo"), blocker.fileName() + QStringLiteral("/autostart"));
        const auto result = item.registerItem();
        QVERIFY(!result.has_value());
        QVERIFY(!result.error().message.isEmpty());
    }

    void appSettingsShowEachPermission_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("all granted") << true;
        QTest::newRow("none granted") << false;
    }

    void appSettingsShowEachPermission()
    {
        QFETCH(bool, granted);
        ManualScheduler scheduler;
        // The scheduler is installed before the page is built and advanced after the refresh, so
        // work the page puts off has run before the rows are counted.
        Scheduler::setShared(&scheduler);
        PermissionManager permissions(std::make_unique<FixedPermissions>(granted));
        AppSetupView page(permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), m_dir));
        page.refresh();
        scheduler.advance(1);
        // The three permissions each take one row, and its type tells the state: a StatusRow when
        // granted, a StatusActionRow when not. The counts are therefore 3 and 0, or 0 and 3.
        QCOMPARE(page.findChildren<StatusRow*>().size(), granted ? 3 : 0);
        QCOMPARE(page.findChildren<StatusActionRow*>().size(), granted ? 0 : 3);
        for (StatusActionRow* row : page.findChildren<StatusActionRow*>())
            QCOMPARE(row->button()->text(), QStringLiteral("Give Access"));
        Scheduler::setShared(nullptr);
    }

    // "Give Access" on the accessibility row: granted, the row becomes a granted one; refused, it stays and
    // the desktop's settings open.
    void giveAccessTurnsTheRowGranted_data()
    {
        QTest::addColumn<bool>("grants");
        QTest::newRow("granted") << true;
        QTest::newRow("refused") << false;
    }

    void giveAccessTurnsTheRowGranted()
    {
        QFETCH(bool, grants);
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        auto provider = std::make_unique<AskedAccessibility>(grants);
        // The manager takes over the provider, so this plain pointer is kept to read the opened
        // panes later. It is good for as long as the manager lives.
        AskedAccessibility* asked = provider.get();
        PermissionManager permissions(std::move(provider));
        AppSetupView page(permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), m_dir));
        page.refresh();
        scheduler.runDue();
        // Searches both row types, because a row changes its type when its permission is granted.
        // The casts on the result then tell which type it is now.
        const auto rowTitled = [&page](const QString& title) -> QWidget* {
            for (StatusActionRow* row : page.findChildren<StatusActionRow*>())
                if (row->title() == title)
                    return row;
            for (StatusRow* row : page.findChildren<StatusRow*>())
                if (row->title() == title)
                    return row;
            return nullptr;
        };
        const QString title = QStringLiteral("Accessibility Permission");
        auto* row = qobject_cast<StatusActionRow*>(rowTitled(title));
        QVERIFY(row);
        row->button()->click();
        // One second is well past the 0.2 s after which the provider answers.
        scheduler.advance(1);
        // A replaced row that waits for deleteLater is still a child of the page and would be
        // found and counted. This carries out such deletions now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(rowTitled(title));
        QCOMPARE(qobject_cast<StatusRow*>(rowTitled(title)) != nullptr, grants);
        QCOMPARE(qobject_cast<StatusActionRow*>(rowTitled(title)) != nullptr, !grants);
        QCOMPARE(asked->opened,
                 grants ? QList<PermissionPane>{} : QList<PermissionPane>{PermissionPane::accessibility});
        // After a grant the provider's one flag says granted for the microphone and speech too,
        // yet their rows stay as they were. Just the pressed row is renewed, so 3 - 1 = 2 action
        // rows remain; after a refusal all 3 do.
        QCOMPARE(page.findChildren<StatusActionRow*>().size(), grants ? 2 : 3);
        Scheduler::setShared(nullptr);
    }

    // With every permission granted, App Settings calls speech detection ready only when dictation can use
    // the speech model; otherwise it says what is missing.
    void appSettingsTellWhetherTheSpeechModelCanBeUsed_data()
    {
        QTest::addColumn<QByteArray>("model"); // empty: no model file
        QTest::addColumn<QString>("missing");  // empty: ready
        // The expected text comes from SpeechReadiness itself, so these rows pin which problem is
        // reported and leave its wording free to change.
        QTest::newRow("no model") << QByteArray() << SpeechReadiness::text(SpeechReadiness::Problem::noModel);
        QTest::newRow("a placeholder")
            << QByteArray("model") << SpeechReadiness::text(SpeechReadiness::Problem::notASpeechModel);
        // The length is passed because the bytes contain zeros: without it QByteArray would stop
        // at the first zero and keep 5 bytes of the 8.
        QTest::newRow("ready") << QByteArray("lmgg\x01\x00\x00\x00", 8) << QString();
    }

    void appSettingsTellWhetherTheSpeechModelCanBeUsed()
    {
        QFETCH(QByteArray, model);
        QFETCH(QString, missing);
        const QString root = TestServices::scratchDir(QStringLiteral("shell-readiness"));
        // The roots are moved into the scratch folder before a model path is asked for or the page
        // is built, so a model installed on the machine plays no part.
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        if (!model.isEmpty()) {
            QVERIFY(QDir().mkpath(AppPaths::whisperDir()));
            // The file closes when this block ends, so its bytes are on disk before the page looks
            // at them.
            QFile file(AppPaths::whisperDir() + QStringLiteral("/ggml-small.bin"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(model);
        }
        // The recognizer is set to a program that exists, which leaves the model file as the one
        // thing that differs between the rows.
        m_defaults->set(DefaultsKeys::recognizerPath, QStringLiteral("/usr/bin/true"));
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        PermissionManager permissions(std::make_unique<FixedPermissions>(true));
        AppSetupView page(permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"), m_dir));
        page.refresh();
        scheduler.advance(1);
        QLabel* why = page.findChild<QLabel*>(QStringLiteral("speechReadiness"));
        // A missing label counts as an empty text, so in the ready row the page may leave the
        // label out or leave it empty, but may not name a problem.
        QCOMPARE(why ? why->text() : QString(), missing);
        const auto rows = page.findChildren<StatusRow*>();
        // Counts the rows marked as met. The other two permissions are granted in every case, so
        // an unusable model lowers the count from 3 to 2.
        QCOMPARE(std::count_if(rows.begin(), rows.end(), [](StatusRow* row) { return row->status(); }),
                 missing.isEmpty() ? 3 : 2);
        Scheduler::setShared(nullptr);
        AppPaths::setRoots({});
    }

    void launchAtLoginFailureRevertsOnceWithOneAlert()
    {
        ManualScheduler scheduler;
        Scheduler::setShared(&scheduler);
        CountingAlerts alerts;
        Alerts::setShared(&alerts);
        QFile blocker(m_dir + QStringLiteral("/blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AppSetupView page(*m_permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"),
                                                      blocker.fileName() + QStringLiteral("/autostart")));
        // The click asks for registration, which fails because a plain file blocks the folder.
        // Turning the switch back is itself a change of the switch; the single alert shows that it
        // does not start a second attempt.
        page.launchAtLoginRow()->toggle()->click();
        scheduler.advance(1);
        QCOMPARE(alerts.shown, QStringList{QStringLiteral("Unable to Change Launch Settings")});
        QCOMPARE(m_defaults->boolValue(QStringLiteral("launchAtLogin"), true), false);
        QVERIFY(!page.launchAtLoginRow()->isOn());
        Alerts::setShared(nullptr);
        Scheduler::setShared(nullptr);
    }

    void launchAtLoginSwitchRegisters()
    {
        AppSetupView page(*m_permissions, nullptr,
                          std::make_unique<LoginItem>(QStringLiteral("/usr/bin/talvo"),
                                                      m_dir + QStringLiteral("/autostart")));
        page.launchAtLoginRow()->toggle()->click();
        // The file name is written out here rather than taken from the login item, so a changed
        // name would be noticed.
        QVERIFY(QFile::exists(m_dir + QStringLiteral("/autostart/com.talvo.app.desktop")));
        QCOMPARE(m_defaults->boolValue(QStringLiteral("launchAtLogin")), true);
        page.launchAtLoginRow()->toggle()->click();
        QVERIFY(!QFile::exists(m_dir + QStringLiteral("/autostart/com.talvo.app.desktop")));
    }

    // A met condition is marked in green and an unmet one in red, and the two marks differ in shape too, for
    // a person who cannot tell the colours apart.
    void statusRowsShowTheirState()
    {
        StatusRow met(QStringLiteral("Mic Permission"), true);
        StatusRow unmet(QStringLiteral("Mic Permission"), false);
        // Gives a null image when the row has no mark, so the test fails at the check below
        // instead of reading through a null pointer.
        const auto markOf = [](const StatusRow& row) {
            const QLabel* mark = row.findChild<QLabel*>(QStringLiteral("statusMark"));
            return mark ? mark->pixmap().toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
        };
        const QImage metMark = markOf(met);
        const QImage unmetMark = markOf(unmet);
        QVERIFY(!metMark.isNull() && !unmetMark.isNull());
        QCOMPARE(metMark.size(), unmetMark.size());
        // Pixels at smooth edges are partly transparent, so just the fully opaque ones are
        // gathered. The comparison with a set of one colour then fails on any second colour among
        // them.
        const auto opaqueColours = [](const QImage& image) {
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) == 255)
                        colours.insert(image.pixel(x, y));
            return colours;
        };
        QCOMPARE(opaqueColours(metMark), QSet<QRgb>{Theme::named(Theme::Named::Green, met.palette()).rgba()});
        QCOMPARE(opaqueColours(unmetMark),
                 QSet<QRgb>{Theme::named(Theme::Named::Red, unmet.palette()).rgba()});
        int differentShape = 0;
        // Counts the pixels that one mark covers and the other does not, taking more than half
        // opaque as covered. The marks must have the same size for this, as both are read at the
        // same position. With a mark 16 pixels wide, at least 17 would have to differ, more than
        // one full line of it.
        for (int y = 0; y < metMark.height(); ++y)
            for (int x = 0; x < metMark.width(); ++x)
                differentShape +=
                    (qAlpha(metMark.pixel(x, y)) > 127) != (qAlpha(unmetMark.pixel(x, y)) > 127);
        QVERIFY(differentShape > metMark.width());
        // The title is expected to be the row's first label, before the mark. value(0) gives null
        // when there is no label, which the next check catches.
        const QLabel* title = met.findChildren<QLabel*>().value(0);
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Mic Permission"));
    }

    // Granted and missing permissions read differently to a screen reader, not only by their colour.
    void permissionStatesAreReadInWords_data()
    {
        QTest::addColumn<int>("kind"); // 0 granted, 1 not granted, 2 with a "Give Access" button
        QTest::addColumn<QString>("state");
        QTest::newRow("granted") << 0 << "Granted";
        QTest::newRow("not granted") << 1 << "Not granted";
        QTest::newRow("needs access") << 2 << "Needs access";
    }

    void permissionStatesAreReadInWords()
    {
        QFETCH(int, kind);
        QFETCH(QString, state);
        const QString title = QStringLiteral("Mic Permission");
        std::unique_ptr<QWidget> row;
        if (kind == 2)
            row = std::make_unique<StatusActionRow>(title, QStringLiteral("Give Access"), [] {});
        else
            row = std::make_unique<StatusRow>(title, kind == 0);
        // The row's own name joins title and state, as in "Mic Permission: Granted", so a reader
        // that stops at the row hears both.
        QCOMPARE(row->accessibleName(), title + QStringLiteral(": ") + state);
        QLabel* mark = row->findChild<QLabel*>(QStringLiteral("statusMark"));
        QVERIFY(mark);
        QCOMPARE(mark->accessibleName(), state);
    }

    void anAmpersandInAnActionTitleIsShownAsWritten()
    {
        StatusActionRow row(QStringLiteral("Mic Permission"), QStringLiteral("Settings & Access"), [] {});
        // A button takes a single ampersand as the mark of a shortcut key and does not draw it;
        // doubled, it is drawn once. The accessible name is read as it stands and keeps the single
        // one.
        QCOMPARE(row.button()->text(), QStringLiteral("Settings && Access"));
        QCOMPARE(row.button()->accessibleName(), QStringLiteral("Settings & Access"));
    }

    // A permission that is not granted reads as a warning: its title and triangle are drawn red.
    void actionRowIsDrawnRed()
    {
        StatusActionRow row(QStringLiteral("Mic Permission"), QStringLiteral("Give Access"), [] {});
        row.resize(400, 40);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QLabel* title = nullptr;
        for (QLabel* label : row.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("Mic Permission"))
                title = label;
        QVERIFY(title);
        const QColor red = Theme::named(Theme::Named::Red);
        // The edges of drawn text blend into the background, so this looks for the hue of red and
        // not for one exact colour, as the test of the bare mark images does.
        QVERIFY(DrawnColour::hasHueOf(title, red));
        QVERIFY(DrawnColour::hasHueOf(row.findChild<QLabel*>(QStringLiteral("statusMark")), red));
    }

    void statusActionRowRunsItsActionOncePerPress()
    {
        int presses = 0;
        StatusActionRow row(QStringLiteral("Mic Permission"), QStringLiteral("Give Access"),
                            [&] { ++presses; });
        QCOMPARE(row.button()->text(), QStringLiteral("Give Access"));
        row.button()->click();
        QCOMPARE(presses, 1);
        // The second press shows that the button stays usable after its action has run.
        row.button()->click();
        QCOMPARE(presses, 2);
    }

    void loadingViewSpinsWhileShown()
    {
        InitializationLoadingView view;
        view.resize(1300, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.loader()->isSpinning());
        QVERIFY(view.findChildren<QLabel*>().first()->text() ==
                QStringLiteral("Getting everything ready..."));
        // The spinner and its text stand together in the middle of the window, across and down.
        const auto middleOfBoth = [&view] {
            return view.loader()
                ->geometry()
                .united(view.findChildren<QLabel*>().first()->geometry())
                .center();
        };
        // A window of 1300 by 800 has its middle at 650, 400, and one of 800 by 600 at 400, 300.
        // The 2 pixels allow for halves lost in rounding.
        QVERIFY(qAbs(view.loader()->geometry().center().x() - 650) <= 2);
        QVERIFY(qAbs(middleOfBoth().y() - 400) <= 2);
        view.resize(800, 600);
        QTRY_VERIFY(qAbs(view.loader()->geometry().center().x() - 400) <= 2);
        QTRY_VERIFY(qAbs(middleOfBoth().y() - 300) <= 2);
        view.hide();
        // Hiding has to stop the animation, or it would go on running for a widget nobody sees.
        QVERIFY(!view.loader()->isSpinning());
    }

    // The arc turns clockwise, one whole turn every 1.5 s at a constant speed (no slowing at the end of a
    // turn, straight on into the next), and leaves a gap of 30 % of the circle at every moment: drawn at each
    // time, the gap is where the turn has brought it and the arc opposite it is drawn.
    void theSpinnerTurnsClockwiseOnceEveryOneAndAHalfSeconds_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<qreal>("degrees");
        // The angle is the time within the turn times 360 / 1500, or 0.24 degrees per ms: 1485 ms
        // gives 356.4, and 1875 ms is 375 ms into the second turn, which gives 90. An animation
        // that slowed down would miss the values in between, and one that did not repeat would
        // stand at its end value at 1500 ms.
        QTest::newRow("start") << 0 << 0.0;
        QTest::newRow("a quarter") << 375 << 90.0;
        QTest::newRow("half") << 750 << 180.0;
        QTest::newRow("three quarters") << 1125 << 270.0;
        QTest::newRow("the last moment of a turn") << 1485 << 356.4;
        QTest::newRow("the next turn") << 1500 << 0.0;
        QTest::newRow("a quarter into the next turn") << 1875 << 90.0;
    }

    void theSpinnerTurnsClockwiseOnceEveryOneAndAHalfSeconds()
    {
        QFETCH(int, ms);
        QFETCH(qreal, degrees);
        ModernLoader loader;
        loader.show();
        QVERIFY(QTest::qWaitForWindowExposed(&loader));
        auto* spin = loader.findChild<QVariantAnimation*>();
        QVERIFY(spin);
        // Paused, the animation keeps the time set next, so the angle does not move on between
        // reading it and grabbing the picture.
        spin->pause();
        spin->setCurrentTime(ms);
        QVERIFY2(qAbs(loader.rotation() - degrees) < 0.01, qPrintable(QString::number(loader.rotation())));

        const QImage drawn = loader.grab().toImage();
        // The centre of the circle lies inside the ring, where no line is drawn, so its colour
        // serves as the background.
        const QRgb background = drawn.pixel(15, 15);
        // Clockwise on screen from three o'clock, on the middle of the 3-point line.
        const auto inkAt = [&](qreal clockwise) {
            // Image rows count downwards, so a growing angle runs clockwise. With the arc turned
            // by 90 degrees, inkAt(10) looks at 100 degrees, which is pixel 13, 28, just left of
            // the lowest point. The radius 13.5 is 15 less half of the 3-point line.
            const qreal angle = qDegreesToRadians(clockwise + degrees);
            const QPoint at(int(std::lround(15 + 13.5 * std::cos(angle))),
                            int(std::lround(15 + 13.5 * std::sin(angle))));
            return drawn.pixel(at) != background;
        };
        // The arc runs 252 degrees clockwise from its start; the gap is the 108 after it.
        QVERIFY(inkAt(10));
        QVERIFY(inkAt(126));
        QVERIFY(inkAt(240));
        // The points on the arc and in the gap stay at least 10 degrees away from its two ends, so
        // rounding to a whole pixel cannot move one across; 306 is the middle of the gap, 252 +
        // 54.
        QVERIFY(!inkAt(275));
        QVERIFY(!inkAt(306));
        QVERIFY(!inkAt(340));
    }
};

QTEST_MAIN(ShellTest)
#include "tst_shell.moc"
