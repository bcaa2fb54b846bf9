# SPDX-License-Identifier: BSD-2-Clause
# cmake -DCHANGELOG=debian/changelog -DVERSION=x.y.z -P debian_changelog.cmake
# Fails unless the newest entry of the Debian changelog is for VERSION, the
# project's: the packages take their version from the changelog.
file(STRINGS "${CHANGELOG}" first LIMIT_COUNT 1)
if(NOT first MATCHES "^tq8 \\(([^)]+)\\) ")
  message(FATAL_ERROR "${CHANGELOG}: the first line is not 'tq8 (VERSION) ...': ${first}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG} is at version ${CMAKE_MATCH_1}, the project at ${VERSION}: "
    "add an entry for ${VERSION} (dch -v ${VERSION})")
endif()
