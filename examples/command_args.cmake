# For the example scripts run as `cmake -D... -P SCRIPT PROGRAM [ARGS...]`:
# sets `command` to PROGRAM and its arguments, the words behind the script,
# whose file name the including script sets as `script_name`; fails when
# there are none.
set(command)
set(collect OFF)
foreach(i RANGE 1 ${CMAKE_ARGC})
  if(i EQUAL CMAKE_ARGC)
    break()
  endif()
  get_filename_component(word_name "${CMAKE_ARGV${i}}" NAME)
  if(collect)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(word_name STREQUAL script_name)
    set(collect ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "no program given")
endif()
