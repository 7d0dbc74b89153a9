if(TARGET zb_chart)
  zb_bench(bench_chart SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_chart.cpp DEPS zb_chart zb_signals Qt5::Widgets)
endif()
