# Runs an example on a fresh copy of example.ini and checks the result:
#   cmake -DSOURCE=example.ini -DEXPECTED=example-installed.ini -DWORK=dir
#         -P run_example.cmake PROGRAM [ARGS...]
# The copy's path is appended to the arguments; the program must exit with 0
# and leave the copy equal to EXPECTED byte for byte.
set(script_name run_example.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/command_args.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(copy "${WORK}/example.ini")
file(COPY_FILE "${SOURCE}" "${copy}")
execute_process(COMMAND ${command} "${copy}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${command} exited with ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${copy}" "${EXPECTED}"
                RESULT_VARIABLE different)
if(different)
  message(FATAL_ERROR "${copy} differs from ${EXPECTED}")
endif()
