zb_bench(bench_journal SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_journal.cpp DEPS zb_journal zb_test_support)
