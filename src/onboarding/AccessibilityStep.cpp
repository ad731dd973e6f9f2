/*
 * Supplies the permission page with the texts and state for accessibility. The constructor hands
 * the base a finished set of texts and routes the button press to the OnboardingFlow; the two
 * overrides ask the flow for the current state and keep no copy.
 */
#include "onboarding/AccessibilityStep.h"

#include "onboarding/OnboardingFlow.h"
#include "permissions/PermissionManager.h"

namespace {

// A free function, because the base constructor needs the texts before the page itself exists.
// With the key name "Right Control" one benefit reads "Right Control Key Detection".
PermissionStep::Texts texts(const QString& keyName)
{
    PermissionStep::Texts t;
    t.step = 4;
    t.title = AccessibilityStep::tr("Accessibility Access");
    t.symbol = QStringLiteral("text.cursor");
    t.subtitle = AccessibilityStep::tr("Enable Text Insertion");
    t.explanation = AccessibilityStep::tr(
        "Talvo needs accessibility access to insert transcribed text into any app on your desktop. This "
        "allows you to transcribe directly into your favorite apps.");
    t.benefits = {{QStringLiteral("rectangle.on.rectangle"), AccessibilityStep::tr("Works in Any App")},
                  {QStringLiteral("text.cursor"), AccessibilityStep::tr("Insert Text Anywhere")},
                  {QStringLiteral("keyboard"), AccessibilityStep::tr("%1 Key Detection").arg(keyName)}};
    t.granted = AccessibilityStep::tr("Accessibility Access Granted");
    t.request = AccessibilityStep::tr("Enable Accessibility Access");
    t.requestSymbol = QStringLiteral("text.cursor");
    t.requirement = AccessibilityStep::tr("Required for text insertion");
    return t;
}

} // namespace

AccessibilityStep::AccessibilityStep(OnboardingFlow& flow, const QString& standInKeyName, QWidget* parent)
    : PermissionStep(flow, texts(standInKeyName), parent)
{
    setObjectName(QStringLiteral("accessibilityStep"));
    connect(this, &PermissionStep::requestPressed, &flow, &OnboardingFlow::requestAccessibilityPermission);
    // Runs here because virtual calls made during the base constructor would not reach the
    // overrides below.
    refresh();
}

bool AccessibilityStep::isGranted() const
{
    return flow().accessibilityPermissionGranted();
}

// Not being granted is no problem by itself: the text stays empty unless the flow reports
// accessibility as missing.
QString AccessibilityStep::problem() const
{
    return flow().accessibilityMissing() ? PermissionManager::explanation(PermissionPane::accessibility)
                                         : QString();
}
