# sqrun FILE: runs a script with the base and I/O libraries.
add_executable(sqrun ${CMAKE_CURRENT_LIST_DIR}/sqrun.cpp)
target_link_libraries(sqrun PRIVATE script)
