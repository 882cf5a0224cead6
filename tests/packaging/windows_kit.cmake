# Makes the Windows kit with `cpack -G ZIP` from the build tree BUILD_DIR,
# checks what it holds, and unpacks it into WORK/kit for the installer tests.
# The DLL and the tool must be stripped (also by `cmake --install`), the
# version resource must carry LICENSE's copyright line, the documents,
# examples, NSIS include and WiX fragment must be the tree's own, and every
# link of the kit's documents must lead to a file of the kit.
# Takes CPACK, BUILD_DIR, WORK, SOURCE_DIR, VERSION, OBJDUMP, PYTHON.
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
set(shipped
  LICENSE README.md CHANGELOG.md include/addline.h nsis/addline.nsh
  wix/addline.wxs wix/wixl-build.py
  docs/addline.1 docs/change-log.md docs/installers.md docs/packaging.md docs/perf.md
  docs/perf.png docs/reliability.md docs/windows.md docs/ansible.md
  bench/results/results.md bench/results/search_bench.txt bench/results/worst_search.txt
  examples/example.ini examples/example-installed.ini examples/c/CMakeLists.txt
  examples/c/host.c examples/python/addline_ctypes.py examples/nsis/addline-example.nsi
  examples/wine/install.bat examples/wix/addline-example.wxs)
set(expected ${shipped}
  bin/addline.dll bin/addline.exe
  lib/addline.lib lib/cmake/addline/addlineConfig.cmake
  lib/cmake/addline/addlineConfigVersion.cmake
  lib/cmake/addline/addlineTargets-release.cmake
  lib/cmake/addline/addlineTargets.cmake lib/pkgconfig/addline.pc
  share/man/man1/addline.1)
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
foreach(file IN LISTS shipped)
  run(${CMAKE_COMMAND} -E compare_files "${kit}/${file}" "${SOURCE_DIR}/${file}")
endforeach()

# Every link of the kit's documents leads into the kit.
run("${PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/kit_links.py" "${kit}")
