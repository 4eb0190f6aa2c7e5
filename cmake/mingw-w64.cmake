# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
#   cmake -S . -B build-mingw -G Ninja --toolchain cmake/mingw-w64.cmake -DTAVRINE_BUILD_GUI=OFF \
#     -DTAVRINE_MINGW_DEPS=<prefix of the static MinGW dependencies>
# (or the preset "mingw-cross", which reads the prefix from the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRINE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRINE_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and the dependency prefix TAVRINE_MINGW_DEPS,
# never from the build machine's /usr; programs (wine, code generators) from the build machine.
if(NOT TAVRINE_MINGW_DEPS AND DEFINED ENV{TAVRINE_MINGW_DEPS})
  set(TAVRINE_MINGW_DEPS "$ENV{TAVRINE_MINGW_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRINE_MINGW_TRIPLE} ${TAVRINE_MINGW_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRINE_MINGW_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib is Debian's MinGW build (package libz-mingw-w64-dev), which also ships an import library
# for its DLL: take the static one.
set(ZLIB_USE_STATIC_LIBS ON)

# The build machine's pkg-config would describe Debian's Linux libraries: take every dependency
# through its CMake package, as on Windows with vcpkg. (Qt's build turns its own pkg-config use off
# but calls the module's functions, so it passes -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=OFF.)
if(NOT DEFINED CMAKE_DISABLE_FIND_PACKAGE_PkgConfig)
  set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)
endif()

# Which programs carry the GCC runtime inside and which share the DLL one is the project's choice
# (TAVRINE_QT_RUNTIME in the top CMakeLists.txt); libraries built with this file (Qt) use the DLLs.

# Test programs run through wine when it is installed (gtest discovery and ctest).
find_program(TAVRINE_WINE wine)
if(TAVRINE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAVRINE_WINE})
endif()
