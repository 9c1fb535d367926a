# Cross-compiles for 64-bit Windows (x86_64) with Debian's MinGW-w64 compilers
# and runs the built programs under Wine (cmake/toolchains/mingw-w64.cmake).
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#         -DPERSISTENCE_WINDOWS_PREFIX=/path/to/windows/dependencies ...
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PERSISTENCE_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
