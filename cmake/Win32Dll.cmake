# Windows-only settings of addline.dll: the name without the "lib" prefix,
# the one export pinned by a .def file, the run-time libraries linked in so
# that the DLL needs nothing but system DLLs, a version resource, and the
# import library addline.lib for hosts that link at build time. The version
# resource names the copyright holder as LICENSE does (ADDLINE_COPYRIGHT).
enable_language(RC)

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

