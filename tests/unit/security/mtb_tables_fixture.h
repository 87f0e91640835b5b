// The package records the manifest writers read, built by hand for the tests: a raw
// partition table, the image table whose items the partitions point at, and the
// built-in key block (def_otp from the settings).
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "security/manifest_records.h"
#include "tables_fixture.h"

namespace tables_test {

inline storage_info_t storage(uint8_t type, uint64_t base, uint64_t run_base, uint8_t instance = 0, uint8_t area = 0,
                              bool hot_plug = false)
{
    storage_info_t s;
    memset(&s, 0, sizeof(s));
    s.type = type;
    s.base_address = base;
    s.run_base_address = run_base;
    s.size = 0x10000000;
    s.instance = instance;
    s.area = area & 0xF;
    s.hot_plug = hot_plug ? 1 : 0;
    return s;
}

struct MtbTables {
    MtbTables()
    {
        info = std::make_unique<img_info_t>();
        table = std::make_unique<partition_table_t>();
        memset(info.get(), 0, sizeof(img_info_t));
        memset(table.get(), 0, sizeof(partition_table_t));
        memset(&keys, 0, sizeof(keys));
    }

    // Appends a partition; with image bytes it gets an item named `image_name`
    // (the partition's name when empty).
    partition_cfg_t& add(const char* name, uint64_t address, uint64_t size, uint64_t load,
                         const std::vector<uint8_t>& image = {}, const storage_info_t& st = storage(1, 0x10000000, 0x10000000),
                         const char* image_name = nullptr)
    {
        partition_cfg_t& p = table->partitions[table->count++];
        strncpy(p.name, name, sizeof(p.name) - 1);
        p.address = address;
        p.size = size;
        p.end = address + size;
        p.load_addr = load;
        p.storage = st;
        if (!image.empty()) {
            images.push_back(std::make_unique<std::vector<uint8_t>>(image));
            img_item_t& item = info->items[info->img_num++];
            strncpy(item.name, image_name != nullptr ? image_name : name, sizeof(item.name) - 1);
            item.data = images.back()->data();
            item.size = static_cast<uint32_t>(image.size());
            p.img = &item;
            strncpy(p.file, name, sizeof(p.file) - 1);
        }
        return p;
    }

    // The def_otp key pair of the settings into the key block; `pub_pem` receives its
    // public key for openssl.
    bool load_keys(const std::string& pub_pem)
    {
        if (!load_def_otp(priv, modulus, pub_pem)) return false;
        keys.def_pub_key.data = modulus.data();
        keys.def_pub_key.size = static_cast<uint32_t>(modulus.size());
        keys.def_priv_key.data = priv.data();
        keys.def_priv_key.size = static_cast<uint32_t>(priv.size());
        return true;
    }

    void set_key_sn(const std::string& sn)
    {
        key_sn.assign(sn.begin(), sn.end());
        key_sn.push_back(0);
        keys.key_sn.data = key_sn.data();
        keys.key_sn.size = static_cast<uint32_t>(key_sn.size());
    }

    std::unique_ptr<img_info_t> info;
    std::unique_ptr<partition_table_t> table;
    key_block_t keys;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> images;
    std::vector<uint8_t> priv;
    std::vector<uint8_t> modulus;
    std::vector<uint8_t> key_sn;
};

// A signing key record for the version-4 writers; `pem` empty leaves no private key.
inline std::unique_ptr<sign_key_t> make_sign_key(const char* name, int digest, int signature, const std::vector<uint8_t>& pem = {})
{
    auto key = std::make_unique<sign_key_t>();
    memset(key.get(), 0, sizeof(sign_key_t));
    strncpy(key->name, name, KEY_NAME_LEN);
    key->digest_type = digest;
    key->signature_type = signature;
    if (!pem.empty()) memcpy(key->private_key, pem.data(), pem.size());
    key->private_key_len = static_cast<uint32_t>(pem.size());
    return key;
}

}  // namespace tables_test
