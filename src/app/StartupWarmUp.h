#pragma once

#include <atomic>
#include <memory>
#include <thread>

// Slow first uses of the desktop's services, begun on threads of their own, so that the main thread finds
// them done when it gets there: the font configuration and a first font matched against it (begun as the
// process starts, used when the first window is laid out), the connection to the session bus (begun once the
// application object is made, opened for the first text a window shows) and the stored sign-in (begun once
// the window is shown, read at the first use of the tokens). Each is only a head start: the main thread
// does what is still missing itself. The threads are joined when this goes, but for a reading of the sign-in
// that still waits for the keyring's unlock question: a quit never waits for the keyring. Made on the thread
// that goes on to make the application object, which it marks as Qt's main thread before its own threads
// start.
class StartupWarmUp
{
public:
    StartupWarmUp();
    ~StartupWarmUp();
    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Before the main thread's first use of fonts: the font configuration being read is waited for, not read
    // a second time beside it. The application object waits for it too as it goes (Qt's font database reads
    // the configuration then if none is current), however early it goes.
    void waitForFonts();

    // Once the window is shown. Begun earlier, loading the Secret Service's libraries beside the application
    // object's own loading slows that down more than the thread gains, and nothing before the first frame
    // needs the sign-in's tokens.
    void readSignInAhead();

    // Once the application object is made: the connection to the session bus. Qt's accessibility opens it
    // and waits for it as the first widget is given a text, and most of the desktop's services use it after;
    // begun here, it is opened while the main thread builds the services. Keep the thread no longer than the
    // application object.
    static std::jthread connectSessionBus();

    // Once the first frame is painted, before anyone can type into a search field: Qt's image format plugins,
    // which the first image read without a named format (a search field's clear button, as the style draws
    // it) loads one by one, every one of them, to ask whether it reads the image. Keep the thread no longer
    // than the application object.
    static std::jthread loadImagePlugins();

private:
    static void waitForFontsAsTheApplicationGoes();

    std::jthread m_fonts;
    std::jthread m_secrets;
    // Set by the reading of the sign-in as it ends; shared with it, as it may outlive this object.
    std::shared_ptr<std::atomic<bool>> m_secretsRead = std::make_shared<std::atomic<bool>>(false);
};
