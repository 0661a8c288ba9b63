# Cross-compilation to 32-bit Windows with Debian's MinGW-w64 i686 toolchain
# (package g++-mingw-w64-i686). The posix flavour of the compiler, whose run
# time has std::mutex (the win32 flavour of g++ 12 has none); linked
# statically, it adds no DLL to the library's imports. Use with:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.toolchain.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)

# The compiler's default target is a Pentium Pro; every Windows that runs
# the DLL has SSE2, and with it the loop vectoriser speeds the 16 kHz
# encoder up by about a quarter under Wine. Straight-line (SLP)
# vectorisation is left off: on this 32-bit target it made the 8 kHz
# complexity-1 encoder about 15 % slower than no SSE2 at all, and without it
# that encoder is faster than before instead. The codec is integer-only, so
# -mfpmath changes no result; it keeps any floating point off the x87 stack.
# This compiler assumes only 4-byte stack alignment on entry and realigns
# where SSE spills need 16, so hosts that call with a 4-byte-aligned stack
# are safe. The flags seed a new build directory's cache; an existing one
# keeps the flags it was configured with.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -fno-tree-slp-vectorize")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -fno-tree-slp-vectorize")

set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
