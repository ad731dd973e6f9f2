// Feeds arbitrary bytes to the profile reader (the account service's answer and the stored copy): it must
// answer with a profile or an error, a profile it accepts must read back the same after writing, and the id
// it takes must be the number the text holds.
#include "account/UserProfile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const Result<UserProfile> profile = UserProfile::fromJson(bytes);
    if (!profile) {
        if (profile.error().message.isEmpty())
            std::abort();
        return 0;
    }
    const Result<UserProfile> again = UserProfile::fromJson(profile->toJson());
    if (!again || *again != *profile)
        std::abort();
    const double id = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("id")).toDouble();
    if (double(profile->id) != id)
        std::abort();
    return 0;
}
