// libext2fs reports an errcode_t: 0, a plain errno value, or one of its own
// codes; this turns one into the tool's Status with the library's own text.
#pragma once

#include <string>

#include "app/status.h"

Status ext2fs_status(long rc);

// A failed step's code with its reason beside it, the way the ext4 command's failure
// lines show them: "2133571400 (Could not allocate block in ext2 filesystem)".
std::string code_and_reason(const Status& st);
