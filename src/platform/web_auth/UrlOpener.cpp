#include "web_auth/UrlOpener.h"

#include "log/Log.h"

#include <QDesktopServices>

TALVO_LOGGING_CATEGORY(lcUrlOpener, "UrlOpener")

namespace {
UrlOpener*& installedOpener()
{
    static UrlOpener* opener = nullptr;
    return opener;
}
} // namespace

UrlOpener::~UrlOpener()
{
    if (installedOpener() == this)
        installedOpener() = nullptr;
}

UrlOpener& UrlOpener::shared()
{
    if (UrlOpener* installed = installedOpener())
        return *installed;
    static SystemUrlOpener system;
    return system;
}

void UrlOpener::setShared(UrlOpener* opener)
{
    installedOpener() = opener;
}

bool SystemUrlOpener::open(const QUrl& url)
{
    const bool opened = QDesktopServices::openUrl(url);
    if (!opened)
        Log::warning(lcUrlOpener(), QStringLiteral("Could not open ") + Log::redactedUrl(url));
    return opened;
}
