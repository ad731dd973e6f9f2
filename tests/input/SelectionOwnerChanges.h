#pragma once

#include <xcb/xfixes.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

// Has the X server tell `window` of each new owner of `selection`, and returns once it has taken the request:
// the number of XFixes's first event, or none when the server lacks XFixes.
inline std::optional<uint8_t> watchSelectionOwners(xcb_connection_t* connection, xcb_window_t window,
                                                   xcb_atom_t selection)
{
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return std::nullopt;
    std::free(
        xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
    xcb_xfixes_select_selection_input(connection, window, selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // Selecting is done once the X server has answered a later request.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    return xfixes->first_event;
}
