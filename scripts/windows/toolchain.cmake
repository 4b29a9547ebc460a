# Cross-compiles for 64-bit Windows with Debian's mingw-w64 against the
# libraries that scripts/windows/deps.sh builds.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=scripts/windows/toolchain.cmake \
#         -DZANDOLO_WINDOWS_DEPS=<prefix printed by deps.sh> ...
#
# The prefix may also come from the environment (ZANDOLO_WINDOWS_DEPS) or
# from CMAKE_PREFIX_PATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZANDOLO_MINGW_HOST x86_64-w64-mingw32)
# The POSIX-threads flavour: the win32 one has no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${ZANDOLO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZANDOLO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZANDOLO_MINGW_HOST}-windres)
# CMake cannot derive the binutils prefix from a compiler name ending in -posix.
foreach(_zandolo_tool AR RANLIB NM OBJCOPY OBJDUMP STRIP)
  string(TOLOWER ${_zandolo_tool} _zandolo_name)
  set(CMAKE_${_zandolo_tool} ${ZANDOLO_MINGW_HOST}-${_zandolo_name})
endforeach()
set(CMAKE_LINKER ${ZANDOLO_MINGW_HOST}-ld)

# Windows only promises 16-byte stack alignment and GCC does not realign the
# stack for AVX spills, so an aligned 32-byte move on the stack can fault
# (GCC bug 54412). The assembler turns every aligned vector move into an
# unaligned one, which costs nothing on CPUs that have AVX.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")

if(NOT ZANDOLO_WINDOWS_DEPS AND DEFINED ENV{ZANDOLO_WINDOWS_DEPS})
  set(ZANDOLO_WINDOWS_DEPS "$ENV{ZANDOLO_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again without the cache of the caller.
if(ZANDOLO_WINDOWS_DEPS)
  set(ENV{ZANDOLO_WINDOWS_DEPS} "${ZANDOLO_WINDOWS_DEPS}")
endif()

# The prefix comes first so that its static zlib wins over the import library
# for zlib1.dll in the compiler's own folder.
set(CMAKE_FIND_ROOT_PATH ${ZANDOLO_WINDOWS_DEPS})
if(CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
elseif(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" _zandolo_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${_zandolo_env_prefixes})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZANDOLO_MINGW_HOST})

# Tools (protoc, wine, tclsh) are the build machine's; everything linked is Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand out the build machine's Linux libraries.
if(ZANDOLO_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${ZANDOLO_WINDOWS_DEPS}/lib/pkgconfig:${ZANDOLO_WINDOWS_DEPS}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()

# Test programs (try_run, CTest, gtest_discover_tests) run through Wine. The
# wrapper quiets Wine, keeps its prefix in the cache folder and puts the deps'
# DLLs (tcl86.dll, tk86.dll) on the search path; tests that open windows also
# need an X display, e.g. `xvfb-run -a ctest`.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh")
  if(ZANDOLO_WINDOWS_DEPS)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR --deps "${ZANDOLO_WINDOWS_DEPS}")
  endif()
endif()
