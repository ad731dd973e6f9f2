#pragma once

#include "onboarding/PermissionStep.h"

// The microphone page: checks that a microphone can be heard and, when none can, says how to get one.
class MicrophoneStep : public PermissionStep
{
    Q_OBJECT

public:
    explicit MicrophoneStep(OnboardingFlow& flow, QWidget* parent = nullptr);

protected:
    bool isGranted() const override;
    QString problem() const override;
};
