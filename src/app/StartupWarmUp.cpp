#include "app/StartupWarmUp.h"

#include "account/AuthUtils.h"
#include "account/TokenManager.h"
#include "keychain/SecretServiceKeychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QImageReader>
#include <QThread>

#include <fontconfig/fontconfig.h>

namespace {

// The warm-up of this process, for the application object's last steps.
StartupWarmUp* current = nullptr;

// Reads the font configuration, then matches one ordinary font against it: the first match reads in the font
// caches the configuration maps and evaluates its rules for the first time, which would otherwise fall to the
// main thread as it lays out the first window's first text.
void readFontConfiguration()
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:pixelsize=13"));
    if (!pattern)
        return;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result))
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}

} // namespace

StartupWarmUp::StartupWarmUp()
{
    // Qt takes the first thread that uses its threading for the main one, not the thread that makes the
    // application object; the reading of the sign-in loads its library through Qt. Marked before any thread
    // of the warm-up starts: had one come first, the X server's events (a click, a key, a close from the
    // window manager) would not wake the main thread and would wait for its next timer.
    QThread::currentThread();
    m_fonts = std::jthread(&readFontConfiguration);
    // Fontconfig read by two threads at once loses memory, and a second start that only hands its addresses
    // on would read it twice; the application's last steps run before its font database goes.
    current = this;
    qAddPostRoutine(&StartupWarmUp::waitForFontsAsTheApplicationGoes);
}

StartupWarmUp::~StartupWarmUp()
{
    qRemovePostRoutine(&StartupWarmUp::waitForFontsAsTheApplicationGoes);
    current = nullptr;
    // A reading still waiting for the answer to the keyring's unlock question is not waited for: the process
    // ends, and the question with it.
    if (m_secrets.joinable() && !*m_secretsRead)
        m_secrets.detach();
}

void StartupWarmUp::readSignInAhead()
{
    m_secrets =
        std::jthread([read = m_secretsRead, readTokens = SecretServiceKeychain::readAhead(
                                                AuthUtils::serviceName(), TokenManager::storedKeys())] {
            SecretServiceKeychain::openSession();
            readTokens();
            *read = true;
        });
}

void StartupWarmUp::waitForFonts()
{
    if (m_fonts.joinable())
        m_fonts.join();
}

void StartupWarmUp::waitForFontsAsTheApplicationGoes()
{
    if (current)
        current->waitForFonts();
}

std::jthread StartupWarmUp::connectSessionBus()
{
    return std::jthread([] { QDBusConnection::sessionBus(); });
}

std::jthread StartupWarmUp::loadImagePlugins()
{
    return std::jthread([] {
        // A picture of Qt's own, read as the style reads its pictures: without a format.
        QImageReader reader(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-clear-16.png"));
        reader.read();
    });
}
