/*
 * Turns blocks of 16-bit little-endian samples into a level and signals when it changes.
 */
#include "audio/AudioLevelMeter.h"

#include <QtEndian>

#include <cmath>

double AudioLevelMeter::levelOf(const QByteArray& pcm)
{
    // A trailing odd byte is ignored.
    const qsizetype samples = pcm.size() / 2;
    if (samples == 0)
        return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < samples; ++i) {
        const double s = qFromLittleEndian<qint16>(pcm.constData() + 2 * i) / 32768.0;
        sum += s * s;
    }
    const double rms = std::sqrt(sum / double(samples));
    if (rms <= 0.0)
        return 0.0;
    const double dbfs = 20.0 * std::log10(rms);
    // An RMS of 0.1 is -20 dBFS, giving 40 / 60, about 0.67.
    return std::clamp((dbfs + 60.0) / 60.0, 0.0, 1.0);
}

void AudioLevelMeter::process(const QByteArray& pcm)
{
    setLevel(levelOf(pcm));
}

void AudioLevelMeter::reset()
{
    setLevel(0.0);
}

void AudioLevelMeter::setLevel(double level)
{
    // qFuzzyCompare is relative and unreliable at zero, hence the added 1.0.
    if (qFuzzyCompare(level + 1.0, m_level + 1.0))
        return;
    m_level = level;
    Q_EMIT levelChanged(level);
}
