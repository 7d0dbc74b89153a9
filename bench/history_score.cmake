# The scoreboard over a year of candles of 100 pairs, and the all-pairs scores after a
# scan run: the job's work and the scan thread's share.
zb_bench(bench_history_score SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_history_score.cpp DEPS zb_signals)
