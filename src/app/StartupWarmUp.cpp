#include "app/StartupWarmUp.h"

#include "keychain/SecretServiceKeychain.h"

#include <fontconfig/fontconfig.h>

StartupWarmUp::StartupWarmUp()
    : m_fonts([] { FcInit(); })
    , m_secrets([] { SecretServiceKeychain::openSession(); })
{}

StartupWarmUp::~StartupWarmUp() = default;
