# cmake --install: the library, its header, a CMake package (find_package(Kestrix)
# gives Kestrix::kestrix) and a pkg-config module; on Windows also the import library
# and the .def. The host stand-ins go beside the library, since it needs them to load.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KESTRIX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kestrix)

if(NOT WIN32)
  # Finds the stand-ins in its own folder once installed.
  set_target_properties(kestrix PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS kestrix EXPORT KestrixTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS VornFoundation brenta QvxLib Stovan Pixmoor EXPORT KestrixTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/kestrix.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The stand-ins' headers, for hosts and examples that call them (Stovan's handles back
# the codec lists' memory callbacks).
file(GLOB host_headers ${PROJECT_SOURCE_DIR}/hostlibs/hostlib.h ${PROJECT_SOURCE_DIR}/hostlibs/*/*.h)
list(FILTER host_headers EXCLUDE REGEX "/Stovan/handle_block\\.h$")
install(FILES ${host_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kestrix-host)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kestrix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  get_property(def_file GLOBAL PROPERTY KESTRIX_DEF_FILE)
  install(FILES ${def_file} DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT KestrixTargets NAMESPACE Kestrix:: DESTINATION ${KESTRIX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KestrixConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KestrixConfig.cmake
                              INSTALL_DESTINATION ${KESTRIX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KestrixConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KestrixConfig.cmake ${PROJECT_BINARY_DIR}/KestrixConfigVersion.cmake
        DESTINATION ${KESTRIX_CMAKE_DIR})

configure_file(${PROJECT_SOURCE_DIR}/cmake/kestrix.pc.in ${PROJECT_BINARY_DIR}/kestrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kestrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
