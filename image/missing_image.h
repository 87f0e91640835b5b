// Partitions whose image the package lacks: a `file` that names no member (misspelt, or
// left out of the folder imported), or no member under the partition's own name.
#pragma once

#include "app/status.h"
#include "image/package_records.h"

// A partition to be signed (verify set, and not one the tool builds or leaves to the
// user) must have an image, or a signed package would silently lack it: refused with a
// line naming the partition and the file it lacks.
Status signed_image_present(const PartitionInfo& part);
