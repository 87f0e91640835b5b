// libext2fs reports an errcode_t: 0, a plain errno value, or one of its own
// codes; this turns one into the tool's Status with the library's own text.
#pragma once

#include "app/status.h"

Status ext2fs_status(long rc);
