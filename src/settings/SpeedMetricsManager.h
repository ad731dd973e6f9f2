#pragma once

#include "dictation/SpeakingSpeedRecorder.h"

#include <QDateTime>
#include <QList>
#include <QObject>

class Scheduler;
class UserDefaults;

// How fast the user speaks while dictating, as a recency-weighted average in words per minute, and how many
// times faster than typing that is. Only the rounded average outlives the process.
class SpeedMetricsManager : public QObject, public SpeakingSpeedRecorder
{
    Q_OBJECT
    Q_PROPERTY(double speakingWPM READ speakingWPM NOTIFY speakingWPMChanged)
    Q_PROPERTY(double efficiencyMultiplier READ efficiencyMultiplier NOTIFY efficiencyMultiplierChanged)

public:
    static constexpr double typingSpeed = 55.0;
    static constexpr int maxSessionsToKeep = 15;
    static constexpr double emaWeight = 0.4;
    // Seconds: the age beyond which a session no longer counts, and over which its weight falls to 0.
    static constexpr double rollingWindowDuration = 3.0;
    static constexpr double minimumDuration = 0.3;
    static constexpr double minimumSpeed = 40.0;
    static constexpr double maximumSpeed = 400.0;

    SpeedMetricsManager(UserDefaults& defaults, Scheduler& scheduler, QObject* parent = nullptr);

    double typingWPM() const { return typingSpeed; }
    double speakingWPM() const { return m_speakingWPM; }
    double efficiencyMultiplier() const { return m_efficiencyMultiplier; }
    int keptSessionCount() const { return int(m_sessions.size()); }

    // Words per minute of one session.
    static double speedOf(const SpeakingSession& session);

    // Accepts a session of at least 0.3 s, one word and 40 to 400 words per minute; the average moves on the
    // next turn of the event loop, after the work in hand.
    void recordSession(const SpeakingSession& session) override;
    void updateEfficiencyMultiplier();

Q_SIGNALS:
    void speakingWPMChanged();
    void efficiencyMultiplierChanged();

private:
    struct Kept
    {
        SpeakingSession session;
        QDateTime timestamp;
    };

    void applyCurrentSpeed(double current);

    UserDefaults& m_defaults;
    Scheduler& m_scheduler;
    double m_speakingWPM = 0.0;
    double m_efficiencyMultiplier = 1.0;
    QList<Kept> m_sessions;
};
