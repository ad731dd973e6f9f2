# The sign-in page.
target_sources(talvo_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SignInView.h ${CMAKE_CURRENT_LIST_DIR}/SignInView.cpp)
