// Plain records of an image package beside the ones the manifest writers read
// (security/manifest_records.h): the partition view, the diff settings and the parsed
// items of config.yaml. Usable without the ImagePackage class.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zip/member_bytes.h"
#include "security/manifest_records.h"
#include "security/otp_image.h"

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
