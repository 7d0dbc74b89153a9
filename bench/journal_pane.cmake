# The scoreboard tab's journal pane: the read on the job thread at journal sizes up to a
# million signals, and the GUI thread's share of a refresh.
if(TARGET zb_ui)
  zb_bench(bench_journal_pane SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_journal_pane.cpp DEPS zb_ui zb_test_support)
endif()
