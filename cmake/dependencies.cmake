# The libraries the programs, the Python extension and the tests use, looked
# up once for the whole build: libsndfile, libsoxr and libogg through pkg-config
# (the Windows build finds its own static builds of them the same way, see
# mingw-i686.cmake), and the thread library. The pkg-config targets are
# global, so that a project that adds this one (python/) sees them too.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET GLOBAL ogg)
find_package(Threads REQUIRED)
