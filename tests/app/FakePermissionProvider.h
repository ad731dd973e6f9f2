/*
 * Each answer comes from a plain field that a test may change between calls, and callbacks run
 * before the prompting call returns, so no event loop is needed.
 */
#pragma once

#include "system_permissions/PermissionProvider.h"

#include <QList>

// Answers permission questions as the test sets them and records what it was asked.
struct FakePermissionProvider : PermissionProvider
{
    int microphone = 3;
    int speech = 3;
    bool promptAnswer = false;
    int speechPromptAnswer = 2;
    bool trusted = false;
    bool trustAfterRequest = false;
    int microphonePrompts = 0;
    int speechPrompts = 0;
    QList<PermissionPane> opened;
    bool canOpen = true;

    int microphoneStatus() override { return microphone; }
    int speechRecognitionStatus() override { return speech; }
    void promptMicrophone(std::function<void(bool)> answer) override
    {
        ++microphonePrompts;
        // The answer leaves the stored status as it was; a test that wants later status queries to
        // agree must set that field too.
        answer(promptAnswer);
    }
    void promptSpeechRecognition(std::function<void(int)> answer) override
    {
        ++speechPrompts;
        answer(speechPromptAnswer);
    }
    bool isAccessibilityTrusted() override { return trusted; }
    bool requestAccessibilityTrust(std::function<void(bool)> settled) override
    {
        // Taken before the grant: with trusted false and trustAfterRequest true, the callback
        // hears true while the call returns false.
        const bool before = trusted;
        if (trustAfterRequest)
            trusted = true;
        settled(trusted);
        return before;
    }
    bool openSettings(PermissionPane pane) override
    {
        // Recorded even when canOpen is false, so refused attempts count too.
        opened << pane;
        return canOpen;
    }
};
