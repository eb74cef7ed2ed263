include(CMakePackageConfigHelpers)
install(TARGETS liborvix2 EXPORT liborvix2Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/liborvix2 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT liborvix2Targets NAMESPACE liborvix2:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/liborvix2)
configure_package_config_file(cmake/liborvix2Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/liborvix2Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/liborvix2)
# 2.12.x only, as the library's own API version check: find_package(liborvix2 2) is refused.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/liborvix2ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/liborvix2Config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/liborvix2ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/liborvix2)
file(RELATIVE_PATH OX2_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/liborvix2.pc.in ${CMAKE_CURRENT_BINARY_DIR}/liborvix2.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/liborvix2.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# A recording of the example's synthetic scene, to play without a camera.
install(FILES examples/data/synthetic-scene.bag DESTINATION ${CMAKE_INSTALL_DATADIR}/liborvix2)
