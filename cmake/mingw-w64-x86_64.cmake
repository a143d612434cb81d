# Cross build of the Windows x86_64 executables with Debian's mingw-w64 (posix threads), linked
# statically so that the .exe needs no DLL of the compiler beside it.
# Libraries that Debian ships only for Linux (expat, pugixml, PCRE2, libcurl, zlib, libzip, GoogleTest) come from
# scripts/build-windows-deps; pass its prefix as VELTO_WINDOWS_DEPS.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTO_MINGW_TRIPLE}-windres)

set(VELTO_WINDOWS_DEPS "/var/cache/velto-windows-deps/prefix" CACHE PATH "Prefix of the cross-built libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${VELTO_MINGW_TRIPLE} ${VELTO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${VELTO_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests run under wine: ctest starts them through it.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
