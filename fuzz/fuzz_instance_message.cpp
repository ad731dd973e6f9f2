// Feeds arbitrary bytes to the reader of the message another Talvo process forwards: it must answer with
// absolute addresses only, and an address handed on again must arrive as the same address. (Compared in
// encoded form: a '#' inside a fragment comes back as %23, the same address on the wire.)
#include "web_auth/SingleInstance.h"

#include <cstdint>
#include <cstdlib>

namespace {

QByteArray message(const QList<QUrl>& urls)
{
    // Written the way forward() writes it.
    QByteArray bytes;
    for (const QUrl& url : urls)
        bytes += url.toEncoded(QUrl::FullyEncoded) + '\n';
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QUrl> urls = SingleInstance::urlsFromMessage(bytes);
    for (const QUrl& url : urls) {
        if (!url.isValid() || url.isRelative())
            std::abort();
    }
    const QByteArray forwarded = message(urls);
    const QList<QUrl> received = SingleInstance::urlsFromMessage(forwarded);
    if (received.size() != urls.size() || message(received) != forwarded)
        std::abort();
    return 0;
}
