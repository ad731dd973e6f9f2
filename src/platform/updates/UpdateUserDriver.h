#pragma once

#include "updates/UpdateItem.h"

#include <functional>

// What the person answered to an offered update.
enum class UpdateChoice
{
    install,
    remindLater,
    skipThisVersion
};

// One update offered to the person.
struct UpdateOffer
{
    UpdateItem item;
    QString currentVersion;
    // Why this copy of Talvo cannot replace itself, with how to update it instead; empty when it can.
    QString cannotInstallReason;
};

// Asks the person whether to install an update that was found. The application supplies a window; tests
// answer directly. `reply` may be called more than once (Install again after a failed install); the offer
// ends with Remind Me Later, Skip This Version or a finished install.
class UpdateUserDriver
{
public:
    virtual ~UpdateUserDriver() = default;
    virtual void showUpdateFound(const UpdateOffer& offer,
                                 std::function<void(UpdateChoice choice)> reply) = 0;
    // The install the person asked for did not happen; the offer stays open.
    virtual void showInstallError(const QString& message) { Q_UNUSED(message) }
    // The offer ended without the person (the update was installed).
    virtual void dismissUpdate() {}
};
