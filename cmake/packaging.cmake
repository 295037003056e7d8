# cpack: Debian packages from a native build (cpack -G DEB, best from the native-package
# preset), one zip from the Windows build. The components are those of install.cmake.
set(CPACK_PACKAGE_NAME kestrix)
set(CPACK_PACKAGE_VENDOR "The Kestrix developers")
set(CPACK_PACKAGE_CONTACT "Kestrix developers <kestrix@kestrix.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kestrix media utilities")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL runtime development command)
# The Python module's package, where the module is built (natively, Python found).
if(TARGET kestrix_python)
  list(APPEND CPACK_COMPONENTS_ALL python3)
endif()
# Release builds carry no debug information and ship without symbol tables; debugging
# is the RelWithDebInfo build's job.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # One zip: Kestrix.dll with the stand-ins and kestrix.exe in bin/, the import libraries
  # and Kestrix.def in lib/, the headers in include/, README and LICENSE on top.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Kestrix-${PROJECT_VERSION}-windows-x86)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The system libraries' packages are computed; Kestrix's own libraries are found in
  # this build, and the packages that hold them are named by the component dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  # Each package's description starts with its own synopsis line.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(kx_about "Kestrix is a library of media utilities for a media-encoding host
application and its plug-ins: animated GIF encoding in memory, video and
audio codec lists, private metadata inside RIFF/AVI files, and services for
the host (files, settings, formatting, a clock, text, geometry, pixels).")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkestrix0)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "media utilities for host applications - shared library
${kx_about}

This package holds the shared library and the stand-ins for the host's own
libraries that it loads.")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkestrix-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "media utilities for host applications - development files
${kx_about}

This package holds the C headers, the CMake package (find_package(Kestrix),
target Kestrix::kestrix) and the pkg-config module kestrix.")

  set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME kestrix)
  set(CPACK_DEBIAN_COMMAND_PACKAGE_SECTION graphics)
  set(CPACK_COMPONENT_COMMAND_DEPENDS runtime)
  set(CPACK_DEBIAN_COMMAND_DESCRIPTION "animated GIFs, AVI metadata and codec lists from a shell
The kestrix command drives the Kestrix library through its exports the way
a host does: animated GIFs from PNG frames or a raw video pipe; timecodes,
reel names, comments and other metadata inside AVI files; the video and
audio codec lists; and a demo that shows all three.")

  set(CPACK_DEBIAN_PYTHON3_PACKAGE_NAME python3-kestrix)
  set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON3_DEPENDS runtime)
  set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS "${KESTRIX_PYTHON_DEB_DEPENDS}")
  set(CPACK_DEBIAN_PYTHON3_DESCRIPTION "animated GIFs and AVI metadata from Python
The kestrix module for Python 3 binds the engines of the kestrix command:
animated GIFs from NumPy arrays or Pillow images, written frame by frame
with a palette from every frame; timecodes, reel names, comments and other
metadata edited in place inside AVI files; and the codec lists of the
Kestrix library.")

  # Every package carries the licence and a changelog, as Debian asks.
  foreach(component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER ${component} upper)
    set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright DESTINATION ${doc_dir} COMPONENT ${component})
    kestrix_install_gzipped(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${doc_dir} ${component})
  endforeach()
endif()

include(CPack)
