// Plain records of an image package beside the ones the manifest writers read
// (security/manifest_records.h): its members, the partition view and the model parsed
// from config.yaml. Usable without the ImagePackage class.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diffengine/diff_param.h"
#include "zip/member_bytes.h"
#include "security/manifest_records.h"
#include "security/otp_image.h"

// The members of a package by name. Names compare as byte strings, so every walk is in
// ascending byte order.
using MemberMap = std::map<std::string, MemberBytes>;

// One partition as the rest of the program sees it.
struct PartitionInfo {
    std::string name;
    std::string FileName;  // empty when the package has no bytes for it
    std::string configured_file;  // the member config.yaml's `file` names; empty when it names none
    std::string pub_key_name;
    uint32_t Start = 0;
    uint32_t Size = 0;
    uint32_t preload_size = 0;
    uint32_t load_addr = 0;
    uint8_t car = CAR_NONE;
    bool verify = false;
    bool compress = false;
    int update = UPDATE_UNSET;
    storage_info_t storage{};
    // The bytes of its member as the package's last parse found them (copies share
    // them); empty when the package has none for it.
    MemberBytes bytes;

    bool has_image() const { return bytes.size() != 0; }
    // The member its image is read from: the one `file` names, else one named after it.
    const std::string& image_member() const { return configured_file.empty() ? name : configured_file; }
    // Its image at one address, read whole and checked as MemberBytes::view does it; the
    // reason names the partition.
    Status image(const uint8_t** out) const;
};

// One default key-value item.
struct KvEntry {
    std::string key;
    std::string value;
    int is_string = 0;  // 1 when the value was written quoted
};

// One OTP key entry.
struct OtpEntry {
    std::string name;
    int type = 0;  // otp_key_type_t
    std::vector<uint8_t> data;
};

// What config.yaml says, as the package's last parse read it.
struct package_model_t {
    int mtb_version = 1;
    std::string chip;
    std::vector<PartitionInfo> partitions;  // in configuration order
    diff_param_t diff;
    // How many of the five diff settings the `diff` map held (kNoDiffMap when there is
    // none); the others keep their defaults.
    int diff_keys = kNoDiffMap;
    std::vector<KvEntry> kv_items;
    std::vector<OtpEntry> otp_items;
    std::vector<storage_info_t> storages;
};
