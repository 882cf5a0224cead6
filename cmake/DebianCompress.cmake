# Run by CPack on the staged tree before it makes the Debian package:
# compresses the manual pages and the changelog as Debian does (gzip -9n,
# without name or time stamp, so that a rebuild gives the same bytes).
find_program(ADDLINE_GZIP gzip REQUIRED)
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/share/man/man[^/]*/[^/]*[^z]$|/share/doc/[^/]*/changelog$")
    execute_process(COMMAND "${ADDLINE_GZIP}" -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
