#pragma once

#include "Error.h"

#include <QNetworkRequest>

#include <functional>

// What the cloud client needs of the account layer: the headers of an authorised request. An implementation
// waits for a valid access token (refreshing it first when it expires within 300 s), then sets
// "Authorization: Bearer <token>" and "X-API-Key: <application key>", each exactly once, and hands the
// request back; when no valid token can be had it hands back the account layer's error and sets neither
// header.
//
// `done` may be called on any thread, at most once.
class RequestAuthorizer
{
public:
    virtual ~RequestAuthorizer() = default;
    virtual void authorize(QNetworkRequest request, std::function<void(Result<QNetworkRequest>)> done) = 0;
};
