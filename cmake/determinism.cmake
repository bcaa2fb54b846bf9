# SPDX-License-Identifier: BSD-2-Clause
# tq8_determinism: the float rules of every target whose results must be the
# same on every build (the codec core, the plug-in, the clients' input
# conversion and the tests that check their numbers). The codec's results
# depend on float rounding at every store: no contraction into fused
# multiply-add, no fast-math, no host-specific instruction sets.
add_library(tq8_determinism INTERFACE)
target_compile_options(tq8_determinism INTERFACE -ffp-contract=off -fno-fast-math)
# On 32-bit x86, SSE2 arithmetic rather than x87 extended precision, so that
# float results match the 64-bit builds. The MinGW toolchain file already
# sets it for every file (the Windows libraries included).
if(NOT EMSCRIPTEN AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$"
   AND NOT CMAKE_CXX_FLAGS MATCHES "-mfpmath=sse")
  target_compile_options(tq8_determinism INTERFACE -msse2 -mfpmath=sse)
endif()
