# Installs the build tree into a fresh folder and checks what a desktop
# needs there: the command, the program with its mapper folder beside it,
# the desktop entry, the icon in the hicolor theme and the udev rule.
# Run by CTest: cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P this file
cmake_minimum_required(VERSION 3.25)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status}):\n${out}")
endif()

set(expected
  bin/n64driver
  lib/n64driver/n64driver
  lib/n64driver/mapper/n64.nut
  share/applications/n64driver.desktop
  share/icons/hicolor/scalable/apps/n64driver.svg
  lib/udev/rules.d/70-n64-reader.rules)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/n64driver.png)
endforeach()
foreach(path ${expected})
  if(NOT EXISTS ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The program loads mapper/n64.nut from the folder of its own file, which
# the command in bin leads to.
if(NOT IS_SYMLINK ${prefix}/bin/n64driver)
  message(FATAL_ERROR "bin/n64driver is not a link to the program")
endif()
file(REAL_PATH ${prefix}/bin/n64driver program)
file(REAL_PATH ${prefix}/lib/n64driver/n64driver installed_program)
if(NOT program STREQUAL installed_program)
  message(FATAL_ERROR "bin/n64driver leads to ${program}, not to the installed program")
endif()
get_filename_component(program_dir ${program} DIRECTORY)
file(SHA256 ${program_dir}/mapper/n64.nut installed_mapper)
file(SHA256 ${SOURCE_DIR}/mapper/n64.nut source_mapper)
if(NOT installed_mapper STREQUAL source_mapper)
  message(FATAL_ERROR "the mapper beside the program is not mapper/n64.nut")
endif()
file(SHA256 ${prefix}/lib/udev/rules.d/70-n64-reader.rules installed_rule)
file(SHA256 ${SOURCE_DIR}/packaging/linux/70-n64-reader.rules source_rule)
if(NOT installed_rule STREQUAL source_rule)
  message(FATAL_ERROR "the installed udev rule is not packaging/linux/70-n64-reader.rules")
endif()

# The desktop entry starts the installed command and names the installed
# icon. Qt 5 takes the WM_CLASS instance name (and the Wayland app id) from
# the program's file name, so StartupWMClass is that name.
file(STRINGS ${prefix}/share/applications/n64driver.desktop entry)
list(GET entry 0 group)
if(NOT group STREQUAL "[Desktop Entry]")
  message(FATAL_ERROR "the desktop entry does not start with [Desktop Entry]")
endif()
get_filename_component(program_name ${program} NAME)
foreach(line "Type=Application" "Exec=n64driver" "Icon=n64driver" "StartupWMClass=${program_name}")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the desktop entry lacks ${line}")
  endif()
endforeach()
foreach(key Name Comment Categories)
  set(found ${entry})
  list(FILTER found INCLUDE REGEX "^${key}=.+")
  if(NOT found)
    message(FATAL_ERROR "the desktop entry has no ${key}")
  endif()
endforeach()
message(STATUS "installed tree complete: ${prefix}")
