# Script engine benchmarks: `script_bench` times each bench/script/*.nut;
# the bench_script target runs it (part of `make bench`).
add_executable(script_bench ${CMAKE_CURRENT_LIST_DIR}/script/script_bench.cpp)
target_link_libraries(script_bench PRIVATE script)
file(GLOB SCRIPT_BENCH_FILES ${CMAKE_CURRENT_LIST_DIR}/script/*.nut)
add_custom_target(bench_script
  COMMAND script_bench ${SCRIPT_BENCH_FILES}
  DEPENDS script_bench sqrun
  COMMENT "Timing the script engine")
add_dependencies(benchmarks bench_script)
