/*
 * Lets a partition pass when it has an image, is not to be signed, or is special; otherwise
 * refuses it, naming the missing member.
 */
#include "image/missing_image.h"

#include "image/xbsr_block.h"

Status signed_image_present(const PartitionInfo& part)
{
    if (part.has_image() || !part.verify || check_is_special_partition(part.name)) return Status::success();
    return refusal(kResultFailed, "Partition [%s] is to be signed but has no image: the package holds no file [%s].",
                   part.name.c_str(), part.image_member().c_str());
}
