/*
 * Ties the keyring's lock to an object's lifetime, skipping the lock when the prompter cannot be
 * set up.
 */
#include "LockedLoginKeyring.h"

#include "LoginKeyring.h"

#include <QtTest>

LockedLoginKeyring::LockedLoginKeyring()
    : m_locked(LoginKeyring::letThePrompterShow() && LoginKeyring::lock())
{}

LockedLoginKeyring::~LockedLoginKeyring()
{
    // unlock() waits for an open question to vanish before it asks its own.
    if (LoginKeyring::isAsking())
        LoginKeyring::answer(false);
    QVERIFY(LoginKeyring::unlock());
}
