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
    NotesSectionSelection.h
    ${PROJECT_SOURCE_DIR}/resources/app/app.qrc)
target_compile_definitions(talvo_core PRIVATE
    TALVO_UPDATE_FEED_URL="${TALVO_UPDATE_FEED_URL}"
    TALVO_UPDATE_PUBLIC_KEY="${TALVO_UPDATE_PUBLIC_KEY}")
