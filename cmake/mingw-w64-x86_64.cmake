# Cross-building the Windows programs with MinGW-w64 (Debian
# g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(IPCONV_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model
# lacks. Linked statically, its threads library adds no DLL.
set(CMAKE_C_COMPILER ${IPCONV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${IPCONV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${IPCONV_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${IPCONV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and build-time steps run the programs under Wine, in a prefix of
# their own inside the build folder (tools/wine-run).
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run;${CMAKE_BINARY_DIR}/wine")
