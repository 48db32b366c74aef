include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS rizavazo EXPORT RIZavazoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The public headers (PublicHeaders.cmake), by name, under include/rizavazo
# with the paths the sources use.
foreach(header IN LISTS RZ_PUBLIC_HEADERS)
  cmake_path(GET header PARENT_PATH folder)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/rizavazo/${folder})
endforeach()

install(EXPORT RIZavazoTargets NAMESPACE RIZavazo::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/RIZavazo)
configure_package_config_file(cmake/RIZavazoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/RIZavazoConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/RIZavazo)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/RIZavazoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/RIZavazoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/RIZavazoConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/RIZavazo)

# The .pc file finds its prefix from its own place, so that an install with
# `cmake --install --prefix DIR` is right wherever DIR is.
file(RELATIVE_PATH RZ_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" RZ_PC_TO_PREFIX "${RZ_PC_TO_PREFIX}")
configure_file(cmake/rizavazo.pc.in ${CMAKE_CURRENT_BINARY_DIR}/rizavazo.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rizavazo.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
