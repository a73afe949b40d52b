# sqrun FILE: runs a script with the base and I/O libraries.
add_executable(sqrun ${CMAKE_CURRENT_LIST_DIR}/sqrun.cpp)
target_link_libraries(sqrun PRIVATE script)
# A standalone binary: no shared libraries to load or keep in memory.
# (The sanitizers need the shared runtime.)
if(NOT N64_SANITIZE)
  target_link_options(sqrun PRIVATE -static)
endif()
