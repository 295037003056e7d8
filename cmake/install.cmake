# cmake --install: the library, its headers, a CMake package (find_package(Kestrix) gives
# Kestrix::kestrix) and a pkg-config module; on Windows also the import library and the
# .def; the kestrix command with its man page. Three components, one a Debian package:
#   runtime      libkestrix0     the shared library and the host stand-ins it loads
#   development  libkestrix-dev  headers, the link-time name, CMake package, pkg-config
#   command      kestrix         the command and kestrix(1)
# python/CMakeLists.txt adds a fourth, installed only when asked for:
#   python3      python3-kestrix the Python module in the system's dist-packages
#
# The stand-ins carry the host's generic library names, so natively they live in a
# folder of Kestrix's own below the library folder, found through the run paths, and
# never shadow another library of the system. On Windows they sit beside Kestrix.dll,
# where the loader looks.
include(CMakePackageConfigHelpers)

# Installs file compressed as man and Debian want it (no name or time stamp inside, so
# the bytes depend on the text alone); the file is read again whenever it changes.
function(kestrix_install_gzipped file destination component)
  cmake_path(GET file FILENAME name)
  set(gzipped ${PROJECT_BINARY_DIR}/gzipped/${name}.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/gzipped)
  execute_process(COMMAND gzip -9nc ${file} OUTPUT_FILE ${gzipped} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  install(FILES ${gzipped} DESTINATION ${destination} COMPONENT ${component})
endfunction()

set(KESTRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrix)
if(WIN32)
  set(kx_hostlib_dir ${CMAKE_INSTALL_LIBDIR})
else()
  set(kx_hostlib_dir ${CMAKE_INSTALL_LIBDIR}/kestrix)
  set_target_properties(kestrix PROPERTIES INSTALL_RPATH "$ORIGIN/kestrix")
endif()

install(TARGETS kestrix EXPORT KestrixTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS VornFoundation brenta QvxLib Stovan Pixmoor EXPORT KestrixTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        LIBRARY DESTINATION ${kx_hostlib_dir} COMPONENT runtime
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/include/kestrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestrix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development)
# The stand-ins' headers, for hosts and examples that call them (Stovan's handles back
# the codec lists' memory callbacks).
file(GLOB host_headers ${PROJECT_SOURCE_DIR}/hostlibs/hostlib.h ${PROJECT_SOURCE_DIR}/hostlibs/*/*.h)
list(FILTER host_headers EXCLUDE REGEX "/Stovan/handle_block\\.h$")
install(FILES ${host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrix-host COMPONENT development)
if(WIN32)
  get_property(def_file GLOBAL PROPERTY KESTRIX_DEF_FILE)
  install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  # A Windows tree has no package manager to say what it is and under which licence.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
          COMPONENT runtime)
endif()

install(EXPORT KestrixTargets NAMESPACE Kestrix:: DESTINATION ${KESTRIX_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestrixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KestrixConfig.cmake
                              INSTALL_DESTINATION ${KESTRIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestrixConfig.cmake ${PROJECT_BINARY_DIR}/KestrixConfigVersion.cmake
        DESTINATION ${KESTRIX_CMAKE_DIR} COMPONENT development)

if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrix.pc.in ${PROJECT_BINARY_DIR}/kestrix.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kestrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          COMPONENT development)
endif()

# The command finds the library and the stand-ins from where it is installed, so an
# unpacked tree runs as it is.
if(TARGET kestrix_cli)
  if(NOT WIN32)
    file(RELATIVE_PATH kx_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(kestrix_cli PROPERTIES
      INSTALL_RPATH "$ORIGIN/${kx_bin_to_lib};$ORIGIN/${kx_bin_to_lib}/kestrix")
    kestrix_install_gzipped(${PROJECT_SOURCE_DIR}/tools/kestrix/kestrix.1 ${CMAKE_INSTALL_MANDIR}/man1 command)
  endif()
  install(TARGETS kestrix_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT command)
  # The video module, loaded by the command when it opens a video; found from the
  # command's folder (media/video/module_loader.cpp).
  if(TARGET kestrix_video)
    install(TARGETS kestrix_video LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kestrix COMPONENT command)
  endif()
endif()
