// Feeds arbitrary text to the template file reader: it must answer with a template or an error, and a
// template it accepts must read back the same after writing (new section ids apart).
#include "templates/TemplateStorage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const Result<MeetingNoteTemplate> parsed = TemplateStorage::parseTemplateText(text);
    if (!parsed) {
        if (parsed.error().message.isEmpty())
            std::abort();
        return 0;
    }
    const Result<MeetingNoteTemplate> again =
        TemplateStorage::parseTemplateText(TemplateStorage::serializeTemplate(*parsed));
    if (!again || again->sections.size() != parsed->sections.size())
        std::abort();
    MeetingNoteTemplate same = *again;
    for (qsizetype i = 0; i < same.sections.size(); ++i)
        same.sections[i].id = parsed->sections[i].id;
    if (same != *parsed)
        std::abort();
    return 0;
}
