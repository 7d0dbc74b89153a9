zb_bench(bench_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scan.cpp DEPS zb_signals zb_fakes lumora_server_lib)
