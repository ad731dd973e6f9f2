add_executable(bench_streamed_inference llm/bench_streamed_inference.cpp)
target_link_libraries(bench_streamed_inference PRIVATE talvo_core talvo_options)
target_compile_definitions(bench_streamed_inference
    PRIVATE TALVO_FAKE_MODEL_SERVER="$<TARGET_FILE:fake-model-server>")
add_dependencies(bench_streamed_inference fake-model-server)

add_executable(bench_send_to_model llm/bench_send_to_model.cpp)
target_link_libraries(bench_send_to_model PRIVATE talvo_core talvo_options)
target_compile_definitions(bench_send_to_model PRIVATE TALVO_FAKE_MODEL_SERVER="$<TARGET_FILE:fake-model-server>")
add_dependencies(bench_send_to_model fake-model-server)
