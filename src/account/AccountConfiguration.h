#pragma once

#include "account/AuthError.h"

#include <QString>
#include <QUrl>

// Where the account service lives and the key that identifies this application to it. Neither is part of the
// source: the build supplies defaults (CMake cache variables TALVO_ACCOUNT_SERVICE_URL and TALVO_API_KEY) and
// the environment variables of the same names override them. Both are read anew at every call.
class AccountConfiguration
{
public:
    // The base address of the account service. HTTPS is required, except for a service on this machine's
    // loopback interface. It carries no query, fragment or user info; a path prefix is kept.
    static AuthResult<QUrl> serviceUrl();
    // The application's API key, sent as X-API-Key.
    static AuthResult<QString> apiKey();

    // The base address followed by `path` (which starts with '/') and an optional encoded query.
    static QUrl endpoint(const QUrl& base, const QString& path, const QString& encodedQuery = {});

    static bool isLoopback(const QUrl& url);
};
