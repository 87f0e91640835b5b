// The "kv" member: the first contents of the device's key-value partition.
#pragma once

#include "image/image_package.h"

// The kv2x image of config.yaml's `kv` items, for the package's "kv" partition.
bool GenerateKVFile(ImagePackage& package);
