set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(ZLIB_USE_STATIC_LIBS ON)
# Test programs run under i386 Wine emulated by qemu (scripts/setup-i386-wine),
# with a private 64-bit prefix per build folder, as on 64-bit Windows.
set(QV_WINE_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/wine-i386.sh)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QV_WINE_LAUNCHER} "--prefix=${CMAKE_BINARY_DIR}/wine-prefix")
# Archives through the compiler's wrapper, which indexes the intermediate
# code of the size build's objects for the link-time optimisation.
set(CMAKE_AR ${_triple}-gcc-ar-posix)
set(CMAKE_RANLIB ${_triple}-gcc-ranlib-posix)
