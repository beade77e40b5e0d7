# Installs a built tree under $DESTDIR$PREFIX as `cmake --install` does,
# also when the tree was copied or moved after it was configured. Its
# install scripts name the folders it was configured in (the source and
# the build folder, read from its cache); for a tree that is elsewhere now
# they are rewritten, into <build>/relocated-install/, to name where it is.
#   DESTDIR=... cmake -DBUILD=<build dir> [-DSOURCE=<source dir>] -DPREFIX=<prefix> -P install.cmake
# SOURCE defaults to the source tree this file is in.
if(NOT EXISTS "${BUILD}/CMakeCache.txt" OR NOT EXISTS "${BUILD}/cmake_install.cmake")
  message(FATAL_ERROR "${BUILD} is not a configured build tree; run make first")
endif()
get_filename_component(BUILD "${BUILD}" ABSOLUTE)

file(STRINGS "${BUILD}/CMakeCache.txt" built_in REGEX "^CMAKE_CACHEFILE_DIR:INTERNAL=")
file(STRINGS "${BUILD}/CMakeCache.txt" source_was REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
string(REGEX REPLACE "^[^=]*=" "" built_in "${built_in}")
string(REGEX REPLACE "^[^=]*=" "" source_was "${source_was}")
if(NOT SOURCE)
  set(SOURCE "${CMAKE_CURRENT_LIST_DIR}/..")
endif()
get_filename_component(SOURCE "${SOURCE}" ABSOLUTE)

if(built_in STREQUAL BUILD AND source_was STREQUAL SOURCE)
  set(script "${BUILD}/cmake_install.cmake")
else()
  message(STATUS "installing the tree built in ${built_in} from ${BUILD}")
  set(stage "${BUILD}/relocated-install")
  file(REMOVE_RECURSE "${stage}")
  file(GLOB_RECURSE scripts RELATIVE "${BUILD}" "${BUILD}/cmake_install.cmake" "${BUILD}/*/cmake_install.cmake")
  list(FILTER scripts EXCLUDE REGEX "^relocated-install/")
  foreach(rel IN LISTS scripts)
    file(READ "${BUILD}/${rel}" text)
    # Placeholders first: one old folder may begin the other, or a new one.
    string(REPLACE "include(\"${built_in}/" "include(\"@stage@/" text "${text}")
    string(REPLACE "${built_in}" "@build@" text "${text}")
    string(REPLACE "${source_was}" "@source@" text "${text}")
    string(REPLACE "@stage@" "${stage}" text "${text}")
    string(REPLACE "@build@" "${BUILD}" text "${text}")
    string(REPLACE "@source@" "${SOURCE}" text "${text}")
    file(WRITE "${stage}/${rel}" "${text}")
  endforeach()
  set(script "${stage}/cmake_install.cmake")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} "-DCMAKE_INSTALL_PREFIX=${PREFIX}" -P "${script}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing ${BUILD} failed")
endif()
