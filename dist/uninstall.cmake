# Removes what `make install` puts under $DESTDIR$PREFIX: the build tree is
# installed once more (dist/install.cmake, so a tree copied since it was
# built serves too) into a scratch directory to learn the file list, then
# those files go, and so do our own directories (include/zelvora,
# lib/.../cmake/zelvora, share/doc/zelvora, ...) once empty.
#   DESTDIR=... cmake -DBUILD=<build dir> -DPREFIX=<prefix> -P uninstall.cmake
if(NOT EXISTS "${BUILD}/cmake_install.cmake")
  message(FATAL_ERROR "${BUILD} is not a configured build tree; run make first")
endif()
get_filename_component(BUILD "${BUILD}" ABSOLUTE)
set(stage "${BUILD}/uninstall-stage")
file(REMOVE_RECURSE "${stage}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${stage}" ${CMAKE_COMMAND} "-DBUILD=${BUILD}" "-DPREFIX=${PREFIX}"
                        -P "${CMAKE_CURRENT_LIST_DIR}/install.cmake"
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "listing the installed files failed")
endif()
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
file(REMOVE_RECURSE "${stage}")

set(root "$ENV{DESTDIR}")
set(removed 0)
set(dirs)
foreach(rel IN LISTS files)
  set(path "${root}/${rel}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    file(REMOVE "${path}")
    math(EXPR removed "${removed} + 1")
  endif()
  get_filename_component(dir "${path}" DIRECTORY)
  list(APPEND dirs "${dir}")
endforeach()
list(REMOVE_DUPLICATES dirs)
foreach(dir IN LISTS dirs)
  get_filename_component(name "${dir}" NAME)
  if(name MATCHES "zelvora" AND IS_DIRECTORY "${dir}")
    file(GLOB left "${dir}/*")
    if(NOT left)
      file(REMOVE_RECURSE "${dir}")
    endif()
  endif()
endforeach()
message(STATUS "removed ${removed} files from ${root}${PREFIX}")
