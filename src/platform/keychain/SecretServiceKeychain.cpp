#include "keychain/SecretServiceKeychain.h"

#include "log/Log.h"

// libsecret's headers use `signals` as a field name; the build defines QT_NO_KEYWORDS so they compile.
#include <libsecret/secret.h>

TALVO_LOGGING_CATEGORY(lcKeychain, "Keychain")

namespace {

const SecretSchema* schema()
{
    static const SecretSchema talvoSchema = [] {
        SecretSchema s{};
        s.name = "com.talvo.app.Keychain";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &talvoSchema;
}

Error toError(GError* error, const char* operation)
{
    Error result{QStringLiteral("Keychain"), int(KeychainError::failed),
                 QString::fromUtf8(error ? error->message : "")};
    if (error && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR))
        result.code = int(KeychainError::unavailable);
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        result.code = int(KeychainError::unavailable);
    // The message comes from the service and never holds the secret itself.
    qCWarning(lcKeychain).noquote() << operation << "failed:" << result.message;
    if (error)
        g_error_free(error);
    return result;
}

} // namespace

void SecretServiceKeychain::openSession()
{
    // libsecret keeps the service it connects to for the process; later calls find it with its session.
    if (SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr))
        g_object_unref(service);
}

Result<void> SecretServiceKeychain::save(const QString& service, const QString& account, const QString& value)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), v = value.toUtf8();
    const QByteArray label = s + '/' + a;
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   v.constData(), nullptr, &error, "service", s.constData(),
                                                   "account", a.constData(), nullptr);
    if (!ok || error)
        return std::unexpected(toError(error, "save"));
    return {};
}

Result<QString> SecretServiceKeychain::load(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.constData(),
                                                  "account", a.constData(), nullptr);
    if (error)
        return std::unexpected(toError(error, "load"));
    if (!password)
        return makeKeychainError(KeychainError::notFound);
    QString value = QString::fromUtf8(password);
    secret_password_free(password);
    return value;
}

Result<void> SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), "account", a.constData(),
                               nullptr);
    if (error)
        return std::unexpected(toError(error, "remove"));
    return {};
}

Result<void> SecretServiceKeychain::removeAll(const QString& service)
{
    const QByteArray s = service.toUtf8();
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.constData(), nullptr);
    if (error)
        return std::unexpected(toError(error, "remove all"));
    return {};
}
