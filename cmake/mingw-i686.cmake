# SPDX-License-Identifier: BSD-2-Clause
# Cross-build for 32-bit Windows with Debian's MinGW-w64 (posix thread
# model, for std::thread and std::mutex), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
# TQ8_WINDOWS_DEPS: the prefix of the Windows builds of libsndfile and
# libsoxr (DLLs, linked through their import libraries) and libogg (static)
# from scripts/build-windows-deps, found there through their pkg-config
# files. pkg-config never looks at the build machine's own files. (The
# setting reaches the checks' test projects too, which read this file again
# in the same process.)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ8_WINDOWS_DEPS)
if(TQ8_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TQ8_WINDOWS_DEPS})
  set(ENV{PKG_CONFIG_LIBDIR} ${TQ8_WINDOWS_DEPS}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /usr/i686-w64-mingw32/lib/pkgconfig)
endif()
unset(ENV{PKG_CONFIG_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# SSE2 arithmetic, so that float results match the x86-64 build (no x87
# extended precision).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The MinGW runtime (libgcc, libstdc++, winpthreads) linked statically: no
# DLLs beyond Windows' own and those of scripts/build-windows-deps, which
# are linked through their import libraries by full path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
