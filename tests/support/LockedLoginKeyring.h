#pragma once

// The login keyring locked for the length of one test, with its unlock question able to show on the test X
// server. When it goes, a question still on the screen is refused and the keyring is unlocked again, for the
// tests after. The test takes the "talvo_keychain" and "x_display" locks (see LoginKeyring.h).
class LockedLoginKeyring
{
public:
    LockedLoginKeyring();
    ~LockedLoginKeyring();
    LockedLoginKeyring(const LockedLoginKeyring&) = delete;
    LockedLoginKeyring& operator=(const LockedLoginKeyring&) = delete;

    // Whether the keyring was locked, its prompter able to show.
    bool isLocked() const { return m_locked; }

private:
    bool m_locked = false;
};
