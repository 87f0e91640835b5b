// Included by every source that includes the headers of libext2fs or libarchive.
// Debian's i386 builds of those libraries keep the C library's default time_t, 32 bits
// wide, in their structures and calls, while the rest of the 32-bit build takes a
// 64-bit one. Such a source is compiled with the libraries' time_t (it is listed in
// fw_library_time_sources, CMakeLists.txt), takes times in as int64_t, and looks at no
// host file's times itself: with a 32-bit time_t a file dated 2038 or later cannot even
// be looked at.
#pragma once

#include <ctime>

static_assert(sizeof(time_t) == sizeof(long),
              "this source sees libext2fs or libarchive: list it in fw_library_time_sources (CMakeLists.txt)");
