zb_bench(bench_market SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_market.cpp DEPS zb_market zb_fakes)
