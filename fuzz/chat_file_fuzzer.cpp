// Feeds arbitrary bytes to the chat-file reader: it must answer with a chat or an error, never crash, and a
// chat it accepts must read back the same after writing.
#include "chat/ChatData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Result<ChatData> chat = ChatData::decode(bytes);
    if (!chat)
        return 0;
    const Result<ChatData> again = ChatData::decode(chat->encode());
    if (!again || again->id != chat->id || again->messages.size() != chat->messages.size())
        std::abort();
    return 0;
}
