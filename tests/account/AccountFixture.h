#pragma once

#include "FakeAccountService.h"
#include "TestServices.h"
#include "account/AuthError.h"
#include "account/TokenManager.h"
#include "defaults/UserDefaults.h"
#include "keychain/MemoryKeychain.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"
#include "web_auth/UrlOpener.h"

#include <QtTest>

#include <memory>

// Remembers every address it is asked to open.
class RecordingOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override
    {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    bool answer = true;
};

// A keychain that refuses to write one item, to show what a failed write leaves behind.
class RefusingKeychain : public MemoryKeychain
{
public:
    Result<void> save(const QString& service, const QString& account, const QString& value) override
    {
        if (account == refused)
            return makeError(QStringLiteral("Keychain"), int(KeychainError::failed),
                             QStringLiteral("refused"));
        return MemoryKeychain::save(service, account, value);
    }
    QString refused;
};

// Everything the account layer touches, fresh for each test: keychain in memory, a scratch defaults file, a
// notification centre, virtual time, and the account service on loopback named by the environment.
struct AccountFixture
{
    explicit AccountFixture(const QString& name)
    {
        QVERIFY(service.start());
        defaults =
            std::make_unique<UserDefaults>(TestServices::scratchDir(name) + QStringLiteral("/defaults.conf"));
        UserDefaults::setShared(defaults.get());
        Keychain::setShared(&keychain);
        NotificationCenter::setDefaultCenter(&center);
        Scheduler::setShared(&scheduler);
        qputenv("TALVO_ACCOUNT_SERVICE_URL", service.baseUrl().toString().toUtf8());
        qputenv("TALVO_API_KEY", service.apiKey().toUtf8());
        center.observe(QStringLiteral("authenticationCompleted"), nullptr,
                       [this](const Notification&) { ++completed; });
        center.observe(QStringLiteral("userDidLogout"), nullptr,
                       [this](const Notification&) { ++loggedOut; });
    }

    ~AccountFixture()
    {
        Scheduler::setShared(nullptr);
        NotificationCenter::setDefaultCenter(nullptr);
        Keychain::setShared(nullptr);
        UserDefaults::setShared(nullptr);
        qunsetenv("TALVO_ACCOUNT_SERVICE_URL");
        qunsetenv("TALVO_API_KEY");
    }

    QString item(const QString& key)
    {
        const Result<QString> value = keychain.load(QStringLiteral("com.talvo.app"), key);
        return value ? *value : QString();
    }
    bool hasItem(const QString& key)
    {
        return keychain.load(QStringLiteral("com.talvo.app"), key).has_value();
    }

    // Waits (running the event loop) for the token store's answer.
    static AuthResult<QString> validToken(TokenManager& tokens)
    {
        std::optional<AuthResult<QString>> result;
        QObject context;
        tokens.getValidToken(&context, [&](const AuthResult<QString>& r) { result = r; });
        if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000))
            return std::unexpected(AuthError(AuthError::Kind::unknown, 0, QStringLiteral("no answer")));
        return *result;
    }

    FakeAccountService service;
    MemoryKeychain keychain;
    std::unique_ptr<UserDefaults> defaults;
    NotificationCenter center;
    ManualScheduler scheduler;
    int completed = 0;
    int loggedOut = 0;
};
