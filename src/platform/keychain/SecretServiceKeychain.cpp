#include "keychain/SecretServiceKeychain.h"

#include "LibraryFunctions.h"
#include "keychain/KeyringChanges.h"
#include "log/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <expected>
#include <map>
#include <mutex>
#include <optional>

// libsecret's headers use `signals` as a field name; the build defines QT_NO_KEYWORDS so they compile.
#include <libsecret/secret.h>

TALVO_LOGGING_CATEGORY(lcKeychain, "Keychain")

namespace {

// libsecret, loaded by the first call (the start's warm-up thread reads the stored sign-in): it brings GIO
// and the crypto libraries with it, which the main thread need not map before the first window.
struct LibSecret
{
    decltype(&secret_password_store_sync) storeSync = nullptr;
    decltype(&secret_password_lookup_sync) lookupSync = nullptr;
    decltype(&secret_password_clear_sync) clearSync = nullptr;
    decltype(&secret_password_free) passwordFree = nullptr;
    decltype(&secret_service_get_sync) serviceGetSync = nullptr;
    decltype(&secret_password_search_sync) searchSync = nullptr;
    decltype(&secret_item_get_locked) itemGetLocked = nullptr;
    decltype(&secret_error_get_quark) secretErrorQuark = nullptr;
    decltype(&g_object_unref) objectUnref = nullptr;
    decltype(&g_error_free) errorFree = nullptr;
    decltype(&g_dbus_error_quark) dbusErrorQuark = nullptr;
    decltype(&g_io_error_quark) ioErrorQuark = nullptr;
    decltype(&g_list_free_full) listFreeFull = nullptr;
    // Why it cannot be used; empty once every function is found.
    QString problem;

    static const LibSecret& shared()
    {
        static const LibSecret library = load();
        return library;
    }

private:
    static LibSecret load()
    {
        LibSecret library;
        LibraryFunctions file(QStringLiteral("secret-1"), 0);
        file.find(library.storeSync, "secret_password_store_sync");
        file.find(library.lookupSync, "secret_password_lookup_sync");
        file.find(library.clearSync, "secret_password_clear_sync");
        file.find(library.passwordFree, "secret_password_free");
        file.find(library.serviceGetSync, "secret_service_get_sync");
        file.find(library.searchSync, "secret_password_search_sync");
        file.find(library.itemGetLocked, "secret_item_get_locked");
        file.find(library.secretErrorQuark, "secret_error_get_quark");
        file.find(library.objectUnref, "g_object_unref");
        file.find(library.errorFree, "g_error_free");
        file.find(library.dbusErrorQuark, "g_dbus_error_quark");
        file.find(library.ioErrorQuark, "g_io_error_quark");
        file.find(library.listFreeFull, "g_list_free_full");
        library.problem = file.problem();
        if (!library.problem.isEmpty())
            qCWarning(lcKeychain).noquote()
                << "The Secret Service library could not be used:" << library.problem;
        return library;
    }
};

// The library, or, when it cannot be used, the error every call gives.
std::expected<const LibSecret*, Error> libSecret()
{
    const LibSecret& library = LibSecret::shared();
    if (!library.problem.isEmpty())
        return std::unexpected(
            Error{QStringLiteral("Keychain"), int(KeychainError::unavailable),
                  QStringLiteral("The Secret Service library could not be loaded: ") + library.problem});
    return &library;
}

// Storing always records the schema's name among the item's attributes, so searching by it too finds every
// item Talvo stored, by any version, and no item of another program.
const SecretSchema* schema()
{
    static const SecretSchema talvoSchema = [] {
        SecretSchema s{};
        s.name = SecretServiceKeychain::schemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &talvoSchema;
}

Error toError(const LibSecret& lib, GError* error, const char* operation)
{
    Error result{QStringLiteral("Keychain"), int(KeychainError::failed),
                 QString::fromUtf8(error ? error->message : "")};
    if (error && (error->domain == lib.dbusErrorQuark() || error->domain == lib.ioErrorQuark()))
        result.code = int(KeychainError::unavailable);
    if (error && error->domain == lib.secretErrorQuark() && error->code == SECRET_ERROR_IS_LOCKED)
        result.code = int(KeychainError::locked);
    // The message comes from the service and never holds the secret itself.
    qCWarning(lcKeychain).noquote() << operation << "failed:" << result.message;
    if (error)
        lib.errorFree(error);
    return result;
}

// Whether the item is stored, locked or not; none when the search failed. A lookup whose unlock question was
// refused answers as if there were no item; a search that does not unlock lists locked items too, and asks
// nobody.
std::optional<bool> isStored(const LibSecret& lib, const QByteArray& service, const QByteArray& account)
{
    GError* error = nullptr;
    GList* items = lib.searchSync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service",
                                  service.constData(), "account", account.constData(), nullptr);
    if (error) {
        lib.errorFree(error);
        return std::nullopt;
    }
    const bool found = items != nullptr;
    lib.listFreeFull(items, lib.objectUnref);
    return found;
}

bool isLocked(const Result<QString>& answer)
{
    return !answer && answer.error().code == int(KeychainError::locked);
}

Result<QString> lookUp(const QString& service, const QString& account)
{
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    gchar* password = (*lib)->lookupSync(schema(), nullptr, &error, "service", s.constData(), "account",
                                         a.constData(), nullptr);
    if (error)
        return std::unexpected(toError(**lib, error, "load"));
    if (!password) {
        if (isStored(**lib, s, a).value_or(false)) {
            qCWarning(lcKeychain).noquote() << "load failed: the keyring stays locked";
            return makeKeychainError(KeychainError::locked);
        }
        return makeKeychainError(KeychainError::notFound);
    }
    QString value = QString::fromUtf8(password);
    (*lib)->passwordFree(password);
    return value;
}

// Items read ahead, by service and account: no answer yet while the reading runs.
struct ReadAheadItems
{
    std::mutex mutex;
    std::condition_variable answered;
    std::map<std::pair<QString, QString>, std::optional<Result<QString>>> items;
    // Readings handed out and not yet ended: each may hold the keyring's unlock question open.
    int readings = 0;

    // Never destroyed: a reading still waiting for the keyring's question as the process ends may use it.
    static ReadAheadItems& shared()
    {
        static ReadAheadItems* const instance = new ReadAheadItems;
        return *instance;
    }

    // The answer read ahead for the item, waited for while its reading runs; none when it is not read ahead.
    std::optional<Result<QString>> take(const QString& service, const QString& account)
    {
        std::unique_lock lock(mutex);
        const auto key = std::make_pair(service, account);
        auto found = items.find(key);
        while (found != items.end() && !found->second) {
            answered.wait(lock);
            found = items.find(key);
        }
        if (found == items.end())
            return std::nullopt;
        Result<QString> answer = std::move(*found->second);
        items.erase(found);
        return answer;
    }

    // The value read ahead for the item, when its reading has answered it; left to be taken.
    std::optional<QString> peek(const QString& service, const QString& account)
    {
        std::lock_guard lock(mutex);
        const auto found = items.find(std::make_pair(service, account));
        if (found == items.end() || !found->second || !*found->second)
            return std::nullopt;
        return **found->second;
    }

    // The answers of the service's items, of one of them, or, with no service, of every item.
    void drop(const std::optional<QString>& service, const std::optional<QString>& account)
    {
        {
            std::lock_guard lock(mutex);
            std::erase_if(items, [&](const auto& item) {
                return (!service || item.first.first == *service) &&
                       (!account || item.first.second == *account);
            });
        }
        answered.notify_all();
    }
};

// Another program's change to an item (another set-up of Talvo sharing the keyring signs in or out) drops
// what was read of it ahead: a load then reads what the keyring holds. One watch for the process, on the
// application's thread.
void dropReadAheadOnChanges()
{
    static QPointer<KeyringChanges> changes;
    QCoreApplication* application = QCoreApplication::instance();
    if (changes || !application || QThread::currentThread() != application->thread())
        return;
    changes = new KeyringChanges(application);
    changes->reportItems();
    QObject::connect(changes, &KeyringChanges::itemChanged, changes,
                     [](const QString& service, const QString& account) {
                         ReadAheadItems::shared().drop(service, account);
                     });
    QObject::connect(changes, &KeyringChanges::anyItemChanged, changes,
                     [] { ReadAheadItems::shared().drop(std::nullopt, std::nullopt); });
}

// The reading handed out by readAhead: what it leaves unread when it goes stops being waited for.
class ReadAheadRun
{
public:
    ReadAheadRun(QString service, QStringList accounts)
        : m_service(std::move(service))
        , m_accounts(std::move(accounts))
    {
        ReadAheadItems& shared = ReadAheadItems::shared();
        std::lock_guard lock(shared.mutex);
        ++shared.readings;
    }
    ~ReadAheadRun()
    {
        for (const QString& account : std::as_const(m_accounts))
            settle(account, std::nullopt);
        end();
    }

    void run()
    {
        while (!m_accounts.isEmpty()) {
            const QString account = m_accounts.takeFirst();
            Result<QString> answer = lookUp(m_service, account);
            const bool refused = isLocked(answer);
            settle(account, std::move(answer));
            // One question for the whole sign-in: the person who said no is not asked again for each item.
            if (refused)
                for (const QString& unread : std::exchange(m_accounts, {}))
                    settle(unread, Result<QString>(makeKeychainError(KeychainError::locked)));
        }
        end();
    }

private:
    // Gives the item its answer, or, with none, forgets it; an item dropped meanwhile stays dropped.
    void settle(const QString& account, std::optional<Result<QString>> answer)
    {
        ReadAheadItems& shared = ReadAheadItems::shared();
        {
            std::lock_guard lock(shared.mutex);
            const auto found = shared.items.find(std::make_pair(m_service, account));
            if (found != shared.items.end() && !found->second) {
                if (answer)
                    found->second = std::move(answer);
                else
                    shared.items.erase(found);
            }
        }
        shared.answered.notify_all();
    }

    // No question of this reading's is open any more.
    void end()
    {
        ReadAheadItems& shared = ReadAheadItems::shared();
        {
            std::lock_guard lock(shared.mutex);
            if (std::exchange(m_ended, true))
                return;
            --shared.readings;
        }
        shared.answered.notify_all();
    }

    QString m_service;
    QStringList m_accounts;
    bool m_ended = false;
};

} // namespace

std::function<void()> SecretServiceKeychain::readAhead(const QString& service, const QStringList& accounts)
{
    dropReadAheadOnChanges();
    ReadAheadItems& shared = ReadAheadItems::shared();
    {
        std::lock_guard lock(shared.mutex);
        for (const QString& account : accounts)
            shared.items.insert_or_assign(std::make_pair(service, account), std::nullopt);
    }
    auto reading = std::make_shared<ReadAheadRun>(service, accounts);
    return [reading] {
        reading->run();
    };
}

void SecretServiceKeychain::openSession()
{
    const auto lib = libSecret();
    if (!lib)
        return;
    // libsecret keeps the service it connects to for the process; later calls find it with its session.
    if (SecretService* service = (*lib)->serviceGetSync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr))
        (*lib)->objectUnref(service);
}

Result<void> SecretServiceKeychain::refusedBefore() const
{
    if (m_refused)
        return makeKeychainError(KeychainError::locked);
    return {};
}

Result<void> SecretServiceKeychain::save(const QString& service, const QString& account, const QString& value)
{
    ReadAheadItems::shared().drop(service, account);
    if (Result<void> refused = refusedBefore(); !refused)
        return refused;
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), v = value.toUtf8();
    const QByteArray label = s + '/' + a;
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean ok =
        (*lib)->storeSync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(), v.constData(), nullptr,
                          &error, "service", s.constData(), "account", a.constData(), nullptr);
    if (!ok || error)
        return noting<void>(std::unexpected(toError(**lib, error, "save")));
    return {};
}

Result<QString> SecretServiceKeychain::load(const QString& service, const QString& account)
{
    if (std::optional<Result<QString>> readAhead = ReadAheadItems::shared().take(service, account))
        return noting(std::move(*readAhead));
    if (Result<void> refused = refusedBefore(); !refused)
        return std::unexpected(refused.error());
    return noting(lookUp(service, account));
}

std::optional<QString> SecretServiceKeychain::readAheadValue(const QString& service, const QString& account)
{
    return ReadAheadItems::shared().peek(service, account);
}

Result<QString> SecretServiceKeychain::loadUnlocked(const QString& service, const QString& account)
{
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    // A search that does not unlock lists locked items too, and asks nobody; only an open item is read.
    GError* error = nullptr;
    GList* items = (*lib)->searchSync(schema(), SECRET_SEARCH_NONE, nullptr, &error, "service", s.constData(),
                                      "account", a.constData(), nullptr);
    if (error)
        return std::unexpected(toError(**lib, error, "load"));
    const bool found = items != nullptr;
    bool locked = false;
    for (GList* item = items; item; item = item->next)
        locked = locked || (*lib)->itemGetLocked(static_cast<SecretItem*>(item->data));
    (*lib)->listFreeFull(items, (*lib)->objectUnref);
    if (!found)
        return makeKeychainError(KeychainError::notFound);
    if (locked)
        return makeKeychainError(KeychainError::locked);
    return lookUp(service, account);
}

Result<void> SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    ReadAheadItems::shared().drop(service, account);
    if (Result<void> refused = refusedBefore(); !refused)
        return refused;
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    (*lib)->clearSync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(), nullptr);
    if (error)
        return noting<void>(std::unexpected(toError(**lib, error, "remove")));
    return {};
}

Result<bool> SecretServiceKeychain::removeUnlocked(const QString& service, const QString& account)
{
    ReadAheadItems::shared().drop(service, account);
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    // Clearing removes the items it finds open and asks nobody: a locked item stays, and the answer is the
    // same as for no item at all, which a search that does not unlock tells apart.
    GError* error = nullptr;
    const gboolean removed = (*lib)->clearSync(schema(), nullptr, &error, "service", s.constData(), "account",
                                               a.constData(), nullptr);
    if (error)
        return std::unexpected(toError(**lib, error, "remove"));
    // Clearing answers "removed" once it has asked the service to delete, also when the service asked the
    // person to confirm and the question was dismissed: only an item no longer listed is gone.
    const std::optional<bool> stored = isStored(**lib, s, a);
    if (!stored) {
        qCWarning(lcKeychain).noquote() << "remove failed: whether the item is gone could not be checked";
        return makeKeychainError(KeychainError::failed,
                                 QStringLiteral("Whether the item is gone could not be checked."));
    }
    if (*stored) {
        if (!removed)
            return makeKeychainError(KeychainError::locked);
        qCWarning(lcKeychain).noquote() << "remove failed: the Secret Service kept the item";
        return makeKeychainError(KeychainError::failed, QStringLiteral("The Secret Service kept the item."));
    }
    return removed != FALSE;
}

void SecretServiceKeychain::askAgainAfterRefusal()
{
    m_refused = false;
}

bool SecretServiceKeychain::waitForOpenQuestion()
{
    ReadAheadItems& shared = ReadAheadItems::shared();
    std::unique_lock lock(shared.mutex);
    if (shared.readings == 0)
        return false;
    shared.answered.wait(lock, [&shared] { return shared.readings == 0; });
    return true;
}

Result<void> SecretServiceKeychain::removeAll(const QString& service)
{
    ReadAheadItems::shared().drop(service, std::nullopt);
    if (Result<void> refused = refusedBefore(); !refused)
        return refused;
    const auto lib = libSecret();
    if (!lib)
        return std::unexpected(lib.error());
    const QByteArray s = service.toUtf8();
    GError* error = nullptr;
    (*lib)->clearSync(schema(), nullptr, &error, "service", s.constData(), nullptr);
    if (error)
        return noting<void>(std::unexpected(toError(**lib, error, "remove all")));
    return {};
}
