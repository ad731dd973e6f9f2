target_sources(talvo_core PRIVATE
    QuitOnSignal.h QuitOnSignal.cpp
    UpdateController.h UpdateController.cpp
    UpdateWindow.h UpdateWindow.cpp
    AppDelegate.h AppDelegate.cpp
    TextInputPanelRouter.h TextInputPanelRouter.cpp
    WindowManager.h WindowManager.cpp
    StatusBarController.h StatusBarController.cpp
    AppServices.h AppServices.cpp
    TalvoApp.h TalvoApp.cpp
    StartupHeap.h StartupHeap.cpp
    StartupWarmUp.h StartupWarmUp.cpp
    StartupTrace.h StartupTrace.cpp
    NotesSectionSelection.h
    ${PROJECT_SOURCE_DIR}/resources/app/app.qrc)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
target_link_libraries(talvo_core PRIVATE PkgConfig::FONTCONFIG)
target_compile_definitions(talvo_core PRIVATE
    TALVO_UPDATE_FEED_URL="${TALVO_UPDATE_FEED_URL}"
    TALVO_UPDATE_PUBLIC_KEY="${TALVO_UPDATE_PUBLIC_KEY}")
