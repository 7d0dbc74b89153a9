if(TARGET zb_chart)
  zb_bench(bench_report_picture SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_report_picture.cpp
           DEPS zb_chart zb_signals zb_patterns Qt5::Gui)
endif()
