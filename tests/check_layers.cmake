# SPDX-License-Identifier: BSD-2-Clause
# cmake -DROOT=<source folder> -P check_layers.cmake
#
# Checks the include graph of the source tree against the layers:
#   dsp         -> codec/base/simd.h alone (the process's vector path)
#   codec/base  -> <tq8/lbc.h>
#   quant       -> codec/base, dsp
#   analysis    -> quant, codec/base, dsp
#   synthesis   -> quant, codec/base, dsp
#   codec       -> analysis, synthesis, quant, codec/base, dsp (the handle layer)
# (each layer also its own headers, and every layer but dsp <tq8/lbc.h>).
# Core files name internal headers by their path from the root
# ("quant/msvq.h") and the public one as <tq8/lbc.h>. Outside the core only
# <tq8/lbc.h> (and <tq8/version.h>) is seen, except in the white-box
# folders below; the plug-in's plugin/internal/ is the plug-in's own.
# Every include that breaks a rule is listed, and the check fails.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()
get_filename_component(ROOT "${ROOT}" ABSOLUTE)

set(CORE_LAYERS dsp codec/base quant analysis synthesis codec)
set(ALLOWED_dsp dsp)
set(ALLOWED_codec/base codec/base public)
set(ALLOWED_quant quant codec/base dsp public)
set(ALLOWED_analysis analysis quant codec/base dsp public)
set(ALLOWED_synthesis synthesis quant codec/base dsp public)
set(ALLOWED_codec codec analysis synthesis quant codec/base dsp public)
set(ALLOWED_public public)
# Tests, benchmarks, harnesses, the codebook trainer and the table generator
# that work on the core's internals (they link tq8_core_internal).
set(WHITE_BOX tests/dsp tests/codec tests/quant tests/analysis tests/synthesis tests/reliability
  bench fuzz tools/train_codebooks tools/window_table)
# Where the plug-in's internal headers may be included.
set(PLUGIN_INTERNAL_USERS plugin fuzz)

# layer_of(<path from the root> <out>): public, a core layer,
# plugin-internal or other.
function(layer_of path out)
  if(path MATCHES "^codec/include/")
    set(layer public)
  elseif(path MATCHES "^codec/base/")
    set(layer codec/base)
  elseif(path MATCHES "^(dsp|quant|analysis|synthesis|codec)/")
    set(layer ${CMAKE_MATCH_1})
  elseif(path MATCHES "^plugin/internal/")
    set(layer plugin-internal)
  else()
    set(layer other)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# in_folders(<path> <out> folders...): whether path lies in one of them.
function(in_folders path out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(folder IN LISTS ARGN)
    if(path MATCHES "^${folder}/")
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# The sources: every C and C++ file of the tree outside build folders.
file(GLOB top RELATIVE ${ROOT} ${ROOT}/*)
set(sources)
foreach(entry IN LISTS top)
  if(IS_DIRECTORY ${ROOT}/${entry} AND NOT entry MATCHES "^(\\.|build|tq8-demo$)")
    file(GLOB_RECURSE found RELATIVE ${ROOT} ${ROOT}/${entry}/*.c ${ROOT}/${entry}/*.cc
      ${ROOT}/${entry}/*.cpp ${ROOT}/${entry}/*.h ${ROOT}/${entry}/*.hpp)
    list(APPEND sources ${found})
  endif()
endforeach()
list(FILTER sources EXCLUDE REGEX "(^|/)node_modules/")

# The core's internal headers, to recognise one named by a bare name.
set(core_headers)
foreach(path IN LISTS sources)
  layer_of(${path} layer)
  if(path MATCHES "\\.h$" AND (layer IN_LIST CORE_LAYERS OR layer STREQUAL "public"))
    list(APPEND core_headers ${path})
  endif()
endforeach()

set(problems)
foreach(file IN LISTS sources)
  layer_of(${file} from)
  get_filename_component(dir ${file} DIRECTORY)
  in_folders(${file} white_box ${WHITE_BOX})
  in_folders(${file} plugin_user ${PLUGIN_INTERNAL_USERS})
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(name ${CMAKE_MATCH_2})
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted TRUE)
      set(where "${file}: #include \"${name}\"")
    else()
      set(quoted FALSE)
      set(where "${file}: #include <${name}>")
    endif()
    # Resolved as the compiler would: beside the file (quoted includes), or
    # from the root (tq8_core_internal); <tq8/...> is the public folder.
    set(target "")
    set(beside FALSE)
    if(quoted AND EXISTS ${ROOT}/${dir}/${name} AND NOT IS_DIRECTORY ${ROOT}/${dir}/${name})
      get_filename_component(absolute ${ROOT}/${dir}/${name} ABSOLUTE)
      file(RELATIVE_PATH target ${ROOT} ${absolute})
      set(beside TRUE)
    elseif(EXISTS ${ROOT}/${name} AND NOT IS_DIRECTORY ${ROOT}/${name})
      get_filename_component(absolute ${ROOT}/${name} ABSOLUTE)
      file(RELATIVE_PATH target ${ROOT} ${absolute})
    elseif(name MATCHES "^tq8/(lbc|version)\\.h$" AND NOT quoted)
      set(target codec/include/${name})
    endif()

    if(target STREQUAL "")
      # Not in the tree by either path: a system header or another folder's
      # public one, unless it is a core header's bare name.
      foreach(header IN LISTS core_headers)
        get_filename_component(base ${header} NAME)
        if(name STREQUAL base)
          list(APPEND problems "${where}: a core header by its bare name (${header})")
          break()
        endif()
      endforeach()
      continue()
    endif()

    layer_of(${target} to)
    if(from IN_LIST CORE_LAYERS OR from STREQUAL "public")
      if(beside)
        list(APPEND problems "${where}: core headers are named by their path from the root")
      elseif(to STREQUAL "other" OR to STREQUAL "plugin-internal")
        list(APPEND problems "${where}: the core includes nothing outside it (${target})")
      elseif(NOT to IN_LIST ALLOWED_${from}
             AND NOT (from STREQUAL "dsp" AND target STREQUAL "codec/base/simd.h"))
        list(APPEND problems "${where}: ${from} may not include ${to} (${target})")
      endif()
    elseif(to IN_LIST CORE_LAYERS AND NOT white_box)
      list(APPEND problems "${where}: outside the core only <tq8/lbc.h> is seen (${target})")
    elseif(to STREQUAL "plugin-internal" AND NOT plugin_user)
      list(APPEND problems "${where}: the plug-in's internal header (${target})")
    endif()
  endforeach()
endforeach()

list(LENGTH sources checked)
if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${count} includes break the layers:\n  ${text}")
endif()
message(STATUS "layers: the includes of ${checked} files keep to the layers")
