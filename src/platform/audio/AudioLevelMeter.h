#pragma once

#include <QByteArray>
#include <QObject>

// The loudness of the latest block of microphone samples, 0.0 (silence, -60 dBFS or less) to 1.0 (full
// scale), for the recording panel's level display.
class AudioLevelMeter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double level READ level NOTIFY levelChanged)

public:
    using QObject::QObject;

    double level() const { return m_level; }
    void process(const QByteArray& pcm);
    void reset();

    static double levelOf(const QByteArray& pcm);

Q_SIGNALS:
    void levelChanged(double level);

private:
    void setLevel(double level);

    double m_level = 0.0;
};
