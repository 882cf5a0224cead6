# Runs an example on a fresh copy of example.ini and checks the result:
#   cmake -DSOURCE=example.ini -DEXPECTED=example-installed.ini -DWORK=dir
#         -P run_example.cmake PROGRAM [ARGS...]
# The copy's path is appended to the arguments; the program must exit with 0
# and leave the copy equal to EXPECTED byte for byte.
set(command)
set(collect OFF)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  if(collect)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} MATCHES "run_example\\.cmake$")
    set(collect ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no program given")
endif()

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
