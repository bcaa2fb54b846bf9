# SPDX-License-Identifier: BSD-2-Clause
# The libraries the programs, the Python extension and the tests use, looked
# up once for the whole build: libsndfile, libsoxr and libogg through pkg-config
# (the Windows build finds its own builds of them the same way, see
# mingw-i686.cmake), and the thread library. The pkg-config targets are
# global, so that a project that adds this one (python/) sees them too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET GLOBAL ogg)
find_package(Threads REQUIRED)

# libsox (Debian's libsox-dev), for the SoX format module (sox/): optional,
# and not looked for in the Windows build.
set(TQ8_SOX_FOUND FALSE)
if(WIN32)
  message(STATUS "SoX format module: not built for Windows")
else()
  pkg_check_modules(SOX IMPORTED_TARGET GLOBAL sox)
  if(SOX_FOUND)
    set(TQ8_SOX_FOUND TRUE)
    pkg_get_variable(TQ8_SOX_LIBDIR sox libdir)
    message(STATUS "libsox ${SOX_VERSION} found: building the SoX format module libsox_fmt_tq8.so")
  else()
    message(STATUS "libsox not found: no SoX format module (Debian: apt-get install libsox-dev)")
  endif()
endif()

# GStreamer (the gst/ plug-in), optional: looked for only where the
# programs are built and the platform loads modules (not in the Windows or
# WebAssembly builds). TQ8_WITH_GSTREAMER=OFF leaves it out on purpose.
option(TQ8_WITH_GSTREAMER "Build the GStreamer plug-in when GStreamer is found" ON)
set(TQ8_GSTREAMER_FOUND OFF)
if(TQ8_WITH_GSTREAMER AND TQ8_BUILD_PROGRAMS AND NOT WIN32 AND NOT EMSCRIPTEN)
  pkg_check_modules(GSTREAMER IMPORTED_TARGET GLOBAL
    gstreamer-1.0>=1.20 gstreamer-base-1.0 gstreamer-audio-1.0 gstreamer-rtp-1.0)
  if(GSTREAMER_FOUND)
    set(TQ8_GSTREAMER_FOUND ON)
    message(STATUS "GStreamer ${GSTREAMER_gstreamer-1.0_VERSION} found: building the gsttq8 plug-in")
  else()
    message(STATUS "GStreamer not found (libgstreamer1.0-dev, libgstreamer-plugins-base1.0-dev): "
      "no GStreamer plug-in")
  endif()
else()
  message(STATUS "GStreamer plug-in not built here (Windows and WebAssembly builds, or TQ8_WITH_GSTREAMER=OFF)")
endif()
