/*
 * Parses arbitrary bytes as an update feed and compares each parsed item's version with 1.0, to
 * expose crashes in either step.
 */
#include "updates/UpdateFeed.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto items = UpdateFeed::parse(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (items) {
        for (const UpdateItem& item : *items)
            (void)UpdateFeed::compareVersions(item.versionString, QStringLiteral("1.0"));
    }
    return 0;
}
