// Feeds arbitrary bytes to the reader of the speech-to-text service's reply, decoded the way the uploader
// decodes it: it must answer with a transcript or nothing, and a reply that is a single object must give that
// object's transcript.
#include "dictation/TranscriptionUtils.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString reply = decoder.decode(bytes);
    if (decoder.hasError())
        return 0; // the uploader hands no body on
    const QString transcript = TranscriptionUtils::extractTranscript(reply);
    if (transcript.size() > reply.size())
        std::abort();
    if (const std::optional<QString> single = TranscriptionUtils::parseTranscriptObject(reply)) {
        if (transcript != *single)
            std::abort();
    }
    return 0;
}
