#pragma once

#include <functional>

// A source that reports when a camera goes on or off, through which a video call can start and stop a
// meeting recording. Nothing on this desktop watches the cameras (that would be a privacy matter for the
// user to opt into), so the application gives none; the hook stays for monitors that do.
class CameraMonitor
{
public:
    virtual ~CameraMonitor() = default;
    // Called on the main thread.
    std::function<void()> onCameraActivated;
    std::function<void()> onCameraDeactivated;
};
