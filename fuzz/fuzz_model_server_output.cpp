#include "llm/LLMManager.h"
#include "llm/ModelDownloader.h"
#include "llm/ModelInference.h"

#include <cstdint>

// What the model server's command line prints: the model list, download progress and failure text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QString& model : LLMManager::parseModelList(text)) {
        if (model.isEmpty() || model.contains(u' ') || model.contains(u'\n'))
            __builtin_trap(); // one whole word per entry
    }
    (void)ModelDownloader::parseProgress(text);
    if (ModelInference::failureReason(text).isEmpty())
        __builtin_trap(); // a failed run always has a sentence
    return 0;
}
