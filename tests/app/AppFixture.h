#pragma once

#include "../account/AccountFixture.h"

#include "account/AuthenticationManager.h"
#include "app/TalvoApp.h"
#include "defaults/DefaultsKeys.h"
#include "paths/AppPaths.h"

#include <KeyArrival.h>
#include <QTcpServer>
#include <QtTest>

#include <memory>

// The whole application on top of the account fixture, fresh for each test: its files under a scratch folder,
// a returning user, and the account objects it is handed, so that a test can sign in through them.
struct AppFixture : AccountFixture
{
    explicit AppFixture(const QString& name)
        : AccountFixture(name)
    {
        root = TestServices::scratchDir(name + QStringLiteral("-files"));
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        defaults->set(DefaultsKeys::isFirstTimeUser, false);
        // The application reads the model server's port once, when it is built. The default port is the same
        // for every test running at the same time on this machine, so each fixture takes one that is free
        // now.
        defaults->set(DefaultsKeys::modelServerPort, int(freePort()));
        opener = std::make_unique<RecordingOpener>();
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, *opener);
    }

    ~AppFixture()
    {
        quit();
        auth.reset();
        tokens.reset();
        opener.reset();
        AppPaths::resetRoots();
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // Builds the application on this fixture's account objects, its window not yet shown.
    void create(bool hotkeys = false)
    {
        TalvoApp::Options options;
        options.startHotkeys = hotkeys;
        options.tokens = tokens.get();
        options.auth = auth.get();
        talvo = std::make_unique<TalvoApp>(std::move(options));
    }

    void start(bool hotkeys = false)
    {
        create(hotkeys);
        talvo->showMainWindow();
        // The rest of the start follows the window's first paint.
        QTRY_VERIFY(talvo->hasFinishedLaunching());
        scheduler.runDue();
    }

    // Ends the application as a quit does, once every key sent to its windows has reached them.
    void quit()
    {
        waitForKeysToArrive();
        talvo.reset();
    }

    static void waitForKeysToArrive() { KeyArrival::waitForAll(); }

    // The address the browser hands back once the account service has signed the user in.
    QUrl callback() const
    {
        const FakeAccountService::Grant g = service.grant();
        return QUrl(
            QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&expires_in=3600"
                           "&refresh_token_expires_in=86400&user_id=42")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                     QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken))));
    }

    void signIn()
    {
        auth->signInWithGoogle();
        talvo->handleIncomingURLs({callback()});
        QTRY_COMPARE(talvo->currentPage(), TalvoApp::Page::Content);
    }

    // The scratch folder that holds the application's data, cache and runtime folders.
    QString root;
    std::unique_ptr<RecordingOpener> opener;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<TalvoApp> talvo;
};
