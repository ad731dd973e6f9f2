#include "AccountRequestAuthorizer.h"

#include "account/AuthUtils.h"
#include "account/TokenManager.h"

#include <QCoreApplication>

const QString AccountRequestAuthorizer::errorDomain = QStringLiteral("AuthError");

AccountRequestAuthorizer::AccountRequestAuthorizer(TokenManager& tokens)
    : m_tokens(&tokens)
{}

void AccountRequestAuthorizer::authorize(QNetworkRequest request,
                                         std::function<void(Result<QNetworkRequest>)> done)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        done(std::unexpected(errorOf(AuthError(AuthError::Kind::unknown))));
        return;
    }
    // The token store is the main thread's: it is looked up there, and its answer comes back there, where
    // the application object outlives every request.
    QMetaObject::invokeMethod(
        application,
        [application, tokens = m_tokens, request = std::move(request), done = std::move(done)] {
            // The store goes with the application's services; a request still queued then has no token.
            if (!tokens) {
                done(std::unexpected(errorOf(AuthError(AuthError::Kind::unknown))));
                return;
            }
            AuthUtils::addAuthHeaders(*tokens, request, application,
                                      [done](const AuthResult<QNetworkRequest>& authorised) {
                                          if (authorised)
                                              done(*authorised);
                                          else
                                              done(std::unexpected(errorOf(authorised.error())));
                                      });
        },
        Qt::QueuedConnection);
}

Error AccountRequestAuthorizer::errorOf(const AuthError& error)
{
    // Configuration and transport failures, and a keyring that stays locked, have a sentence of their own;
    // the other cases are names only.
    const QString detail = error.detail();
    const bool hasSentence =
        (error.kind() == AuthError::Kind::configuration || error.kind() == AuthError::Kind::transport ||
         error.kind() == AuthError::Kind::keychainError) &&
        !detail.isEmpty();
    const QString message =
        hasSentence ? detail
                    : QCoreApplication::translate("AccountRequestAuthorizer",
                                                  "The operation couldn't be completed. (AuthError.%1)")
                          .arg(error.description());
    return Error{errorDomain, int(error.kind()), message};
}
