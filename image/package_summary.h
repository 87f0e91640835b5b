// The summary of a package that the image command prints for -p.
#pragma once

#include "image/image_package.h"

// The partition records and image tables as the manifest writers see them.
void printInfo(const ImagePackage& package);
