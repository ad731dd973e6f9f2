target_sources(talvo_core PRIVATE
    MainWindow.h MainWindow.cpp
    QuitOnSignal.h QuitOnSignal.cpp)
