# Helpers of the packaging scripts.

# Runs a command and stops the script when it fails.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "failed (${status}): ${line}")
  endif()
endfunction()

# Runs `host` on a copy of SOURCE in `dir` and stops the script unless the
# copy then equals EXPECTED; `what` names the host in the message.
function(run_example host dir what)
  file(COPY_FILE "${SOURCE}" "${dir}/example.ini")
  run("${host}" "${dir}/example.ini")
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${dir}/example.ini" "${EXPECTED}"
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${what} left a wrong file")
  endif()
endfunction()
