# SPDX-License-Identifier: BSD-2-Clause
# cmake --install: the plug-in, the codec core libraries with their C headers,
# the host stand-in, the programs, a pkg-config file and a CMake package
# (find_package(tq8) gives tq8::codec, tq8::codec_static, tq8::codec_shared
# and tq8::plinth32).
#
# TQ8_PRIVATE_HOST puts the host stand-in beside the plug-in module, as a
# private library of the programs, without its headers and CMake target:
# the layout of a distribution package, where a public libplinth32.so would
# need a soname and a package of its own. The CMake package then gives the
# codec core alone.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(WIN32)
  set(TQ8_PLUGIN_DESTINATION ${CMAKE_INSTALL_BINDIR})  # beside tq8.exe and plinth32.dll
  include(cmake/windows-dist.cmake)  # the third-party DLLs, licences and sources
else()
  set(TQ8_PLUGIN_DESTINATION ${CMAKE_INSTALL_LIBDIR}/tq8)
endif()

option(TQ8_PRIVATE_HOST "Install the host stand-in as a private library beside the plug-in" OFF)
if(TQ8_PRIVATE_HOST AND NOT WIN32)
  set(TQ8_HOST_DESTINATION ${TQ8_PLUGIN_DESTINATION})
  set(TQ8_HOST_FULL_DESTINATION ${CMAKE_INSTALL_FULL_LIBDIR}/tq8)
  set(TQ8_EXPORT_HOST FALSE)
else()
  set(TQ8_HOST_DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(TQ8_HOST_FULL_DESTINATION ${CMAKE_INSTALL_FULL_LIBDIR})
  set(TQ8_EXPORT_HOST TRUE)
endif()

# The programs find the host library beside their own prefix, wherever it
# has moved, and else in the configured one (a copy of tq8 in another folder).
set_target_properties(tq8 tq8-providers PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${TQ8_HOST_DESTINATION};${TQ8_HOST_FULL_DESTINATION}")
if(TQ8_EXPORT_HOST)
  set_target_properties(tq8codec PROPERTIES INSTALL_RPATH "$ORIGIN/..")
else()
  set_target_properties(tq8codec PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(TARGETS ${TQ8_CORE_PACKAGES}
  EXPORT tq8Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES codec/include/tq8/lbc.h ${PROJECT_BINARY_DIR}/include/tq8/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tq8)
if(TQ8_EXPORT_HOST)
  install(TARGETS tq8_host_interface plinth32
    EXPORT tq8Targets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES plugin/host_interface.h host/include/plinth_host.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tq8)
  # The provider lookup a host application includes (header-only), as
  # <tq8client/plinth_client.h> beside the host headers.
  install(FILES client/include/tq8client/plinth_client.h client/include/tq8client/plugin_names.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tq8/tq8client)
else()
  # A versioned soname, as packaging tools expect of a shared library; no
  # link for development, as nothing else links the private library.
  set_target_properties(plinth32 PROPERTIES SOVERSION 0)
  install(TARGETS plinth32 LIBRARY DESTINATION ${TQ8_HOST_DESTINATION} NAMELINK_SKIP)
endif()
install(TARGETS tq8codec LIBRARY DESTINATION ${TQ8_PLUGIN_DESTINATION}
                         RUNTIME DESTINATION ${TQ8_PLUGIN_DESTINATION})
install(TARGETS tq8 tq8-providers RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT tq8Targets NAMESPACE tq8:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tq8)
configure_package_config_file(cmake/tq8Config.cmake.in ${CMAKE_BINARY_DIR}/tq8Config.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tq8 PATH_VARS TQ8_PLUGIN_DESTINATION)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/tq8ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/tq8Config.cmake ${CMAKE_BINARY_DIR}/tq8ConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tq8)
file(RELATIVE_PATH TQ8_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
list(JOIN TQ8_CORE_LINK_NEEDS " -l" TQ8_PC_PRIVATE)
set(TQ8_PC_PRIVATE "-l${TQ8_PC_PRIVATE}")
configure_file(cmake/tq8.pc.in ${CMAKE_BINARY_DIR}/tq8.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tq8.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
