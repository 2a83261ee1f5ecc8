# cmake --install: the four libraries as Quorin::platform, Quorin::sdk, Quorin::hostplayer and
# Quorin::plugin, their headers (include/quorin/..., include/kivo/hostplayer/...), the CMake
# package QuorinConfig.cmake with its version file, and quorin.pc (and quorin-service.pc for
# the embedded service) for pkg-config. The commands quorin-demo and quorin-service install
# from their own folders, the service's scenarios beside them under share/quorin.
include(CMakePackageConfigHelpers)
# The embedded service joins the package where it is built (tools/service).
if(TARGET quorin_service_lib)
  set(QUORIN_WITH_SERVICE ON)
else()
  set(QUORIN_WITH_SERVICE OFF)
endif()

set(QUORIN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quorin)
install(TARGETS quorin_platform quorin_sdk kivo_hostplayer quorin_plugin
  EXPORT QuorinTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT QuorinTargets NAMESPACE Quorin:: DESTINATION ${QUORIN_CMAKE_DIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QuorinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuorinConfig.cmake INSTALL_DESTINATION ${QUORIN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuorinConfig.cmake ${PROJECT_BINARY_DIR}/QuorinConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/QuorinDependencies.cmake
  DESTINATION ${QUORIN_CMAKE_DIR})

# quorin.pc: one module for the whole SDK, plug-in and host player stand-ins. Static libraries
# need their dependencies on every link line, shared ones only to load.
set(QUORIN_PC_LIBS "")
foreach(library quorin_plugin quorin_sdk kivo_hostplayer quorin_platform)
  get_target_property(kind ${library} TYPE)
  if(NOT kind STREQUAL "INTERFACE_LIBRARY")
    string(APPEND QUORIN_PC_LIBS " -l${library}")
  endif()
endforeach()
string(STRIP "${QUORIN_PC_LIBS}" QUORIN_PC_LIBS)
# libcurl is loaded when the SDK first sends (libcurl.so.4 at run time), unless it is linked.
if(QUORIN_LINK_CURL)
  set(QUORIN_PC_CURL "libcurl ")
else()
  set(QUORIN_PC_CURL "")
endif()
set(QUORIN_PC_SYSTEM_LIBS "-pthread")
foreach(library ${CMAKE_DL_LIBS})
  string(APPEND QUORIN_PC_SYSTEM_LIBS " -l${library}")
endforeach()
if(BUILD_SHARED_LIBS)
  set(QUORIN_PC_REQUIRES "Requires.private")
  set(QUORIN_PC_THREADS "Libs.private: ${QUORIN_PC_SYSTEM_LIBS}")
else()
  set(QUORIN_PC_REQUIRES "Requires")
  set(QUORIN_PC_THREADS "")
  string(APPEND QUORIN_PC_LIBS " ${QUORIN_PC_SYSTEM_LIBS}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/quorin.pc.in ${PROJECT_BINARY_DIR}/quorin.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quorin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# quorin-service.pc: the embedded service (a static library) on top of quorin.pc.
if(QUORIN_WITH_SERVICE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/quorin-service.pc.in ${PROJECT_BINARY_DIR}/quorin-service.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/quorin-service.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
