zb_bench(bench_server SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_server.cpp DEPS lumora_server_lib)
