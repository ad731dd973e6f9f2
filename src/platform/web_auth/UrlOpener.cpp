/*
 * Passes an address to the desktop and, when that fails, logs a warning that holds only the
 * redacted address.
 */
#include "web_auth/UrlOpener.h"

#include "log/Log.h"

#include <QDesktopServices>

TALVO_LOGGING_CATEGORY(lcUrlOpener, "UrlOpener")

UrlOpener::~UrlOpener() = default;

bool SystemUrlOpener::open(const QUrl& url)
{
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        Log::warning(lcUrlOpener(), QStringLiteral("Could not open ") + Log::redactedUrl(url));
    return opened;
}
