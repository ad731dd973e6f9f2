#pragma once

#include "SpeechFixture.h"
#include "TestServices.h"
#include "speech/PocketSphinxDecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

// Skips a test (fails it under scripts/test) without what spoken audio needs: PulseAudio's virtual
// microphone, espeak-ng and sox to speak, and PocketSphinx's English model to recognise.
#define TALVO_REQUIRE_SPEECH()                                                                               \
    do {                                                                                                     \
        TALVO_REQUIRE_SERVICE(TestServices::hasPulseAudio(), "PulseAudio with the virtual microphone");      \
        TALVO_REQUIRE_SERVICE(SpeechFixture::toolsAvailable(), "espeak-ng and sox");                         \
        TALVO_REQUIRE_SERVICE(PocketSphinxDecoder::isInstalled(), "the PocketSphinx English model");         \
    } while (false)

// What the tests that speak to Talvo share: the virtual microphone that scripts/test sets up, and a
// recogniser whose words are certain.
namespace SpeechTestKit {

// paplay's arguments for playing `file` into the virtual microphone as a voice reaches a microphone: as it
// is said. With the player's default latency the null sink would take two seconds of it at once, ahead of
// time, and a recording that opens the microphone just then would never hear them.
inline QStringList playArguments(const QString& file)
{
    return {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=vsink"), file};
}

// Plays a file into PulseAudio's virtual microphone at real speed; true once it has been played whole.
inline bool play(const QString& file)
{
    QProcess player;
    player.start(QStringLiteral("paplay"), playArguments(file));
    if (!player.waitForStarted(5000))
        return false;
    return QTest::qWaitFor([&] { return player.state() == QProcess::NotRunning; }, 60000) &&
           player.exitStatus() == QProcess::NormalExit && player.exitCode() == 0;
}

// A recogniser script in `workDir`: Talvo's built-in one held to the grammar of the test phrases. While
// `failMarker` (when given) exists, it fails instead, as a broken recogniser would. The script's path, or
// why it could not be written.
inline Result<QString> phraseRecognizer(const QString& workDir, const QString& failMarker = {})
{
    const QString recognize = TestServices::buildDir() + QStringLiteral("/src/talvo-recognize");
    if (!QFileInfo(recognize).isExecutable())
        return makeError(QStringLiteral("SpeechTestKit"), 1, recognize + QStringLiteral(" is not built"));
    const QString path = workDir + QStringLiteral("/recognize-phrases");
    QByteArray script = "#!/bin/sh\n";
    if (!failMarker.isEmpty())
        script += "if [ -e '" + QFile::encodeName(failMarker) +
                  "' ]; then echo 'recognize-phrases: the decoder stopped' >&2; exit 3; fi\n";
    script += "exec '" + QFile::encodeName(recognize) + "' --jsgf '" +
              QFile::encodeName(TestServices::sourceDir()) +
              "/tests/dictation/fixtures/phrases.gram' \"$@\"\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script) != script.size())
        return makeError(QStringLiteral("SpeechTestKit"), 2, path + QStringLiteral(" could not be written"));
    file.close();
    if (!file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return makeError(QStringLiteral("SpeechTestKit"), 3,
                         path + QStringLiteral(" could not be made runnable"));
    return path;
}

} // namespace SpeechTestKit
