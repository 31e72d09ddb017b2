# Install rules of the SDK (component "zvengine"): cmake --install BUILD --prefix P gives
# P/include/zvengine.h with the wire's header it includes (zvwire.h), P/lib/libzvengine.a, the package config for find_package(zvengine)
# in P/lib/cmake/zvengine (with zvengine_add_engine) and P/lib/pkgconfig/zvengine.pc.
include(CMakePackageConfigHelpers)

set(ZVENGINE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zvengine)

install(TARGETS zvengine EXPORT zvengineTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT zvengine)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/zvengine.h ${ZVWIRE_PUBLIC_HEADERS}
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT zvengine)
install(EXPORT zvengineTargets NAMESPACE zvengine::
  DESTINATION ${ZVENGINE_CMAKE_DIR} COMPONENT zvengine)

configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zvengineConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/zvengineConfig.cmake
  INSTALL_DESTINATION ${ZVENGINE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/zvengineConfigVersion.cmake
  VERSION ${ZVENGINE_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/zvengineConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/zvengineConfigVersion.cmake
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/zvengine-engine.cmake
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/zvsched_stub.cpp
  DESTINATION ${ZVENGINE_CMAKE_DIR} COMPONENT zvengine)

# pkg-config's paths are taken from where the file lies, so that the prefix the install is
# given counts, not the one configured
file(RELATIVE_PATH ZVENGINE_PC_TO_PREFIX /p/${CMAKE_INSTALL_LIBDIR}/pkgconfig /p)
string(REGEX REPLACE "/$" "" ZVENGINE_PC_TO_PREFIX "${ZVENGINE_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/zvengine.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/zvengine.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zvengine.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT zvengine)
