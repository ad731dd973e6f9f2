# The chat engine over the model back ends and the account: the fake model-server program and a loopback
# account service.
talvo_add_test(tst_chatwire LABEL unit SOURCES tst_chatwire.cpp ../chat/ChatEngineFixture.h
    LIBS talvo_llm_test_support)
target_include_directories(tst_chatwire PRIVATE ${PROJECT_SOURCE_DIR}/tests/chat ${PROJECT_SOURCE_DIR}/tests/llm)
add_dependencies(tst_chatwire fake-model-server)
