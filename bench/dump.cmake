# bench-dump: a 64 MiB ROM dump through the whole path (thread, engine,
# natives, device link, simulated reader, file write, CRC).
if(TARGET simreader AND TARGET cartridge)
  add_executable(bench-dump ${CMAKE_CURRENT_SOURCE_DIR}/dump/bench_dump.cpp)
  target_link_libraries(bench-dump PRIVATE cartridge simreader Qt5::Core)
  target_compile_definitions(bench-dump PRIVATE
    MAPPER_SCRIPT="${PROJECT_SOURCE_DIR}/mapper/n64.nut"
    BENCH_WORK_DIR="${CMAKE_BINARY_DIR}/bench-work")
  add_dependencies(benchmarks bench-dump)
endif()
