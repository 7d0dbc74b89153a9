# One market refresh: the parse of a thousand-record ticker list and the row build,
# and the part done on the GUI thread (writing the rows into the table).
if(TARGET zb_ui)
  zb_bench(bench_market_tab SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_market_tab.cpp DEPS zb_ui zb_fakes)
endif()
