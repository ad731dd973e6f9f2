#pragma once

// Whether somebody is signed in, as the recording coordinator needs to know it. The account layer's
// AuthenticationManager answers it.
class SignInState
{
public:
    virtual ~SignInState() = default;
    virtual bool isAuthenticated() const = 0;
};
