// Importing a host directory into the package: config.yaml and factory.json first, then
// every regular file below it by base name, and the model parsed from them.
#pragma once

#include <string>

#include "image/image_package.h"

struct import_request_t {
    std::string path;  // the directory
};

// False after a line saying why: the path is no directory, two files share a base
// name, a name can't be a member's, a file breaks the package's limits, the
// configuration does not parse, or a partition to be signed has no image.
bool importFiles(ImagePackage& package, const import_request_t& request);
