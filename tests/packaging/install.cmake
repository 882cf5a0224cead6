# Installs the build tree BUILD_DIR into a fresh PREFIX and checks what lands
# there.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
foreach(pattern include/addline.h lib*/libaddline.so lib*/pkgconfig/addline.pc
        lib*/cmake/addline/addlineConfig.cmake
        lib*/cmake/addline/addlineConfigVersion.cmake
        share/man/man1/addline.1 share/bash-completion/completions/addline bin/addline)
  file(GLOB found "${PREFIX}/${pattern}")
  if(NOT found)
    message(FATAL_ERROR "nothing installed as ${pattern}")
  endif()
endforeach()
# The installed tool runs from the prefix, without the build tree.
execute_process(COMMAND "${PREFIX}/bin/addline" --version
                OUTPUT_VARIABLE version RESULT_VARIABLE status)
string(REGEX REPLACE "\n.*" "" first_line "${version}")
if(NOT status EQUAL 0 OR NOT first_line STREQUAL "addline ${VERSION}")
  message(FATAL_ERROR "the installed tool says '${version}' (exit ${status})")
endif()
