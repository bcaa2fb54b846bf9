# SPDX-License-Identifier: BSD-2-Clause
# How the objects of a tq8 run are linked: the command, the host library and
# the plug-in module (tq8_link_for_startup). A short run of tq8 spends most
# of its time starting: mapping the shared objects, resolving their symbols
# and faulting in their pages. On ELF systems with GCC's run-time libraries
# these objects therefore
#   - take the C++ run-time (libstdc++) and libgcc into themselves, so that
#     libstdc++.so and libgcc_s.so are never loaded: most of the dynamic
#     loader's symbol lookups were libstdc++'s own. Their interfaces are C
#     (the host's broker, the plug-in's entry tables), and no C++ object,
#     exception or allocation crosses from one to another, so each may have
#     its copy. The shared objects keep those copies to themselves
#     (--exclude-libs), as they may be loaded into programs that bring
#     their own libstdc++ (a host application, the test programs).
#   - pack their relative relocations (DT_RELR) where the linker and the C
#     library know them: a table of bitmaps the loader runs through instead
#     of thousands of entries.
#   - need only the libraries they call (--as-needed).
# Sanitizer builds keep the shared run-time, whose allocation functions the
# sanitizers replace; so do other compilers and platforms (the Windows build
# links its run-time statically anyway, see mingw-i686.cmake), and builds
# that take this project into another one (the Python extension, whose
# wheel keeps the C library versions its tools check).
include(CheckLinkerFlag)

set(TQ8_STARTUP_LINKING_DEFAULT OFF)
if(TQ8_SHARED_SUPPORTED AND NOT WIN32 AND NOT APPLE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND TQ8_SANITIZE STREQUAL "" AND NOT TQ8_BUILD_FUZZ AND PROJECT_IS_TOP_LEVEL)
  set(TQ8_STARTUP_LINKING_DEFAULT ON)
endif()
option(TQ8_STATIC_CXX_RUNTIME
  "Link libstdc++ and libgcc into tq8, the host library and the plug-in module"
  ${TQ8_STARTUP_LINKING_DEFAULT})
if(TQ8_STARTUP_LINKING_DEFAULT)
  check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" TQ8_LINKER_PACKS_RELATIVE_RELOCS)
endif()

# tq8_link_for_startup(TARGET): the link options above for TARGET.
function(tq8_link_for_startup target)
  if(NOT TQ8_STARTUP_LINKING_DEFAULT)
    return()
  endif()
  target_link_options(${target} PRIVATE LINKER:--as-needed)
  if(TQ8_LINKER_PACKS_RELATIVE_RELOCS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
  if(TQ8_STATIC_CXX_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE LINKER:--exclude-libs,ALL)
    endif()
  endif()
endfunction()
