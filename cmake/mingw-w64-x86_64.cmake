# Cross build for 64-bit Windows with the mingw-w64 compiler (Debian g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The programs come out as static .exe files; the unit tests run under Wine when it is there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DIRPICK_MINGW_PREFIX x86_64-w64-mingw32)
# The POSIX thread model: GoogleTest needs std::mutex, which the win32 model of GCC 12 lacks.
# Its winpthread library is linked statically like the C++ run-time.
find_program(DIRPICK_MINGW_CC NAMES ${DIRPICK_MINGW_PREFIX}-gcc-posix ${DIRPICK_MINGW_PREFIX}-gcc)
find_program(DIRPICK_MINGW_CXX NAMES ${DIRPICK_MINGW_PREFIX}-g++-posix ${DIRPICK_MINGW_PREFIX}-g++)
set(CMAKE_C_COMPILER ${DIRPICK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${DIRPICK_MINGW_CXX})
set(CMAKE_RC_COMPILER ${DIRPICK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DIRPICK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the unit-test .exe files through Wine.
find_program(DIRPICK_WINE NAMES wine64 wine)
if(DIRPICK_WINE AND NOT DEFINED DIRPICK_TEST_EMULATOR)
  set(DIRPICK_TEST_EMULATOR ${DIRPICK_WINE})
endif()
