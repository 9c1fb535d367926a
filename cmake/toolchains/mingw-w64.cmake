# The part of the Windows toolchain files that both architectures share
# (mingw-w64-i686.cmake and mingw-w64-x86_64.cmake set CMAKE_SYSTEM_PROCESSOR
# and PERSISTENCE_MINGW_TRIPLE, then include this file): Debian's MinGW-w64
# compilers with the posix thread model (for std::thread and std::mutex), and
# the built programs run under Wine.
#
# PERSISTENCE_WINDOWS_PREFIX holds SQLite, libsodium, Boost, GoogleTest and
# Qt built for Windows (scripts/windows.sh builds it); packages and libraries
# are looked up only there and in the MinGW sysroot, never on the host.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${PERSISTENCE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PERSISTENCE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PERSISTENCE_MINGW_TRIPLE}-windres)
find_program(CMAKE_AR ${PERSISTENCE_MINGW_TRIPLE}-gcc-ar-posix)
find_program(CMAKE_RANLIB ${PERSISTENCE_MINGW_TRIPLE}-gcc-ranlib-posix)

# The prefix travels into try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PERSISTENCE_WINDOWS_PREFIX)
if(NOT PERSISTENCE_WINDOWS_PREFIX AND DEFINED ENV{PERSISTENCE_WINDOWS_PREFIX})
  set(PERSISTENCE_WINDOWS_PREFIX "$ENV{PERSISTENCE_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${PERSISTENCE_MINGW_TRIPLE} ${PERSISTENCE_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the Windows libsodium, not the host's.
if(PERSISTENCE_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} "${PERSISTENCE_WINDOWS_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Qt's moc, rcc and friends come from the host's Qt of the same version.
if(NOT QT_HOST_PATH)
  set(QT_HOST_PATH /usr)
endif()
if(NOT QT_HOST_PATH_CMAKE_DIR AND EXISTS /usr/lib/x86_64-linux-gnu/cmake/Qt6)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

find_program(PERSISTENCE_WINE wine)
if(PERSISTENCE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PERSISTENCE_WINE})
endif()
