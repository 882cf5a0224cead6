# Windows-only settings of addline.dll: the name without the "lib" prefix,
# the exports pinned to their ordinals by the generated .def file
# (ADDLINE_EXPORTS_FILE), the run-time libraries linked in so that the DLL
# needs nothing but system DLLs, a version resource, and the import library
# addline.lib for hosts that link at build time. The version resource names
# the copyright holder as LICENSE does (ADDLINE_COPYRIGHT).
enable_language(RC)

configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/version.rc.in
  ${PROJECT_BINARY_DIR}/addline_version.rc @ONLY)
target_sources(addline PRIVATE
  ${ADDLINE_EXPORTS_FILE}
  ${PROJECT_BINARY_DIR}/addline_version.rc)

set_target_properties(addline PROPERTIES
  PREFIX ""
  IMPORT_PREFIX ""
  IMPORT_SUFFIX ".lib")
if(MINGW)
  target_link_options(addline PRIVATE -static -static-libgcc -static-libstdc++)
endif()

