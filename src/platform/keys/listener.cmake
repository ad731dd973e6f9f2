# Global key listener (XInput2 raw key events on its own X connection and thread).
pkg_check_modules(TALVO_XCB_INPUT REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-xinput x11)
target_sources(talvo_platform PRIVATE
    KeyEvent.h
    KeyListener.h
    X11KeyAdapter.h X11KeyAdapter.cpp
    XInputKeyListener.h XInputKeyListener.cpp)
target_link_libraries(talvo_platform PRIVATE PkgConfig::TALVO_XCB_INPUT)
