# The chat engine to the model back ends: ChatWiring and its adapters
target_sources(talvo_core PRIVATE
    wiring/ChatWiring.h wiring/ChatWiring.cpp
    wiring/ServerModelList.h
    wiring/LocalModelLoaderAdapter.h wiring/LocalModelLoaderAdapter.cpp
    wiring/LocalInferenceAdapter.h wiring/LocalInferenceAdapter.cpp
    wiring/CloudChatAdapter.h wiring/CloudChatAdapter.cpp
    wiring/AccountRequestAuthorizer.h wiring/AccountRequestAuthorizer.cpp)
