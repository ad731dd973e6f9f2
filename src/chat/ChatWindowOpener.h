#pragma once

#include "chat/Chat.h"

// Opens a chat in the pop-out chat window (the window manager of the application shell).
class ChatWindowOpener
{
public:
    virtual ~ChatWindowOpener() = default;
    virtual void openChatWindow(const ChatPtr& chat) = 0;
};
