# Builds the host project in embedding/ with addline as its subdirectory and
# checks what a host must be able to count on: the library works, nothing of
# addline lands in the host's install tree, and no compile option or
# definition of addline's own reaches the host's targets.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK}")
set(build "${WORK}/build")
run(${CMAKE_COMMAND} -S "${HOST_PROJECT}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    "-DADDLINE_SOURCE_DIR=${ADDLINE_SOURCE_DIR}" "-DADDLINE_HOST_DIR=${HOST_DIR}")
run(${CMAKE_COMMAND} --build "${build}" --target addline_c_host flag_probe)

# The library built inside the host works.
run_example("${build}/host/addline_c_host" "${WORK}" "the embedded library")

# Installing the host installs nothing of addline.
run(${CMAKE_COMMAND} --install "${build}" --prefix "${WORK}/prefix")
file(GLOB_RECURSE installed "${WORK}/prefix/*")
if(installed)
  string(REPLACE ";" "\n  " installed "${installed}")
  message(FATAL_ERROR "installing the host installed:\n  ${installed}")
endif()

# The probe's compile line holds only what the host itself asked for: the
# include directory, the output and the dependency file.
file(READ "${build}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(probe_command "")
foreach(i RANGE ${last})
  string(JSON file GET "${commands}" ${i} file)
  if(file MATCHES "flag_probe\\.cc$")
    string(JSON probe_command GET "${commands}" ${i} command)
  endif()
endforeach()
if(NOT probe_command)
  message(FATAL_ERROR "no compile command for the probe")
endif()
separate_arguments(words UNIX_COMMAND "${probe_command}")
list(POP_FRONT words)  # the compiler
set(takes_value OFF)
foreach(word IN LISTS words)
  if(takes_value)
    set(takes_value OFF)
  elseif(word MATCHES "^-(o|MT|MF|isystem)$")
    set(takes_value ON)
  elseif(word MATCHES "^-" AND NOT word MATCHES "^-(I.+|c|MD|MMD)$")
    message(FATAL_ERROR "'${word}' reached the host's probe: ${probe_command}")
  endif()
endforeach()
