#include "llm/LiteLLMService.h"
#include "llm/ServerSentEvents.h"

#include <cstdint>

// A reply of the chat-completions endpoint: its event stream fed in uneven pieces, then the same bytes read
// as a whole streamed reply and as a plain JSON reply.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ServerSentEvents events;
    qsizetype total = 0;
    for (qsizetype at = 0, step = 1; at < bytes.size(); at += step, step = step % 13 + 1) {
        for (const QByteArray& event : events.feed(bytes.mid(at, step)))
            total += event.size();
    }
    for (const QByteArray& event : events.finish())
        total += event.size();
    if (total > bytes.size())
        __builtin_trap(); // events only ever carry bytes they were given

    QString last;
    const auto streamed = LiteLLMService::parseReply(bytes, true, [&last](const QString& text) {
        if (!text.startsWith(last))
            __builtin_trap(); // the accumulated text only grows
        last = text;
    });
    (void)streamed;
    (void)LiteLLMService::parseReply(bytes, false);
    return 0;
}
