# SPDX-License-Identifier: BSD-2-Clause
# The project's version is defined once, by project() in the top
# CMakeLists.txt. This file sets TQ8_VERSION and TQ8_VERSION_MAJOR, _MINOR
# and _PATCH from it: from PROJECT_VERSION inside the tq8 project, and from
# that line of the top CMakeLists.txt in builds that start elsewhere
# (wasm/). python/setup.py reads the same line.
if(PROJECT_NAME STREQUAL "tq8")
  set(TQ8_VERSION ${PROJECT_VERSION})
else()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt tq8_project_line
    REGEX "^project\\(tq8 VERSION [0-9]+\\.[0-9]+\\.[0-9]+[ )]")
  string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" TQ8_VERSION "${tq8_project_line}")
  if(NOT TQ8_VERSION)
    message(FATAL_ERROR "no 'project(tq8 VERSION x.y.z' line in ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../CMakeLists.txt)
endif()
string(REPLACE "." ";" tq8_version_parts ${TQ8_VERSION})
list(GET tq8_version_parts 0 TQ8_VERSION_MAJOR)
list(GET tq8_version_parts 1 TQ8_VERSION_MINOR)
list(GET tq8_version_parts 2 TQ8_VERSION_PATCH)
