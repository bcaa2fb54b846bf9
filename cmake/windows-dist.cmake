# SPDX-License-Identifier: BSD-2-Clause
# The Windows build's third-party DLLs and what ships with them. libsndfile
# and libsoxr are DLLs of scripts/build-windows-deps (with mpg123 and LAME,
# which libsndfile loads), so that a user can replace each LGPL library;
# they are copied beside the programs in the build folder, where Windows
# looks for a program's DLLs, and installed beside tq8.exe. The install
# prefix is the distribution folder: bin/, licenses/ (the licence and
# copyright files of every library the programs contain or load), sources/
# (the Debian source packages they were built from, with the build script),
# LICENSE and NOTICE.
file(GLOB TQ8_WINDOWS_DLLS ${TQ8_WINDOWS_DEPS}/bin/*.dll)
if(NOT TQ8_WINDOWS_DLLS OR NOT IS_DIRECTORY ${TQ8_WINDOWS_DEPS}/licenses
   OR NOT IS_DIRECTORY ${TQ8_WINDOWS_DEPS}/sources)
  message(FATAL_ERROR "TQ8_WINDOWS_DEPS (${TQ8_WINDOWS_DEPS}) has no DLLs, licences and sources: "
    "give the folder scripts/build-windows-deps prints")
endif()
foreach(dll IN LISTS TQ8_WINDOWS_DLLS)
  cmake_path(GET dll FILENAME name)
  configure_file(${dll} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name} COPYONLY)
endforeach()

install(FILES ${TQ8_WINDOWS_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${TQ8_WINDOWS_DEPS}/licenses/ DESTINATION licenses)
install(DIRECTORY ${TQ8_WINDOWS_DEPS}/sources/ DESTINATION sources USE_SOURCE_PERMISSIONS)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/NOTICE DESTINATION .)
