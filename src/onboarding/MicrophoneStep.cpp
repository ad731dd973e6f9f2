/*
 * Fills the shared permission page with the microphone's texts and connects its request button to
 * the onboarding flow. The page keeps no permission state of its own: whether access is granted
 * and what is wrong are read from the flow.
 */
#include "onboarding/MicrophoneStep.h"

#include "onboarding/OnboardingFlow.h"
#include "permissions/PermissionManager.h"

namespace {

PermissionStep::Texts texts()
{
    PermissionStep::Texts t;
    t.step = 3;
    t.title = MicrophoneStep::tr("Microphone Access");
    t.symbol = QStringLiteral("mic.fill");
    t.subtitle = MicrophoneStep::tr("Enable speech-to-text transcription");
    t.explanation = MicrophoneStep::tr(
        "Talvo needs microphone access to convert your voice into text. With the speech model downloaded, "
        "your audio is processed entirely on your computer.");
    t.benefits = {
        {QStringLiteral("mic.fill"), MicrophoneStep::tr("Voice-to-Text Transcription")},
        {QStringLiteral("xmark.bin.fill"), MicrophoneStep::tr("Recordings Never Saved")},
        {QStringLiteral("laptopcomputer"), MicrophoneStep::tr("Processed Locally on Your Computer")}};
    t.granted = MicrophoneStep::tr("Microphone Access Granted");
    t.request = MicrophoneStep::tr("Enable Microphone Access");
    t.requestSymbol = QStringLiteral("mic.fill");
    t.requirement = MicrophoneStep::tr("Required for voice transcription");
    return t;
}

} // namespace

MicrophoneStep::MicrophoneStep(OnboardingFlow& flow, QWidget* parent)
    : PermissionStep(flow, texts(), parent)
{
    setObjectName(QStringLiteral("microphoneStep"));
    connect(this, &PermissionStep::requestPressed, &flow, &OnboardingFlow::requestMicrophonePermission);
    // While the PermissionStep constructor runs, the overrides below cannot be reached; from here
    // on they can.
    refresh();
}

bool MicrophoneStep::isGranted() const
{
    return flow().microphonePermissionGranted();
}

QString MicrophoneStep::problem() const
{
    // The flow marks the microphone missing when a request or a recheck fails, not on its first
    // routine check, so a first visit shows no problem. A grant clears the mark.
    return flow().microphoneMissing() ? PermissionManager::explanation(PermissionPane::microphone)
                                      : QString();
}
