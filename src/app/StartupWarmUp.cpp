#include "app/StartupWarmUp.h"

#include "account/AuthUtils.h"
#include "account/TokenManager.h"
#include "keychain/SecretServiceKeychain.h"

#include <QImageReader>

#include <fontconfig/fontconfig.h>

StartupWarmUp::StartupWarmUp()
    : m_fonts([] { FcInit(); })
    , m_secrets([readTokens =
                     SecretServiceKeychain::readAhead(AuthUtils::serviceName(), TokenManager::storedKeys())] {
        SecretServiceKeychain::openSession();
        readTokens();
    })
{}

StartupWarmUp::~StartupWarmUp() = default;

std::jthread StartupWarmUp::loadImagePlugins()
{
    return std::jthread([] {
        // A picture of Qt's own, read as the style reads its pictures: without a format.
        QImageReader reader(
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-clear-16.png"));
        reader.read();
    });
}
