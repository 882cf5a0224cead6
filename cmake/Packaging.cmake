# The packages that CPack makes from the installed tree: on Linux the Debian
# packages addline and libaddline-dev (cpack -G DEB, from a build configured
# for the prefix /usr), from the 32-bit Windows build a zip kit for
# installer authors (cpack -G ZIP).
set(CPACK_PACKAGE_NAME addline)
set(CPACK_PACKAGE_VENDOR "The addline developers")
set(CPACK_PACKAGE_DESCRIPTION "addline inserts one line of text into a CR LF text configuration file at a
place found by text markers in the file itself, and can record each change
in a change log so that an uninstaller takes the line out again.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(ADDLINE_PACKAGE_MAINTAINER "The addline developers <addline-dev@example.org>"
  CACHE STRING "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${ADDLINE_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)

if(WIN32)
  # The kit: beside the installed DLL, tool, import library and header, the
  # NSIS include, the WiX fragment and the script that builds a package with
  # it under wixl, the documents and the examples that they show, and the
  # terms under which all of it may be shipped. Every link of the documents
  # leads to a file of the kit (tests/packaging/kit_links.py checks it).
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  install(FILES ${PROJECT_SOURCE_DIR}/nsis/addline.nsh DESTINATION nsis COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/wix/addline.wxs DESTINATION wix COMPONENT development)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/wix/wixl-build.py DESTINATION wix COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION . COMPONENT runtime)
  # The documents, where the README's links find them, with what they link
  # to: the figure and the measurements of the performance write-up.
  install(FILES
    ${PROJECT_SOURCE_DIR}/docs/installers.md ${PROJECT_SOURCE_DIR}/docs/windows.md
    ${PROJECT_SOURCE_DIR}/docs/change-log.md ${PROJECT_SOURCE_DIR}/docs/packaging.md
    ${PROJECT_SOURCE_DIR}/docs/reliability.md ${PROJECT_SOURCE_DIR}/docs/perf.md
    ${PROJECT_SOURCE_DIR}/docs/perf.png ${PROJECT_SOURCE_DIR}/docs/addline.1
    ${PROJECT_SOURCE_DIR}/docs/ansible.md
    DESTINATION docs COMPONENT development)
  install(FILES ${PROJECT_SOURCE_DIR}/bench/results/results.md
    ${PROJECT_SOURCE_DIR}/bench/results/search_bench.txt
    ${PROJECT_SOURCE_DIR}/bench/results/worst_search.txt
    DESTINATION bench/results COMPONENT development)
  # The examples that the documents show, each as the tests run it.
  install(FILES ${PROJECT_SOURCE_DIR}/examples/example.ini
    ${PROJECT_SOURCE_DIR}/examples/example-installed.ini DESTINATION examples
    COMPONENT development)
  foreach(example c/CMakeLists.txt c/host.c python/addline_ctypes.py
          nsis/addline-example.nsi wine/install.bat wix/addline-example.wxs)
    get_filename_component(example_dir ${example} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/examples/${example} DESTINATION examples/${example_dir}
      COMPONENT development)
  endforeach()
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
  include(CPack)
  return()
endif()

# The Debian packages, one per component: addline (the tool, the library
# under the multiarch directory, the manual page and the registry stand-in's
# default directory) and libaddline-dev (the header, the library's link, the
# pkg-config file and the CMake package). Each carries the Debian copyright
# file and changelog in its own documentation directory; files that only the
# packages need are components of their own that no plain `cmake --install`
# installs.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL runtime debian_runtime development debian_development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME addline)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
# The first line of each description is the package's synopsis.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "${PROJECT_DESCRIPTION}
${CPACK_PACKAGE_DESCRIPTION}
This package holds the command-line tool and the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libaddline-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "addline (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "${PROJECT_DESCRIPTION} (development files)
${CPACK_PACKAGE_DESCRIPTION}
This package holds the header and what finds the library for a build:
the pkg-config file and the CMake package.")

set(debian_dir ${PROJECT_BINARY_DIR}/debian)

# The copyright file in Debian's machine-readable form, its license text
# taken from LICENSE.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
list(FILTER license_lines EXCLUDE REGEX "^(MIT License|Copyright .*)$")
set(license_text "")
set(blank ON)
foreach(line IN LISTS license_lines)
  if(line STREQUAL "")
    if(NOT blank)
      string(APPEND license_text " .\n")
    endif()
    set(blank ON)
  else()
    string(APPEND license_text " ${line}\n")
    set(blank OFF)
  endif()
endforeach()
string(REGEX REPLACE " \\.\n$" "" license_text "${license_text}")
string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${ADDLINE_COPYRIGHT}")
file(WRITE ${debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${CPACK_PACKAGE_NAME}

Files: *
Copyright: ${copyright_holder}
License: Expat

License: Expat
${license_text}")

# A native package's changelog; dated by SOURCE_DATE_EPOCH where that is
# set, so that the package can be rebuilt bit for bit.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${debian_dir}/changelog
"${CPACK_PACKAGE_NAME} (${PROJECT_VERSION}) unstable; urgency=medium

  * Version ${PROJECT_VERSION}.

 -- ${ADDLINE_PACKAGE_MAINTAINER}  ${changelog_date}
")

foreach(component runtime development)
  string(TOUPPER ${component} upper)
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
    COMPONENT debian_${component} EXCLUDE_FROM_ALL)
endforeach()
install(DIRECTORY DESTINATION /var/lib/addline/registry/HKEY_LOCAL_MACHINE
  COMPONENT debian_runtime EXCLUDE_FROM_ALL)

# The dynamic linker's cache is renewed by a trigger once per run of dpkg.
file(WRITE ${debian_dir}/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian compresses manual pages and changelogs inside the package.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianCompress.cmake)

# Packages are made for the prefix /usr, where the library directory is the
# multiarch one; another prefix would give a package that installs into the
# wrong places.
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr")
    message(FATAL_ERROR "Debian packages are made from a build configured with "
      "-DCMAKE_INSTALL_PREFIX=/usr (this one has @CMAKE_INSTALL_PREFIX@)")
  endif()
  # Each package's description starts with its own synopsis; CPack would
  # put the one project summary in front of both unless it is the default.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
endif()
]] @ONLY)

include(CPack)
foreach(component runtime development)
  cpack_add_component(${component} GROUP ${component})
  cpack_add_component(debian_${component} GROUP ${component})
endforeach()
