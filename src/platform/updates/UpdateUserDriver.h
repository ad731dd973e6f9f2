#pragma once

#include "updates/UpdateItem.h"

#include <functional>

// Asks the person whether to install an update that was found. The application supplies a window; tests
// answer directly.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;
    virtual void showUpdateFound(const UpdateItem& item, const QString& currentVersion,
                                 std::function<void(bool install)> reply) = 0;
};
