# Cross-compiles for 32-bit Windows (i686) with Debian's MinGW-w64 compilers
# and runs the built programs under Wine (cmake/toolchains/mingw-w64.cmake).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
#         -DPERSISTENCE_WINDOWS_PREFIX=/path/to/windows/dependencies ...
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PERSISTENCE_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
