zb_bench(bench_scoreboard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scoreboard.cpp DEPS zb_signals)
