# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix thread model), run under Wine.
# Without the window:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTERVOX_BUILD_APP=OFF
# With the window, against the Qt that scripts/build-qt-windows installs in $QT, whose
# toolchain file finds that Qt and then loads this one:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=$QT/lib/cmake/Qt6/qt.toolchain.cmake \
#         -DQT_CHAINLOAD_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake -DQT_HOST_PATH=/usr
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TERVOX_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix compilers by their full names: the plain names may point at the win32 thread
# model, under which <thread> and <mutex> do not compile.
set(CMAKE_C_COMPILER ${TERVOX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERVOX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TERVOX_MINGW_PREFIX}-windres)

# Look for libraries, headers and packages in the MinGW tree only, never in the Linux one.
set(CMAKE_FIND_ROOT_PATH /usr/${TERVOX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime linked in, so that the .exe files need no MinGW DLLs beside them (Qt's DLLs
# still need them: scripts/package-windows puts them beside the window).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest and test discovery run the .exe files through Wine.
find_program(TERVOX_WINE wine)
if(TERVOX_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TERVOX_WINE}")
endif()

