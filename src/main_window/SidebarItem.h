#pragma once

#include <QHashFunctions>
#include <QMetaType>

// The sections of the main window, in the sidebar's case order.
enum class SidebarItem
{
    settings = 0,
    chats = 1,
    notes = 2,
    meetingNotes = 3,
    templates = 4
};

inline size_t qHash(SidebarItem item, size_t seed = 0)
{
    return qHash(int(item), seed);
}

Q_DECLARE_METATYPE(SidebarItem)
