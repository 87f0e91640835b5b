#include "fsimage/ext2fs_status.h"

#include <ext2fs/ext2fs.h>

#include "app/library_time.h"

Status ext2fs_status(long rc)
{
    if (rc == 0) return Status::success();
    // Registering the table is idempotent; without it only errno codes have a text.
    initialize_ext2_error_table();
    return Status::failure(static_cast<int>(rc), error_message(rc));
}

std::string code_and_reason(const Status& st)
{
    return std::to_string(st.code) + " (" + st.reason + ")";
}
