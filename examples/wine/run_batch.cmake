# Runs install.bat and compares the copy that it leaves with the source:
#   cmake -DSOURCE=example.ini -DEXPECTED=example-installed.ini -DCOPY=path
#         -P run_batch.cmake WINE cmd /c install.bat ADDLINE_EXE SOURCE COPY
# The batch must exit with 0 and leave COPY equal to SOURCE byte for byte.
# The comparison is first shown to tell SOURCE and EXPECTED apart, so that
# the test can fail.
set(script_name run_batch.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../command_args.cmake)

function(same a b out)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${a}" "${b}"
                  RESULT_VARIABLE different)
  if(different)
    set(${out} OFF PARENT_SCOPE)
  else()
    set(${out} ON PARENT_SCOPE)
  endif()
endfunction()

same("${SOURCE}" "${EXPECTED}" equal)
if(equal)
  message(FATAL_ERROR "the comparison finds ${SOURCE} and ${EXPECTED} equal")
endif()
get_filename_component(dir "${COPY}" DIRECTORY)
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}")
execute_process(COMMAND ${command} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the batch exited with ${status}")
endif()
same("${COPY}" "${SOURCE}" equal)
if(NOT equal)
  file(READ "${COPY}" content)
  message(FATAL_ERROR "the copy is not the source again:\n${content}")
endif()
