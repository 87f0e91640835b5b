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
// the digest given there. False after a line saying why (a value that does not convert
// may have none); the partitions, storages and items of a failed parse are dropped.
bool loadFromYAML(const YAML::Node& root, const MemberMap& members, KeyList& keys, package_model_t& model);
