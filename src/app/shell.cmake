target_sources(talvo_core PRIVATE
    MainWindow.h MainWindow.cpp
    QuitOnSignal.h QuitOnSignal.cpp
    FeatureFlags.h FeatureFlags.cpp
    UpdateController.h UpdateController.cpp
    AppDelegate.h AppDelegate.cpp
    WindowManager.h WindowManager.cpp
    StatusBarController.h StatusBarController.cpp
    AppSetupView.h AppSetupView.cpp
    AppServices.h AppServices.cpp
    TalvoApp.h TalvoApp.cpp
    NotesSectionSelection.h
    ${PROJECT_SOURCE_DIR}/resources/app/app.qrc)
target_compile_definitions(talvo_core PRIVATE
    TALVO_UPDATE_FEED_URL="${TALVO_UPDATE_FEED_URL}"
    TALVO_UPDATE_PUBLIC_KEY="${TALVO_UPDATE_PUBLIC_KEY}")
