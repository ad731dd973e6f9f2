target_sources(talvo_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ChatWiring.h ${CMAKE_CURRENT_LIST_DIR}/ChatWiring.cpp)
