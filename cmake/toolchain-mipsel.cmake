# Cross build for the board: 32-bit little-endian MIPS Linux with Debian's mipsel-linux-gnu
# toolchain (g++-mipsel-linux-gnu), static binaries that run under qemu-mipsel (qemu-user).
#
# A board's own toolchain file can take this one's place: it needs CMAKE_SYSTEM_NAME Linux, a
# CMAKE_SYSTEM_PROCESSOR starting with "mips", its compilers, static linking, and an emulator
# for ctest if the tests are to run off the board.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)

set(VANDREL_CROSS_PREFIX mipsel-linux-gnu)
set(CMAKE_C_COMPILER ${VANDREL_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${VANDREL_CROSS_PREFIX}-g++)

# Libraries and packages come from the target's tree only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VANDREL_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian's cross compiler also searches the host's /usr/include last, where a header built for
# the host would compile unnoticed. Moving the system header root to the target's tree (which
# has no usr/include) drops that directory and leaves the cross headers as they are.
set(CMAKE_C_FLAGS_INIT "-isysroot /usr/${VANDREL_CROSS_PREFIX}")
set(CMAKE_CXX_FLAGS_INIT "-isysroot /usr/${VANDREL_CROSS_PREFIX}")

# Static: the board's root filesystem need not carry this C++ runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The test binaries run under user-mode emulation. 24Kf is a MIPS32r2 core with an FPU, which
# Debian's mipsel libraries need (and qemu's default for mipsel).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -cpu 24Kf)
