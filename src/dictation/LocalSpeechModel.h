#pragma once

#include <QObject>

// The local speech model's readiness (WhisperManager), as the recording side mirrors it.
class LocalSpeechModel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isReady() const = 0;
    virtual void setReady(bool ready) = 0;
    virtual void enableLocalModel() = 0;

Q_SIGNALS:
    void readyChanged(bool ready);
};
