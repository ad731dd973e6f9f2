/*
 * Judges whether a speech model file and a recogniser are there, and words the answer for the
 * user. Both current() and installed() work out a model path and hand it to check(), so the rules
 * stay in one place. No verdict is kept, so the model file is looked at afresh on each call.
 */
#include "dictation/SpeechReadiness.h"

#include "dictation/RecognizerLocator.h"
#include "dictation/WhisperManager.h"
#include "paths/AppPaths.h"

#include <QFile>
#include <QFileInfo>

SpeechReadiness::Problem SpeechReadiness::check(const QString& modelPath, const QString& recognizerPath)
{
    // The first problem found is the one told: without a model, a missing recogniser goes
    // unmentioned.
    if (modelPath.isEmpty() || !QFileInfo(modelPath).isFile())
        return Problem::noModel;
    if (!isSpeechModel(modelPath))
        return Problem::notASpeechModel;
    if (recognizerPath.isEmpty())
        return Problem::noRecognizer;
    return Problem::none;
}

SpeechReadiness::Problem SpeechReadiness::current(const WhisperManager& whisper)
{
    const QList<WhisperModelInfo> models = whisper.availableModels();
    // An empty model list gives an empty path, which check() answers with noModel.
    const QString path =
        models.isEmpty() ? QString() : whisper.modelsDirectory() + u'/' + models.first().fileName;
    return check(path, RecognizerLocator::find());
}

SpeechReadiness::Problem SpeechReadiness::installed()
{
    return check(AppPaths::whisperDir() + u'/' + WhisperManager::supportedModels().first().second,
                 RecognizerLocator::find());
}

bool SpeechReadiness::isSpeechModel(const QString& path)
{
    // A file shorter than four bytes reads as a shorter array and compares unequal.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The 32-bit magic 0x67676d6c ("ggml"), stored little-endian.
    return file.read(4) == QByteArrayLiteral("lmgg");
}

QString SpeechReadiness::text(Problem problem)
{
    switch (problem) {
    case Problem::none:
        return tr("Ready");
    case Problem::noModel:
        return tr("The speech model is not downloaded yet.");
    case Problem::notASpeechModel:
        return tr("The speech model file is damaged or is not a speech model. Remove it and download it "
                  "again.");
    case Problem::noRecognizer:
        return tr("No speech recogniser was found. Install whisper.cpp's whisper-cli, or name one in the "
                  "setting \"recognizerPath\"; the README's \"Setting it up\" section explains both.");
    }
    return {};
}
