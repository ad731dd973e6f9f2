#pragma once

#include "account/AuthError.h"
#include "llm/RequestAuthorizer.h"

#include <QPointer>

class TokenManager;

// The account layer's authorisation of a request to the account service: a valid access token from the
// token store (refreshed first when it is about to expire) and the application's key. A request that cannot
// be authorised fails with an Error of the domain "AuthError" and carries neither header.
class AccountRequestAuthorizer : public RequestAuthorizer
{
public:
    static const QString errorDomain; // "AuthError"

    explicit AccountRequestAuthorizer(TokenManager& tokens);

    void authorize(QNetworkRequest request, std::function<void(Result<QNetworkRequest>)> done) override;

    // The account layer's failure as the Error a caller shows.
    static Error errorOf(const AuthError& error);

private:
    QPointer<TokenManager> m_tokens;
};
