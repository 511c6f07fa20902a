# Cross-builds for 64-bit Windows with Debian's MinGW-w64 GCC, against the static libraries
# that scripts/windows builds into its cache. The posix thread model is the one whose
# libstdc++ has std::jthread and std::stop_token.
#
# QUILL_WINDOWS_PREFIX: the libraries' prefix. When not given, the cache is found as
# scripts/windows finds it: $QUILL_WINDOWS_CACHE, else $XDG_CACHE_HOME/quillmoor-windows,
# else ~/.cache/quillmoor-windows; the prefix is its prefix/ folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILL_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILL_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILL_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILL_MINGW_HOST}-windres)

if(NOT QUILL_WINDOWS_CACHE)
  if(DEFINED ENV{QUILL_WINDOWS_CACHE} AND NOT "$ENV{QUILL_WINDOWS_CACHE}" STREQUAL "")
    set(QUILL_WINDOWS_CACHE "$ENV{QUILL_WINDOWS_CACHE}")
  elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(QUILL_WINDOWS_CACHE "$ENV{XDG_CACHE_HOME}/quillmoor-windows")
  else()
    set(QUILL_WINDOWS_CACHE "$ENV{HOME}/.cache/quillmoor-windows")
  endif()
endif()
if(NOT QUILL_WINDOWS_PREFIX)
  set(QUILL_WINDOWS_PREFIX "${QUILL_WINDOWS_CACHE}/prefix")
endif()
# try_compile's projects read this file again and must see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILL_WINDOWS_CACHE QUILL_WINDOWS_PREFIX)

# Libraries and headers only from the prefix and the MinGW sysroot (zlib is Debian's
# libz-mingw-w64-dev there); programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH "${QUILL_WINDOWS_PREFIX}" /usr/${QUILL_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${QUILL_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${QUILL_MINGW_HOST}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Everything links statically, the C and C++ runtimes too: an .exe needs no DLL beside it.
set(OPENSSL_USE_STATIC_LIBS ON)
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine in the cache's own Wine prefix, without Wine's fixme chatter. The
# emulator given (the windows preset gives wine64) is wrapped, not replaced.
set(QUILL_WINE_PREFIX "${QUILL_WINDOWS_CACHE}/wine")
if(DEFINED ENV{WINEPREFIX} AND NOT "$ENV{WINEPREFIX}" STREQUAL "")
  set(QUILL_WINE_PREFIX "$ENV{WINEPREFIX}")
endif()
set(quill_emulator "$CACHE{CMAKE_CROSSCOMPILING_EMULATOR}")
if(quill_emulator)
  list(GET quill_emulator 0 quill_emulator_program)
  get_filename_component(quill_emulator_name "${quill_emulator_program}" NAME)
  if(quill_emulator_name MATCHES "^wine")
    set(CMAKE_CROSSCOMPILING_EMULATOR
        /usr/bin/env "WINEPREFIX=${QUILL_WINE_PREFIX}" "WINEDEBUG=fixme-all"
        "WINEDLLOVERRIDES=mscoree,mshtml=" ${quill_emulator})
  endif()
endif()
