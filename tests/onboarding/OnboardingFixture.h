/*
 * Builds the objects a guide test needs and hands them out by reference. The account fixture
 * exists first as a member; the constructor then redirects the application paths to scratch
 * folders and makes the managers, and the destructor takes this down in reverse. services()
 * bundles references into the fixture, so the bundle must not outlive it, and signIn() feeds
 * tokens granted by the loopback service through the manager's own redirect handling.
 */
#pragma once

#include "../account/AccountFixture.h"
#include "../app/FakePermissionProvider.h"
#include "account/AuthenticationManager.h"
#include "dictation/WhisperManager.h"
#include "onboarding/OnboardingServices.h"
#include "paths/AppPaths.h"
#include "permissions/PermissionManager.h"

#include <QtTest>

#include <memory>

// The first-run guide's world: a real account manager against the account service on loopback, permission
// answers the test sets, a speech-model manager over scratch folders, and virtual time.
struct OnboardingFixture
{
    explicit OnboardingFixture(const QString& name)
        : account(name)
    {
        const QString root = TestServices::scratchDir(name + QStringLiteral("-files"));
        AppPaths::setRoots(
            {root + QStringLiteral("/data"), root + QStringLiteral("/cache"), root + QStringLiteral("/run")});
        auto fake = std::make_unique<FakePermissionProvider>();
        // The pointer is taken before the move, which leaves `fake` empty. It lets a test set
        // answers on a provider it does not own.
        provider = fake.get();
        permissions = std::make_unique<PermissionManager>(std::move(fake));
        tokens = std::make_unique<TokenManager>();
        auth = std::make_unique<AuthenticationManager>(*tokens, opener);
        whisper = std::make_unique<WhisperManager>();
    }

    ~OnboardingFixture()
    {
        // The authentication manager was built on a reference to the token manager, so it goes
        // first. The roots are reset once no manager is left.
        whisper.reset();
        auth.reset();
        tokens.reset();
        permissions.reset();
        AppPaths::resetRoots();
    }

    OnboardingServices services()
    {
        return {.auth = *auth,
                .defaults = *account.defaults,
                .scheduler = account.scheduler,
                .notifications = account.center,
                .permissions = *permissions,
                .whisper = *whisper,
                .opener = opener};
    }

    void signIn()
    {
        const FakeAccountService::Grant g = account.service.grant();
        auth->signInWithGoogle();
        // Tokens are percent-encoded so that a character such as & or + in one cannot split or
        // change the query.
        auth->handleAuthRedirect(QUrl(
            QStringLiteral("com.talvo.oauth:/oauthredirect?access_token=%1&refresh_token=%2&expires_in=3600&"
                           "refresh_token_expires_in=86400&user_id=42")
                .arg(QString::fromLatin1(QUrl::toPercentEncoding(g.accessToken)),
                     QString::fromLatin1(QUrl::toPercentEncoding(g.refreshToken)))));
        QTRY_VERIFY(auth->isAuthenticated());
    }

    UserDefaults& defaults() { return *account.defaults; }
    ManualScheduler& scheduler() { return account.scheduler; }

    AccountFixture account;
    RecordingOpener opener;
    FakePermissionProvider* provider = nullptr;
    std::unique_ptr<PermissionManager> permissions;
    std::unique_ptr<TokenManager> tokens;
    std::unique_ptr<AuthenticationManager> auth;
    std::unique_ptr<WhisperManager> whisper;
};
