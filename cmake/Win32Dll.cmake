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


# The Windows Installer custom actions (src/msi): their logic on the
# platform layer, which the Wine tests link too, and the entry points that
# Windows Installer calls, in the DLL alone. msi.dll is part of every
# Windows (and of Wine): importing it costs a host that never runs an action
# nothing but its load.
add_library(addline_msi STATIC
  src/msi/action_data.cc
  src/msi/exact_removal.cc
  src/msi/installer_keys_win32.cc
  src/msi/journal.cc
  src/msi/product_state.cc
  src/msi/row_actions.cc)
target_link_libraries(addline_msi PUBLIC addline_core PRIVATE addline_warnings)
target_sources(addline PRIVATE src/msi/custom_actions.cc)
target_link_libraries(addline PRIVATE addline_msi msi)
