# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# which Qt's std::thread and std::mutex need). Used for Qt's own build and
# for the project's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QM7_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QM7_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QM7_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QM7_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${QM7_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QM7_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# Look for libraries and headers only in the MinGW sysroot and in the
# prefixes given (Qt for MinGW, GoogleTest for MinGW); programs come from
# the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QM7_MINGW_TRIPLET})
foreach(prefix IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${prefix}")
endforeach()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
