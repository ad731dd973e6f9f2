target_sources(talvo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/DictationWiring.h ${CMAKE_CURRENT_LIST_DIR}/DictationWiring.cpp)
