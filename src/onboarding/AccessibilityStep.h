#pragma once

#include "onboarding/PermissionStep.h"

// The accessibility page: switches on the desktop's accessibility service, through which dictated text is
// typed into other applications.
class AccessibilityStep : public PermissionStep
{
    Q_OBJECT

public:
    // `standInKeyName`: the readable name of the key that plays Fn, such as "Right Control".
    AccessibilityStep(OnboardingFlow& flow, const QString& standInKeyName, QWidget* parent = nullptr);

protected:
    bool isGranted() const override;
    QString problem() const override;
};
