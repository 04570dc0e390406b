# Cross build for the camera: 32-bit ARM, hard float, glibc (Debian's gcc-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The cross C library, and "/" for Debian's multiarch armhf packages (libraries and their CMake
# files under /usr/lib/arm-linux-gnueabihf, headers under /usr/include).
set(CAM_ARMHF_LIBROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${CAM_ARMHF_LIBROOT} /usr/lib/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (cJSON, nettle) answers with the armhf packages' files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Test binaries run on the build machine under qemu-user (ctest, test discovery). The dynamic
# loader and the C library must come from the same package: Debian's multiarch armhf run-time
# (libc6:armhf, libstdc++6:armhf) under "/" when it is installed, else the cross C library. The
# cross root with multiarch libraries present would pair the cross loader with the multiarch C
# library, which crashes at the first thread.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(CAM_QEMU_ARM qemu-arm)
  if(CAM_QEMU_ARM)
    if(EXISTS /lib/ld-linux-armhf.so.3 AND EXISTS /usr/lib/arm-linux-gnueabihf/libstdc++.so.6)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${CAM_QEMU_ARM} -L /)
    else()
      set(CMAKE_CROSSCOMPILING_EMULATOR ${CAM_QEMU_ARM} -L ${CAM_ARMHF_LIBROOT})
    endif()
  endif()
endif()
