#pragma once

#include <QString>

// The test session's login keyring (gnome-keyring, password "talvo-test"), locked as it is on a desktop that
// signs in without it, and its unlock question, which the desktop's prompter shows as a window on the test X
// server. Tests that lock it take the "talvo_keychain" and "x_display" locks: the question grabs the
// keyboard.
namespace LoginKeyring {

// Lets the prompter the keyring starts find the test X server.
bool letThePrompterShow();
bool lock();
bool isLocked();
// Whether the unlock question is on the screen.
bool isAsking();
// Answers the question on the screen: the password, or Escape.
void answer(bool unlock);
// Unlocks it again through its question, for the tests after; true when it is unlocked.
bool unlock();

} // namespace LoginKeyring
