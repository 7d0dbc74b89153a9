if(TARGET zb_ui)
  zb_bench(bench_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_startup.cpp DEPS zb_ui)
  target_compile_definitions(bench_startup PRIVATE ZB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
