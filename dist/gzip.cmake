# Compresses files for installation as Debian wants them (gzip -9n: no
# name, no time stamp, so the same input gives the same bytes).
#   cmake -DGZIP=<gzip> -DOUT=<dir> -DFILES=<a;b;...> -P gzip.cmake   every file into OUT as <name>.gz
#   cmake -DGZIP=<gzip> -DOUT=<dir> -DGLOB=<dir/*.1> -P gzip.cmake   likewise, after clearing OUT of *.gz
if(DEFINED GLOB)
  file(GLOB FILES ${GLOB})
  file(GLOB stale ${OUT}/*.gz)
  if(stale)
    file(REMOVE ${stale})
  endif()
endif()
file(MAKE_DIRECTORY ${OUT})
foreach(f IN LISTS FILES)
  get_filename_component(name ${f} NAME)
  execute_process(COMMAND ${GZIP} -9nc ${f} OUTPUT_FILE ${OUT}/${name}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${f}: ${rc}")
  endif()
endforeach()
