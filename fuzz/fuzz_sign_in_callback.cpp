// Feeds arbitrary addresses to the sign-in callback reader: it must take complete, well-formed credentials or
// nothing, and the address as logged must not carry the tokens of its query.
#include "account/AuthenticationManager.h"
#include "log/Log.h"

#include <QUrl>
#include <QWidget> // AuthenticationManager.h holds a QPointer<QWidget>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A token that also appears outside the query (in the path, say) would be in the logged address by itself.
bool onlyInQuery(const QUrl& url, const QString& secret)
{
    const QString outside = url.adjusted(QUrl::RemoveQuery).toString();
    return secret.size() >= 8 && !outside.contains(secret);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QUrl& url : {QUrl(text.trimmed(), QUrl::StrictMode), QUrl(text, QUrl::TolerantMode)}) {
        const auto credentials = AuthenticationManager::parseCallback(url);
        const QString logged = Log::redactedUrl(url);
        if (!credentials)
            continue;
        check(!credentials->accessToken.isEmpty() && !credentials->refreshToken.isEmpty() &&
              !credentials->userId.isEmpty());
        check(std::isfinite(credentials->expiresIn) && credentials->expiresIn >= 0);
        check(std::isfinite(credentials->refreshTokenExpiresIn) && credentials->refreshTokenExpiresIn >= 0);
        for (const QString& secret : {credentials->accessToken, credentials->refreshToken}) {
            if (onlyInQuery(url, secret))
                check(!logged.contains(secret));
        }
    }
    return 0;
}
