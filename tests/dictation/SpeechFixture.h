#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>

// Spoken audio for tests: espeak-ng's voice converted with sox to 16 kHz mono 16-bit samples.
namespace SpeechFixture {

bool toolsAvailable();
// Samples of `text` spoken once; the files are made in `workDir`.
Result<QByteArray> speak(const QString& text, const QString& workDir);
QByteArray silence(double seconds);
// Seconds from the start of `pcm` to the end of its last sample louder than about -36 dBFS.
double lastSoundAt(const QByteArray& pcm);
double firstSoundAt(const QByteArray& pcm);
Result<void> writeWav(const QString& path, const QByteArray& pcm);
// A WAV file of speech and silence in the order given: a number is that many seconds of silence, a string
// the phrase spoken once.
Result<void> writeSpeech(const QString& path, const QString& workDir, const QVariantList& parts);

} // namespace SpeechFixture
