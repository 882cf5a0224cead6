# The one list of exports, src/api/exports.txt, made into what each linker
# reads: a version script for ELF (every other symbol local) and a .def file
# for the Windows DLL (undecorated names pinned to their ordinals). Names
# marked "windows" go into the .def file only; a stdcall function's entry
# ends in "@" and its argument bytes, and is exported under its bare name.
# Sets ADDLINE_EXPORTS_FILE to the generated file for this platform.
set(addline_exports_source ${PROJECT_SOURCE_DIR}/src/api/exports.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${addline_exports_source})
file(STRINGS ${addline_exports_source} addline_export_lines REGEX "^[^#]")

set(addline_version_script "{\n  global:\n")
set(addline_def "LIBRARY addline.dll\nEXPORTS\n")
set(addline_ordinals "")
foreach(entry IN LISTS addline_export_lines)
  if(NOT entry MATCHES "^([A-Za-z_][A-Za-z0-9_]*)[ \t]+([1-9][0-9]*)([ \t]+windows)?([ \t]+@([0-9]+))?[ \t]*$")
    message(FATAL_ERROR "${addline_exports_source}: \"${entry}\" is not NAME ORDINAL [windows] [@BYTES]")
  endif()
  set(name ${CMAKE_MATCH_1})
  set(ordinal ${CMAKE_MATCH_2})
  set(windows_only ${CMAKE_MATCH_3})
  set(stdcall_bytes ${CMAKE_MATCH_5})
  if(NOT "${stdcall_bytes}" STREQUAL "" AND NOT windows_only)
    message(FATAL_ERROR "${addline_exports_source}: ${name} is stdcall but not windows-only")
  endif()
  if(ordinal IN_LIST addline_ordinals)
    message(FATAL_ERROR "${addline_exports_source}: ordinal ${ordinal} given twice")
  endif()
  list(APPEND addline_ordinals ${ordinal})
  # The UTF-16 forms take wchar_t, which is 16 bits only on Windows.
  if(NOT windows_only)
    string(APPEND addline_version_script "    ${name};\n")
  endif()
  # The 32-bit compilers decorate a stdcall function's symbol with its
  # argument bytes; the export keeps the bare name that hosts look up.
  if(NOT "${stdcall_bytes}" STREQUAL "" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    string(APPEND addline_def "  ${name} = ${name}@${stdcall_bytes} @${ordinal}\n")
  else()
    string(APPEND addline_def "  ${name} @${ordinal}\n")
  endif()
endforeach()
string(APPEND addline_version_script "  local: *;\n};\n")

# Written only when the content changes, so that a new configuration does
# not relink the library.
if(WIN32)
  set(ADDLINE_EXPORTS_FILE ${PROJECT_BINARY_DIR}/addline.def)
  file(CONFIGURE OUTPUT ${ADDLINE_EXPORTS_FILE} CONTENT "${addline_def}")
else()
  set(ADDLINE_EXPORTS_FILE ${PROJECT_BINARY_DIR}/exports.map)
  file(CONFIGURE OUTPUT ${ADDLINE_EXPORTS_FILE} CONTENT "${addline_version_script}")
endif()
