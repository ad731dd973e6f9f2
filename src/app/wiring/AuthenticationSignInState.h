#pragma once

#include "dictation/SignInState.h"
#include "hud/SignInStateSource.h"

#include <QPointer>

class AuthenticationManager;

// The sign-in state of the account layer as the recording coordinator and its panel ask for it. Follows the
// manager's changes; reports nobody signed in once the manager is gone.
class AuthenticationSignInState : public SignInStateSource, public SignInState
{
    Q_OBJECT

public:
    explicit AuthenticationSignInState(AuthenticationManager& auth, QObject* parent = nullptr);

    bool isAuthenticated() const override;

private:
    QPointer<AuthenticationManager> m_auth;
};
