zb_bench(bench_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_history.cpp DEPS zb_history lumora_server_lib zb_test_support)
