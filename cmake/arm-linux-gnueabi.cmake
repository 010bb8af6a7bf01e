# The ARM board: Debian's arm-linux-gnueabi cross compiler (soft float, EABI)
# with the recorder's libraries from Debian's armel packages.
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabi.cmake -DBOARD=target
#
# ARM_SYSROOT is the folder scripts/arm-sysroot fills (the build tree's
# sysroot/ unless given); it is made at the first configure.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)

if(NOT ARM_SYSROOT)
    set(ARM_SYSROOT ${CMAKE_BINARY_DIR}/sysroot)
endif()
set(ARM_SYSROOT ${ARM_SYSROOT} CACHE PATH "folder of the armel sysroot (scripts/arm-sysroot)")
# try_compile projects get the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARM_SYSROOT)
if(NOT EXISTS ${ARM_SYSROOT}/root/.packages)
    execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/arm-sysroot ${ARM_SYSROOT}
                    RESULT_VARIABLE _sysroot_rc)
    if(NOT _sysroot_rc EQUAL 0)
        message(FATAL_ERROR "the armel sysroot could not be made in ${ARM_SYSROOT}")
    endif()
endif()
set(_root ${ARM_SYSROOT}/root)

# The compiler keeps its own C and C++ runtime; the sysroot adds the
# libraries, ahead of the PC's /usr/include that the cross compiler also reads.
set(_inc "-isystem ${_root}/usr/include/arm-linux-gnueabi -isystem ${_root}/usr/include")
set(CMAKE_C_FLAGS_INIT "${_inc}")
# Everything here is built by one compiler: the note that GCC 7 changed how
# some arguments are passed concerns only objects of older compilers.
set(CMAKE_CXX_FLAGS_INIT "${_inc} -Wno-psabi")
set(_libdirs ${_root}/usr/lib/arm-linux-gnueabi ${_root}/lib/arm-linux-gnueabi)
list(JOIN _libdirs ":" _rpath_link)
set(_link "-L${_root}/usr/lib/arm-linux-gnueabi -Wl,-rpath-link,${_rpath_link}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_link}")

set(CMAKE_FIND_ROOT_PATH ${_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${_root}/usr/lib/arm-linux-gnueabi/pkgconfig:${_root}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_root}")

# ARM programs built here run on the PC under user-mode emulation, with the
# sysroot as the root their loader and libraries are found in.
find_program(ARM_EMULATOR qemu-arm-static)
if(ARM_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ARM_EMULATOR} -L ${_root})
endif()
