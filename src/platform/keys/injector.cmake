# Synthetic keys (XTest)
pkg_check_modules(TALVO_INJECTOR_X11 REQUIRED IMPORTED_TARGET GLOBAL x11 xtst)
target_sources(talvo_platform PRIVATE
    KeyInjector.h KeyInjector.cpp
    XTestKeyInjector.h XTestKeyInjector.cpp)
target_link_libraries(talvo_platform PRIVATE PkgConfig::TALVO_INJECTOR_X11)
