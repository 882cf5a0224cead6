# Windows-only settings of addline.dll: the name without the "lib" prefix,
# the one export pinned by a .def file, the run-time libraries linked in so
# that the DLL needs nothing but system DLLs, a version resource, and the
# import library addline.lib for hosts that link at build time. The DLL and
# the tool are installed stripped: installers embed them, and the symbols of
# the statically linked run-time libraries would double their size. The
# build tree keeps its symbols for debugging.
enable_language(RC)

# The version resource names the copyright holder exactly as LICENSE does.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ADDLINE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version.rc.in
  ${PROJECT_BINARY_DIR}/addline_version.rc @ONLY)
target_sources(addline PRIVATE
  ${PROJECT_SOURCE_DIR}/src/platform/win32/addline.def
  ${PROJECT_BINARY_DIR}/addline_version.rc)

set_target_properties(addline PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
target_link_options(addline PRIVATE -static -static-libgcc -static-libstdc++)

# Runs at the end of the top-level directory, after its install rules: the
# files are stripped where they have just been installed.
function(addline_strip_installed_windows_binaries)
  if(DEFINED ADDLINE_INSTALL AND NOT ADDLINE_INSTALL)
    return()
  endif()
  foreach(target addline addline_tool)
    install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)" COMPONENT runtime)
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL addline_strip_installed_windows_binaries)
