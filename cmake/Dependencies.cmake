# Libraries come from Debian's packages. For either architecture the library of
# that architecture's multiarch directory is used, the static archive where Debian
# ships one. OpenSSL stays shared: libzip (shared only) already loads libcrypto.so,
# and two copies of OpenSSL in one process must be avoided.
find_package(Threads REQUIRED)

if(FWTOOL_M32)
  set(FW_LIBDIR /usr/lib/i386-linux-gnu)
else()
  set(FW_LIBDIR /usr/lib/x86_64-linux-gnu)
endif()

# fw_dep(<target> <mode> <lib>...) with mode STATIC (prefer .a) or SHARED.
function(fw_dep target mode)
  set(paths)
  foreach(lib ${ARGN})
    set(found "")
    if(mode STREQUAL "STATIC" AND EXISTS ${FW_LIBDIR}/lib${lib}.a)
      set(found ${FW_LIBDIR}/lib${lib}.a)
    elseif(EXISTS ${FW_LIBDIR}/lib${lib}.so)
      set(found ${FW_LIBDIR}/lib${lib}.so)
    else()
      # Runtime-only packages (no -dev for this architecture): link the versioned object.
      file(GLOB candidates ${FW_LIBDIR}/lib${lib}.so.*)
      list(SORT candidates)
      list(LENGTH candidates n)
      if(n GREATER 0)
        list(GET candidates 0 found)
      endif()
    endif()
    if(NOT found)
      message(FATAL_ERROR "lib${lib} for ${FW_LIBDIR} is missing; run 'make' to install the packages")
    endif()
    list(APPEND paths ${found})
  endforeach()
  add_library(fwdep::${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(fwdep::${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${paths}")
endfunction()

fw_dep(lzma STATIC lzma)
fw_dep(zlib STATIC z)
fw_dep(lzo2 STATIC lzo2)
# Shared only in Debian; a peer of the engine's own suffix sort in tests and benchmarks,
# never linked into the deliverables.
fw_dep(divsufsort SHARED divsufsort)
fw_dep(lz4 STATIC lz4)
fw_dep(mbedtls STATIC mbedtls mbedx509 mbedcrypto)
fw_dep(openssl SHARED ssl crypto)
fw_dep(jsoncpp STATIC jsoncpp)
fw_dep(libzip STATIC zip)
fw_dep(yamlcpp STATIC yaml-cpp)
fw_dep(ext2fs STATIC ext2fs com_err)
fw_dep(libelf STATIC elf)
set_property(TARGET fwdep::libelf APPEND PROPERTY INTERFACE_LINK_LIBRARIES fwdep::zlib)
set_property(TARGET fwdep::openssl APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
target_include_directories(fwdep::jsoncpp INTERFACE /usr/include/jsoncpp)
fw_dep(gtest STATIC gtest gtest_main)
set_property(TARGET fwdep::gtest APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads)

# The 32-bit deliverable runs natively where the kernel can, else under qemu-i386.
if(FWTOOL_M32)
  set(probe_src ${CMAKE_BINARY_DIR}/m32_probe.c)
  file(WRITE ${probe_src} "int main(void) { return 0; }\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 ${probe_src} -o ${CMAKE_BINARY_DIR}/m32_probe.bin
                  RESULT_VARIABLE probe_build_rc)
  if(NOT probe_build_rc EQUAL 0)
    message(FATAL_ERROR "the compiler cannot build 32-bit x86 programs; run 'make' to install g++-multilib")
  endif()
  execute_process(COMMAND ${CMAKE_BINARY_DIR}/m32_probe.bin RESULT_VARIABLE probe_rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(NOT probe_rc EQUAL 0)
    find_program(QEMU_I386 qemu-i386 REQUIRED)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_I386})
  endif()
endif()
