#pragma once

#include <QByteArray>
#include <QString>

// Words said into recorded audio, as the test fakes hear them: the fake recogniser (FakeProgram's "{said}")
// and the fake speech-to-text service answer with the words of the "SAY:" markers in the samples they are
// given. A marker ends with a NUL and is a whole number of 16-bit samples, so the audio after it keeps its
// sample boundaries.
namespace SpokenWords {

inline QByteArray marker(const QString& words)
{
    QByteArray bytes = "SAY:" + words.toUtf8() + '\0';
    if (bytes.size() % 2 != 0)
        bytes += '\0';
    return bytes;
}

} // namespace SpokenWords
