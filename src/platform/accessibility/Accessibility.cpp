#include "accessibility/Accessibility.h"

#include "accessibility/AtSpiAccessibility.h"

namespace {
Accessibility* installed = nullptr;
}

Accessibility::~Accessibility() = default;

Accessibility& Accessibility::shared()
{
    if (installed)
        return *installed;
    static AtSpiAccessibility atspi;
    return atspi;
}

void Accessibility::setShared(Accessibility* accessibility)
{
    installed = accessibility;
}

std::unexpected<Error> Accessibility::failure(AccessibilityError code, const QString& message)
{
    return makeError(QStringLiteral("Accessibility"), int(code), message);
}
