#pragma once

class FolderManager;
class WindowManager;

// Keeps the folder and window manager that a chat started from a hotkey is created with.
class HotkeyTriggeredChatInitializer
{
public:
    HotkeyTriggeredChatInitializer(FolderManager* folderManager, WindowManager* windowManager)
        : folderManager(folderManager)
        , windowManager(windowManager)
    {}

    FolderManager* folderManager;
    WindowManager* windowManager;
};
