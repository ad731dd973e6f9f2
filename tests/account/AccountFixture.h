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

#include <condition_variable>
#include <memory>
#include <mutex>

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

// A keychain that refuses to write one item, and may fail to read another, to show what a failed write
// leaves behind.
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
    Result<QString> load(const QString& service, const QString& account) override
    {
        if (account == unreadable)
            return makeError(QStringLiteral("Keychain"), int(KeychainError::failed),
                             QStringLiteral("could not be read"));
        return MemoryKeychain::load(service, account);
    }
    // What is stored, whether it can be read or not.
    std::optional<QString> stored(const QString& account)
    {
        const Result<QString> value = MemoryKeychain::load(QStringLiteral("com.talvo.app"), account);
        return value ? std::optional<QString>(*value) : std::nullopt;
    }
    QString refused;
    QString unreadable;
};

// A locked keyring: every call waits for the answer to its unlock question (or, unless told to wait for ever,
// 10 s, then counts as refused), and once refused every call fails as Locked at once.
class LockedKeychain : public MemoryKeychain
{
public:
    explicit LockedKeychain(bool waitForEver = false)
        : m_waitForEver(waitForEver)
    {}

    Result<void> save(const QString& service, const QString& account, const QString& value) override
    {
        if (Result<void> asked = ask(false); !asked)
            return asked;
        return MemoryKeychain::save(service, account, value);
    }
    Result<QString> load(const QString& service, const QString& account) override
    {
        if (Result<void> asked = ask(true); !asked)
            return std::unexpected(asked.error());
        return MemoryKeychain::load(service, account);
    }
    Result<void> remove(const QString& service, const QString& account) override
    {
        if (Result<void> asked = ask(false); !asked)
            return asked;
        return MemoryKeychain::remove(service, account);
    }
    // Asks nobody: while the keyring is locked the item is not read.
    Result<QString> loadUnlocked(const QString& service, const QString& account) override
    {
        {
            std::lock_guard lock(m_mutex);
            noteThread();
            if (!m_unlocked.value_or(false))
                return makeKeychainError(KeychainError::locked);
        }
        return MemoryKeychain::loadUnlocked(service, account);
    }
    // Asks nobody: while the keyring is locked the item stays.
    Result<bool> removeUnlocked(const QString& service, const QString& account) override
    {
        {
            std::lock_guard lock(m_mutex);
            noteThread();
            if (!m_unlocked.value_or(false))
                return makeKeychainError(KeychainError::locked);
        }
        return MemoryKeychain::removeUnlocked(service, account);
    }
    // A refused question is asked again at the next call.
    void askAgainAfterRefusal() override
    {
        std::lock_guard lock(m_mutex);
        if (m_unlocked == false)
            m_unlocked.reset();
    }
    // What is stored, as the keyring holds it whether locked or not.
    void store(const QString& account, const QString& value)
    {
        (void)MemoryKeychain::save(QStringLiteral("com.talvo.app"), account, value);
    }
    QString stored(const QString& account)
    {
        const Result<QString> value = MemoryKeychain::load(QStringLiteral("com.talvo.app"), account);
        return value ? *value : QString();
    }

    // Locked again: the next call that needs it asks its question.
    void lock()
    {
        std::lock_guard lock(m_mutex);
        m_unlocked.reset();
    }

    void answer(bool unlock)
    {
        {
            std::lock_guard lock(m_mutex);
            m_unlocked = unlock;
        }
        m_answered.notify_all();
    }
    bool asking() const
    {
        std::lock_guard lock(m_mutex);
        return m_asking;
    }
    // How many unlock questions were asked.
    int questions() const
    {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }
    int reads() const
    {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }
    bool calledOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_calledOnMainThread;
    }

private:
    Result<void> ask(bool read)
    {
        std::unique_lock lock(m_mutex);
        m_reads += read ? 1 : 0;
        noteThread();
        if (!m_unlocked) {
            ++m_questions;
            m_asking = true;
            const auto answered = [this] {
                return m_unlocked.has_value();
            };
            if (m_waitForEver)
                m_answered.wait(lock, answered);
            else if (!m_answered.wait_for(lock, std::chrono::seconds(10), answered))
                m_unlocked = false;
            m_asking = false;
        }
        if (!*m_unlocked)
            return makeKeychainError(KeychainError::locked);
        return {};
    }

    void noteThread()
    {
        m_calledOnMainThread =
            m_calledOnMainThread || QThread::currentThread() == QCoreApplication::instance()->thread();
    }

    const bool m_waitForEver;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_unlocked;
    bool m_asking = false;
    bool m_calledOnMainThread = false;
    int m_reads = 0;
    int m_questions = 0;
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
