# Cross build for Windows x86-64 with Debian's mingw-w64 (posix threads).
#
#   cmake --preset windows      (CMakePresets.json: build-win/project, with
#                                SUBIR_WINDOWS_PREFIXES="<openssl prefix>;
#                                <googletest prefix>;<asio headers>")
#
# scripts/windows/build.sh prepares those prefixes and runs exactly that.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SUBIR_MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix flavour: libstdc++'s std::thread and friends need it, and Asio's
# mingw code is tested with it.
set(CMAKE_C_COMPILER ${SUBIR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SUBIR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SUBIR_MINGW_TRIPLET}-windres)

# Libraries and headers come only from the mingw sysroot and the prefixes
# built for it, never from the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${SUBIR_MINGW_TRIPLET} ${SUBIR_WINDOWS_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SUBIR_WINDOWS_PREFIXES)

# The .exe must run on a bare Windows: libstdc++, libgcc, winpthread and
# OpenSSL all go into it, leaving only system DLLs to load.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(OPENSSL_USE_STATIC_LIBS TRUE)

# Test executables (gtest discovery, ctest) run under Wine. WINEPREFIX and
# WINEDEBUG come from the environment of the build (scripts/windows/env.sh).
find_program(SUBIR_WINE_PROGRAM NAMES wine wine64 PATHS /usr/bin /usr/lib/wine NO_DEFAULT_PATH)
if(SUBIR_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SUBIR_WINE_PROGRAM})
endif()
