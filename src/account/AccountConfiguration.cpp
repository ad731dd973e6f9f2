/*
 * Finds the account service's base address and the API key, checks them, and joins request paths
 * onto the base. Both lookups take the environment's value before the built-in one, and a value
 * that fails its checks comes back as a configuration error whose text is translated for display.
 * Callers pass the address from serviceUrl() on to endpoint(), which does no checking of its own.
 */
#include "account/AccountConfiguration.h"

#include <QCoreApplication>
#include <QHostAddress>

#ifndef TALVO_DEFAULT_ACCOUNT_SERVICE_URL
#define TALVO_DEFAULT_ACCOUNT_SERVICE_URL ""
#endif
#ifndef TALVO_DEFAULT_API_KEY
#define TALVO_DEFAULT_API_KEY ""
#endif

namespace {

// A variable that is unset or holds only blanks falls back to the built default, so the
// environment can replace a default but not blank it out.
QString setting(const char* variable, const char* builtDefault)
{
    const QString fromEnvironment = qEnvironmentVariable(variable).trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QString::fromUtf8(builtDefault).trimmed();
}

QString tr(const char* text)
{
    return QCoreApplication::translate("AccountConfiguration", text);
}

} // namespace

bool AccountConfiguration::isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

AuthResult<QUrl> AccountConfiguration::serviceUrl()
{
    const QString text = setting("TALVO_ACCOUNT_SERVICE_URL", TALVO_DEFAULT_ACCOUNT_SERVICE_URL);
    if (text.isEmpty())
        return std::unexpected(AuthError::misconfigured(
            tr("The account service address is not set. Set TALVO_ACCOUNT_SERVICE_URL, or build Talvo with "
               "-DTALVO_ACCOUNT_SERVICE_URL=<address>.")));
    const QUrl url(text, QUrl::StrictMode);
    const bool secure = url.scheme() == QLatin1String("https");
    const bool local = url.scheme() == QLatin1String("http") && isLoopback(url);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty())
        return std::unexpected(
            AuthError::misconfigured(tr("The account service address is not a valid web address.")));
    if (!secure && !local)
        return std::unexpected(AuthError::misconfigured(
            tr("The account service address must use HTTPS (plain HTTP is allowed only on this computer).")));
    return url;
}

AuthResult<QString> AccountConfiguration::apiKey()
{
    const QString key = setting("TALVO_API_KEY", TALVO_DEFAULT_API_KEY);
    if (key.isEmpty())
        return std::unexpected(
            AuthError::misconfigured(tr("The application's API key is not set. Set TALVO_API_KEY, or build "
                                        "Talvo with -DTALVO_API_KEY=<key>.")));
    // It goes into a header field: printable ASCII only.
    for (const QChar c : key) {
        // The range leaves out the space (0x20) too, and makes the later toLatin1() lossless.
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return std::unexpected(AuthError::misconfigured(
                tr("The application's API key holds characters a request cannot carry.")));
    }
    return key;
}

QUrl AccountConfiguration::endpoint(const QUrl& base, const QString& path, const QString& encodedQuery)
{
    QUrl url = base;
    QString prefix = base.path();
    // Paths start with a slash, so a base path of /talvo/ and a path of /api give /talvo/api, not
    // /talvo//api.
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    if (!encodedQuery.isEmpty())
        url.setQuery(encodedQuery, QUrl::TolerantMode);
    return url;
}
