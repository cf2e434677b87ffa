# Package configuration: `find_package(Calyx)` gives Calyx::Core and, when
# built, Calyx::GUI, with their include folders and dependencies.
include(CMakePackageConfigHelpers)

set(CALYX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Calyx)
set(CALYX_WITH_GUI ${CALYX_BUILD_GUI})

install(EXPORT CalyxTargets NAMESPACE Calyx:: DESTINATION ${CALYX_CMAKE_DIR})
export(EXPORT CalyxTargets NAMESPACE Calyx:: FILE ${PROJECT_BINARY_DIR}/CalyxTargets.cmake)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CalyxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CalyxConfig.cmake
  INSTALL_DESTINATION ${CALYX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CalyxConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/CalyxConfig.cmake ${PROJECT_BINARY_DIR}/CalyxConfigVersion.cmake
  DESTINATION ${CALYX_CMAKE_DIR})
