#pragma once

#include "defaults/UserDefaults.h"
#include "input/RecordingCoordinator.h"
#include "notifications/NotificationCenter.h"
#include "scheduler/ManualScheduler.h"

#include "Screenshots.h"
#include "TestServices.h"
#include "XServerKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QWidget>

// A recording coordinator that reports a started or stopped recording on the next turn of the scheduler, as
// the real one does, and can refuse to start.
class FakeRecorder : public RecordingCoordinator
{
    Q_OBJECT

public:
    bool refuses = false;
    int starts = 0;
    int stops = 0;
    std::optional<RecordingMode> modeAtStart;

    bool isRecording() const override { return m_recording; }
    std::optional<RecordingMode> recordingMode() const override { return m_mode; }
    void setRecordingMode(RecordingMode mode) override { m_mode = mode; }
    void clearRecordingMode() override { m_mode.reset(); }
    void startRecording() override
    {
        ++starts;
        modeAtStart = m_mode;
        if (refuses || m_recording)
            return;
        Scheduler::shared().after(0, this, [this] { setRecording(true); });
    }
    void stopRecording() override
    {
        ++stops;
        Scheduler::shared().after(0, this, [this] { setRecording(false); });
    }
    void setRecording(bool recording)
    {
        if (m_recording == recording)
            return;
        m_recording = recording;
        Q_EMIT isRecordingChanged(recording);
    }

private:
    bool m_recording = false;
    std::optional<RecordingMode> m_mode;
};

// Virtual time, a scratch defaults store, a notification centre and the X server's key injector (which sends
// nothing without an X server) for one test function.
class PracticeEnvironment
{
public:
    explicit PracticeEnvironment(const QString& name)
        : m_defaults(TestServices::scratchDir(name) + QStringLiteral("/defaults.conf"))
    {
        Scheduler::setShared(&m_scheduler);
        UserDefaults::setShared(&m_defaults);
    }
    ~PracticeEnvironment()
    {
        Scheduler::setShared(nullptr);
        UserDefaults::setShared(nullptr);
    }
    ManualScheduler& scheduler() { return m_scheduler; }
    UserDefaults& defaults() { return m_defaults; }
    NotificationCenter& notifications() { return m_notifications; }
    XServerKeys& keys() { return m_keys; }

private:
    ManualScheduler m_scheduler;
    UserDefaults m_defaults;
    NotificationCenter m_notifications;
    XServerKeys m_keys;
};

namespace PracticeTest {

// Text draws as boxes without a real font: use the bundled DejaVu Sans.
inline void useReadableFont()
{
    const int id =
        QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    if (id >= 0)
        QApplication::setFont(QFont(QFontDatabase::applicationFontFamilies(id).value(0), 10));
}

inline QPalette schemePalette(bool dark)
{
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(40, 40, 40) : QColor(246, 246, 246));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, dark ? QColor(30, 30, 30) : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Button, dark ? QColor(60, 60, 60) : QColor(236, 236, 236));
    palette.setColor(QPalette::ButtonText, dark ? Qt::white : Qt::black);
    return palette;
}

// Writes what a page shows, for a person to look at, when pictures are wanted.
inline bool saveScreenshot(QWidget* widget, const QString& name)
{
    return Screenshots::save(widget, QStringLiteral("onboarding"), name);
}

// Every button a person can press carries a name for screen readers.
inline QStringList unnamedButtons(QWidget* root)
{
    QStringList missing;
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(root) && button->accessibleName().isEmpty())
            missing << button->text();
    return missing;
}

} // namespace PracticeTest
