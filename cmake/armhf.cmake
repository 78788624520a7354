# Cross-build for the camera's processor, 32-bit ARM Linux with hard float,
# from Debian's armhf cross toolchain and the :armhf development packages
# (multiarch: headers in /usr/include, libraries and their CMake and
# pkg-config files under /usr/lib/arm-linux-gnueabihf). Programs the build
# runs (protoc, protoc-c, openssl) are the host's. Tests run under qemu-user
# with the multiarch loader and libraries of libc6:armhf (/lib/ld-linux-armhf.so.3),
# not with -L /usr/arm-linux-gnueabihf: that tree's older loader paired
# with the newer multiarch libc crashes every forked child.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on every std::vector of a small record that the ARM calling
# convention for it changed in GCC 7.1; nothing here mixes objects of older
# compilers.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
