# Builds the C host example against the package installed in PREFIX, with
# find_package (MODE find_package) or with the compiler and pkg-config alone
# (MODE pkg_config), and runs it on a copy of the example configuration.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(MODE STREQUAL "find_package")
  run(${CMAKE_COMMAND} -S "${HOST_DIR}" -B "${WORK}/build" -G "${GENERATOR}"
      "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${PREFIX}")
  run(${CMAKE_COMMAND} --build "${WORK}/build")
  set(host "${WORK}/build/addline_c_host")

  # The version file takes the same major version and refuses another one.
  file(WRITE "${WORK}/version/CMakeLists.txt" "
cmake_minimum_required(VERSION 3.25)
project(addline_version NONE)
find_package(addline ${VERSION} EXACT REQUIRED)
find_package(addline 2 QUIET)
if(addline_FOUND)
  message(FATAL_ERROR \"version 2 was accepted\")
endif()
")
  run(${CMAKE_COMMAND} -S "${WORK}/version" -B "${WORK}/version/build"
      "-DCMAKE_PREFIX_PATH=${PREFIX}")
else()
  file(GLOB_RECURSE pc "${PREFIX}/addline.pc")
  get_filename_component(pcdir "${pc}" DIRECTORY)
  set(ENV{PKG_CONFIG_PATH} "${pcdir}")
  foreach(query modversion cflags libs variable=libdir)
    execute_process(COMMAND "${PKG_CONFIG}" --${query} addline
                    OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "pkg-config --${query} addline failed")
    endif()
    string(REGEX REPLACE "[^a-z]" "_" query "${query}")
    set(${query} "${answer}")
  endforeach()
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config says version ${modversion}")
  endif()
  separate_arguments(cflags UNIX_COMMAND "${cflags}")
  separate_arguments(libs UNIX_COMMAND "${libs}")
  set(host "${WORK}/addline_c_host")
  run("${C_COMPILER}" ${cflags} "${HOST_DIR}/host.c" -o "${host}" ${libs}
      "-Wl,-rpath,${variable_libdir}")
endif()

run_example("${host}" "${WORK}" "the host built with ${MODE}")
