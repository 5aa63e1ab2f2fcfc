# Windows x64 with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: the POSIX thread model, which
# std::thread needs); the tests run under Wine (Debian's wine64). The executables are linked
# statically, so they need no DLL beyond Windows' own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_ASM_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs the loader as /usr/lib/wine/wine64 (the package wine adds /usr/bin/wine).
# The tests run in a Wine prefix of the build tree's own (cmake/run_under_wine.sh).
find_program(DSKHUB_WINE_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine)
if(DSKHUB_WINE_PROGRAM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../run_under_wine.sh
      ${CMAKE_BINARY_DIR}/wine-prefix ${DSKHUB_WINE_PROGRAM})
endif()
