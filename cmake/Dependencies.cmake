# Libraries come from Debian's packages and are linked from their static archives, so
# the deliverables load nothing at run time but the C library. CMake's search finds
# them in the target architecture's multiarch directories; FWTOOL_DEPS_ROOT, when set,
# is searched first: tools/install-deps.sh unpacks there the i386 -dev packages that
# cannot be installed beside their x86-64 twins.
find_package(Threads REQUIRED)

set(FWTOOL_DEPS_ROOT "" CACHE PATH "Unpacked packages searched before the system (usr/ inside)")
if(FWTOOL_DEPS_ROOT)
  list(PREPEND CMAKE_PREFIX_PATH ${FWTOOL_DEPS_ROOT}/usr)
endif()

# The C library's own parts are linked as they are, never from an archive.
set(FW_C_LIBRARY_PARTS c m dl pthread rt)

# fw_dep(<name> [SHARED] [HEADER <header>] LIBS <lib>... [USES <name>...]): the
# imported target fwdep::<name> with lib<lib>.a for each <lib> (lib<lib>.so with
# SHARED) and the directory that holds <header> as its include directory. The
# archives of the dependencies it USES follow its own on the link line, as static
# linking needs.
function(fw_dep name)
  cmake_parse_arguments(D "SHARED" "HEADER" "LIBS;USES" ${ARGN})
  add_library(fwdep::${name} INTERFACE IMPORTED GLOBAL)
  set(paths)
  foreach(lib ${D_LIBS})
    if(lib IN_LIST FW_C_LIBRARY_PARTS)
      list(APPEND paths ${lib})
      continue()
    endif()
    if(D_SHARED)
      set(file lib${lib}${CMAKE_SHARED_LIBRARY_SUFFIX})
    else()
      set(file lib${lib}${CMAKE_STATIC_LIBRARY_SUFFIX})
    endif()
    find_library(FW_LIB_${lib} NAMES ${file})
    if(NOT FW_LIB_${lib})
      message(FATAL_ERROR "${file} for ${CMAKE_LIBRARY_ARCHITECTURE} is missing; run 'make' to install the packages")
    endif()
    list(APPEND paths ${FW_LIB_${lib}})
  endforeach()
  if(D_HEADER)
    find_path(FW_INC_${name} NAMES ${D_HEADER})
    if(NOT FW_INC_${name})
      message(FATAL_ERROR "${D_HEADER} is missing; run 'make' to install the packages")
    endif()
    # The system include directory stays implicit, so it never overtakes an unpacked one.
    if(NOT FW_INC_${name} IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      target_include_directories(fwdep::${name} INTERFACE ${FW_INC_${name}})
    endif()
  endif()
  foreach(used ${D_USES})
    get_target_property(used_paths fwdep::${used} INTERFACE_LINK_LIBRARIES)
    list(APPEND paths ${used_paths})
  endforeach()
  target_link_libraries(fwdep::${name} INTERFACE ${paths})
endfunction()

fw_dep(zlib HEADER zlib.h LIBS z)
fw_dep(lzma HEADER lzma.h LIBS lzma pthread)
fw_dep(lzo2 HEADER lzo/lzo1z.h LIBS lzo2)
fw_dep(lz4 HEADER lz4.h LIBS lz4)
# Shared only in Debian; a peer of the engine's own suffix sort in tests and benchmarks,
# never linked into the deliverables.
fw_dep(divsufsort SHARED HEADER divsufsort.h LIBS divsufsort)
fw_dep(mbedtls HEADER mbedtls/version.h LIBS mbedtls mbedx509 mbedcrypto)
fw_dep(openssl HEADER openssl/ssl.h LIBS ssl crypto dl pthread)
fw_dep(json HEADER nlohmann/json.hpp)
fw_dep(yamlcpp HEADER yaml-cpp/yaml.h LIBS yaml-cpp)
fw_dep(ext2fs HEADER ext2fs/ext2fs.h LIBS ext2fs com_err)
fw_dep(libelf HEADER libelf.h LIBS elf USES zlib)

# libarchive: only what its zip reader and writer need (nettle for WinZip AES and its
# key derivation; bzip2, xz and zstd for those entry methods; zlib for deflate), not its
# pkg-config --static list. That list adds libxml2 (and with it ICU, some 30 MB of
# data) and libacl, used by its xar writer and its disk access: the writer sits in the
# table of write formats that every format writer links, so the linker drops the
# sections nobody calls instead.
fw_dep(libarchive HEADER archive.h LIBS archive nettle bz2 zstd USES lzma zlib)
target_link_options(fwdep::libarchive INTERFACE LINKER:--gc-sections)

fw_dep(gtest HEADER gtest/gtest.h LIBS gtest gtest_main)
target_link_libraries(fwdep::gtest INTERFACE Threads::Threads)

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
