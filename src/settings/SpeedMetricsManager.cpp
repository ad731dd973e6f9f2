/*
 * Turns finished dictation sessions into a smoothed speaking speed and its ratio to typing speed.
 * recordSession filters a session, blends it with the recent ones by age and schedules
 * applyCurrentSpeed, which folds the blend into the running average, stores it and calls
 * updateEfficiencyMultiplier. The constructor restores the stored average, so smoothing carries on
 * from the last run.
 */
#include "settings/SpeedMetricsManager.h"

#include "defaults/DefaultsKeys.h"
#include "defaults/UserDefaults.h"
#include "scheduler/Scheduler.h"

#include <algorithm>
#include <cmath>

SpeedMetricsManager::SpeedMetricsManager(UserDefaults& defaults, Scheduler& scheduler, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_scheduler(scheduler)
{
    const double stored = m_defaults.get(DefaultsKeys::averageSpeakingWPM);
    // A damaged or hand-edited value must not make every later figure meaningless: no session above the
    // maximum speed is ever accepted, so no average can lie above it.
    m_speakingWPM = std::isfinite(stored) && stored > 0.0 ? std::min(stored, maximumSpeed) : 0.0;
    updateEfficiencyMultiplier();
}

double SpeedMetricsManager::speedOf(const SpeakingSession& session)
{
    // 5 words in 2 s give 5 / (2 / 60) = 150. A zero duration gives infinity or NaN, which
    // recordSession rejects.
    return double(session.wordCount) / (session.durationSeconds / 60.0);
}

void SpeedMetricsManager::recordSession(const SpeakingSession& session)
{
    // Written as "not (accepted)" so that a duration that is not a number is dropped too.
    const double speed = speedOf(session);
    if (!(session.durationSeconds >= minimumDuration) || session.wordCount < 1 ||
        !(speed >= minimumSpeed && speed <= maximumSpeed))
        return;

    const QDateTime now = m_scheduler.now();
    m_sessions.append({session, now});
    const QDateTime cutoff = now.addMSecs(qint64(-rollingWindowDuration * 1000.0));
    m_sessions.removeIf([&](const Kept& kept) { return kept.timestamp <= cutoff; });
    while (m_sessions.size() > maxSessionsToKeep)
        m_sessions.removeFirst();

    double current = speed;
    if (m_sessions.size() >= 2) {
        double weightedSum = 0.0;
        double totalWeight = 0.0;
        // The weight falls in a line with age: 120 at 1.5 s old (0.5) and 150 just now (1.0) give
        // 210 / 1.5 = 140.
        for (const Kept& kept : std::as_const(m_sessions)) {
            const double age = double(kept.timestamp.msecsTo(now)) / 1000.0;
            const double weight = std::max(0.0, rollingWindowDuration - age) / rollingWindowDuration;
            weightedSum += weight * speedOf(kept.session);
            totalWeight += weight;
        }
        if (totalWeight > 0.0)
            current = weightedSum / totalWeight;
    }
    m_scheduler.after(0, this, [this, current] { applyCurrentSpeed(current); });
}

void SpeedMetricsManager::applyCurrentSpeed(double current)
{
    // Zero means no average yet, so the first figure is taken whole. Later, 150 on an average of
    // 100 gives 60 + 60 = 120.
    m_speakingWPM = m_speakingWPM == 0.0 ? current : current * emaWeight + m_speakingWPM * (1.0 - emaWeight);
    m_speakingWPM = std::round(m_speakingWPM);
    m_defaults.set(DefaultsKeys::averageSpeakingWPM, m_speakingWPM);
    Q_EMIT speakingWPMChanged();
    updateEfficiencyMultiplier();
}

void SpeedMetricsManager::updateEfficiencyMultiplier()
{
    // Without an average the multiplier keeps its value, 1.0 at the start; 110 gives 2.0.
    if (m_speakingWPM > 0.0 && typingSpeed > 0.0) {
        m_efficiencyMultiplier = m_speakingWPM / typingSpeed;
        Q_EMIT efficiencyMultiplierChanged();
    }
}
