zb_bench(bench_patterns SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_patterns.cpp DEPS zb_patterns)
