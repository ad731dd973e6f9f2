# Permission checks: microphone, speech recognition and accessibility, and the desktop's settings for them.
target_sources(talvo_core PRIVATE
    PermissionProvider.h
    LinuxPermissionProvider.h LinuxPermissionProvider.cpp
    PermissionManager.h PermissionManager.cpp
    AudioPermissionService.h AudioPermissionService.cpp)
