# build/bin/screenshots: renders the main window with each tab current to
# build/screenshots/*.png under the offscreen platform.
if(N64_BUILD_GUI)
  add_executable(screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots/main.cpp)
  target_link_libraries(screenshots PRIVATE mainwindow)
  target_compile_definitions(screenshots PRIVATE SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
endif()
