/*
 * Asks the AuthenticationManager at each call whether someone is signed in and forwards its change
 * signal, keeping no copy of the state.
 */
#include "app/wiring/AuthenticationSignInState.h"

#include "account/AuthenticationManager.h"

#include <QWidget>

AuthenticationSignInState::AuthenticationSignInState(AuthenticationManager& auth, QObject* parent)
    : SignInStateSource(parent)
    , m_auth(&auth)
{
    connect(&auth, &AuthenticationManager::isAuthenticatedChanged, this,
            &SignInStateSource::isAuthenticatedChanged);
}

bool AuthenticationSignInState::isAuthenticated() const
{
    return m_auth && m_auth->isAuthenticated();
}
