/*
 * Stands in for the surroundings of the HUD code in tests: state sources that are set by hand, a
 * clock that moves only when told to, and a settings store in a scratch directory. HudEnvironment
 * installs its scheduler and defaults as the process-wide shared ones, so it should be created
 * before the objects that use them and outlive them. Declaring it first in a test function gives
 * that order.
 */
#pragma once

#include "defaults/UserDefaults.h"
#include "hud/RecordingStateSource.h"
#include "hud/SignInStateSource.h"
#include "scheduler/ManualScheduler.h"

#include "Screenshots.h"
#include "TestServices.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QWidget>

#include <memory>

// A recording coordinator whose published state the test sets.
class FakeRecordingState : public RecordingStateSource
{
    Q_OBJECT

public:
    using RecordingStateSource::RecordingStateSource;

    bool isRecording() const override { return m_recording; }
    bool isAudioSetupInProgress() const override { return m_setup; }
    bool isSpeechDetected() const override { return m_speech; }
    bool isInMeetingMode() const override { return m_meeting; }

    void setRecording(bool v) { set(m_recording, v, &RecordingStateSource::isRecordingChanged); }
    void setAudioSetupInProgress(bool v)
    {
        set(m_setup, v, &RecordingStateSource::isAudioSetupInProgressChanged);
    }
    void setSpeechDetected(bool v) { set(m_speech, v, &RecordingStateSource::isSpeechDetectedChanged); }
    void setInMeetingMode(bool v) { set(m_meeting, v, &RecordingStateSource::isInMeetingModeChanged); }

private:
    // Shared by the four setters, which pass their field and the matching change signal. Setting
    // the value already held emits nothing, and the field is written before the signal so that a
    // slot reading the getter sees the new value.
    void set(bool& field, bool value, void (RecordingStateSource::*signal)())
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT(this->*signal)();
    }

    bool m_recording = false;
    bool m_setup = false;
    bool m_speech = false;
    bool m_meeting = false;
};

class FakeSignInState : public SignInStateSource
{
    Q_OBJECT

public:
    explicit FakeSignInState(bool signedIn = true)
        : m_signedIn(signedIn)
    {}
    bool isAuthenticated() const override { return m_signedIn; }
    void setAuthenticated(bool v)
    {
        if (m_signedIn == v)
            return;
        m_signedIn = v;
        Q_EMIT isAuthenticatedChanged();
    }

private:
    bool m_signedIn;
};

// Virtual time and a scratch defaults store for one test function.
class HudEnvironment
{
public:
    explicit HudEnvironment(const QString& name)
        : m_defaults(TestServices::scratchDir(name) + QStringLiteral("/defaults.conf"))
    {
        // The shared pointers refer to members of this object, so two environments alive at once
        // would replace each other's.
        Scheduler::setShared(&m_scheduler);
        UserDefaults::setShared(&m_defaults);
    }
    ~HudEnvironment()
    {
        // Runs before the members are destroyed, so the shared pointers do not dangle between
        // tests.
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }
    ManualScheduler& scheduler() { return m_scheduler; }
    UserDefaults& defaults() { return m_defaults; }

private:
    ManualScheduler m_scheduler;
    UserDefaults m_defaults;
};

namespace HudTest {

// Text draws as boxes without a real font: use the bundled DejaVu Sans.
inline void useReadableFont()
{
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    // Qt returns -1 when the font cannot be loaded; the application font then stays as it was and
    // tests still run.
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 10));
}

// Writes what a window shows, for a person to look at, when pictures are wanted.
inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    return Screenshots::save(widget, QStringLiteral("hud"), name);
}

// Sets just four roles; the others keep the values of a default-constructed palette.
inline QPalette schemePalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(246, 246, 246));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    return palette;
}

} // namespace HudTest
