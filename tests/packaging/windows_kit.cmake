# Makes the Windows kit with `cpack -G ZIP` from the build tree BUILD_DIR,
# checks what it holds, and unpacks it into WORK/kit for the installer test.
# The DLL and the tool must be stripped (also by `cmake --install`), the
# version resource must carry LICENSE's copyright line, README, LICENSE and
# the documents for installer authors must be the tree's own.
# Takes CPACK, BUILD_DIR, WORK, SOURCE_DIR, VERSION, OBJDUMP.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)

file(REMOVE_RECURSE "${WORK}")
run("${CPACK}" -G ZIP --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK}")
set(top "addline-${VERSION}-win32")
set(zip "${WORK}/${top}.zip")
if(NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack made no ${top}.zip")
endif()

# Every file of the kit, and nothing else.
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zip}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}")
endif()
message(STATUS "${zip}:\n${listing}")
string(REGEX REPLACE "\n$" "" listing "${listing}")
string(REPLACE "\n" ";" entries "${listing}")
list(FILTER entries EXCLUDE REGEX "/$")
list(SORT entries)
set(expected
  LICENSE README.md bin/addline.dll bin/addline.exe include/addline.h
  docs/change-log.md docs/installers.md docs/windows.md
  lib/addline.lib lib/cmake/addline/addlineConfig.cmake
  lib/cmake/addline/addlineConfigVersion.cmake
  lib/cmake/addline/addlineTargets-release.cmake
  lib/cmake/addline/addlineTargets.cmake lib/pkgconfig/addline.pc
  nsis/addline.nsh share/man/man1/addline.1)
list(TRANSFORM expected PREPEND "${top}/")
list(SORT expected)
if(NOT entries STREQUAL expected)
  string(REPLACE ";" "\n  " entries "${entries}")
  string(REPLACE ";" "\n  " expected "${expected}")
  message(FATAL_ERROR "the kit holds\n  ${entries}\ninstead of\n  ${expected}")
endif()

file(MAKE_DIRECTORY "${WORK}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${WORK}/unpacked"
                COMMAND_ERROR_IS_FATAL ANY)
file(RENAME "${WORK}/unpacked/${top}" "${WORK}/kit")
set(kit "${WORK}/kit")

# Stripped, in the kit and after a plain `cmake --install` (which installers
# embed as well): no symbol table, no debug sections.
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${WORK}/installed")
foreach(binary kit/bin/addline.dll kit/bin/addline.exe installed/bin/addline.dll
        installed/bin/addline.exe)
  execute_process(COMMAND "${OBJDUMP}" -h -t "${WORK}/${binary}" OUTPUT_VARIABLE dump
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR dump MATCHES "\\.debug_" OR NOT dump MATCHES "SYMBOL TABLE:\nno symbols")
    message(FATAL_ERROR "${binary} is not stripped:\n${dump}")
  endif()
endforeach()

# The copyright line of LICENSE, as the UTF-16LE string of the version
# resource.
file(STRINGS "${SOURCE_DIR}/LICENSE" copyright REGEX "^Copyright " LIMIT_COUNT 1)
string(HEX "${copyright}" ascii)
string(REGEX REPLACE "(..)" "\\100" utf16 "${ascii}")
file(READ "${kit}/bin/addline.dll" dll HEX)
string(FIND "${dll}" "${utf16}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the DLL's version resource lacks '${copyright}'")
endif()

# Shipped as they are in the tree.
foreach(file LICENSE README.md include/addline.h nsis/addline.nsh docs/change-log.md
        docs/installers.md docs/windows.md)
  run(${CMAKE_COMMAND} -E compare_files "${kit}/${file}" "${SOURCE_DIR}/${file}")
endforeach()
