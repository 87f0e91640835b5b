// config.yaml into the package model: chip and manifest version, diff settings, public
// keys, OTP entries, storages, key-value items and partitions.
#pragma once

#include "image/key_list.h"
#include "image/package_records.h"

namespace YAML {
class Node;
}

// Reads the document into `model`, each partition with the bytes of its member in
// `members`; config.yaml's public keys join `keys`, and the keys its partitions name take
// the digest given there. False after a line saying why (a missing `chip` has none); a
// failed parse drops the partitions, storages and items it read, and leaves the chip,
// manifest version and diff settings as far as it read them.
bool loadFromYAML(const YAML::Node& root, const MemberMap& members, KeyList& keys, package_model_t& model);
