target_sources(talvo_core PRIVATE
    MainWindow.h MainWindow.cpp
    QuitOnSignal.h QuitOnSignal.cpp
    FeatureFlags.h FeatureFlags.cpp
    UpdateController.h UpdateController.cpp)
target_compile_definitions(talvo_core PRIVATE
    TALVO_UPDATE_FEED_URL="${TALVO_UPDATE_FEED_URL}"
    TALVO_UPDATE_PUBLIC_KEY="${TALVO_UPDATE_PUBLIC_KEY}")
