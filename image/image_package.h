// The in-memory image package: every member of the package ZIP by name, the model
// parsed from its config.yaml (storages, partitions with their images, key-value and
// OTP items, diff settings), the key list and the built-in key block. The manifest
// writers' tables are made from the partitions when they run (image/manifest_tables.h).
// Always a local object of its user; never copied.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/file_lock.h"
#include "diffengine/diff_param.h"
#include "zip/member_bytes.h"
#include "image/package_records.h"

namespace YAML {
class Node;
}

// Results of the package operations that return a code; 0 is success. The image
// command passes kPackageNotLoaded and those of image/second_package.h on as its exit
// status.
constexpr int kPackageNotLoaded = -2;         // a package does not load (or parse)
constexpr int kSignatureKeyNoOutput = -22;    // GenSignatrueKey without an output record

class ImagePackage {
public:
    using FileMap = std::map<std::string, std::vector<uint8_t>>;
    using MemberMap = std::map<std::string, MemberBytes>;

    // image/image_package.cpp: construction (default_key.cpp adds the built-in key) and
    // the file map.
    ImagePackage();
    ~ImagePackage();
    ImagePackage(const ImagePackage&) = delete;
    ImagePackage& operator=(const ImagePackage&) = delete;

    // File map. Names compare as byte strings, so every walk is in ascending byte order.
    // Members loaded from a package or added from host files are read in place from
    // their files; a member is held in memory only once something changes it.
    // getFile copies a member out (false when it is absent or can't be read whole).
    bool getFile(const std::string& name, std::vector<uint8_t>& out) const;
    void setFile(const std::string& name, const std::vector<uint8_t>& data);
    void setFile(const std::string& name, MemberBytes bytes);
    // Stores the host file under `name`, read from the file when needed; false (nothing
    // stored) when it cannot be opened.
    bool addFile(const std::string& name, const std::string& path);
    // addFile(base name, path) for each path, in order.
    bool addFiles(const std::vector<std::string>& paths);
    // Removes a member; false when there was none.
    bool removeFile(const std::string& name) { return m_files.erase(name) != 0; }
    const MemberMap& getMembers() const { return m_files; }

    // image/package_zip.cpp: ZIP input and output, and a second package. Loading is all
    // or nothing: a ZIP that cannot be opened, a wrong password, two members of one name,
    // a member that fails to extract or breaks the limits of image/package_limits.h
    // leaves the file map as it was. Stored members are not read at load (compressed
    // and encrypted ones are extracted to a temporary file and read from there); one
    // whose bytes do not match their CRC-32 is found when it is read whole (exported,
    // copied out, signed, verified, merged). LoadZipFile locks the package file for the
    // package's life, so that a second run on it waits (a bounded time) until this one
    // has saved; SaveZipFile keeps the lock on the file it writes.
    bool LoadZipFile(const std::string& path, const std::string& password, bool parse);
    bool Load(const std::string& path, const std::string& password);
    bool parseConfig(bool parse);
    // Writes every member stored (and encrypted when a password is given), in map order;
    // the existing file is replaced only by a complete new one.
    bool SaveZipFile(const std::string& path, const std::string& password) const;
    // The package file LoadZipFile loaded; empty when none.
    const std::string& getSource() const { return m_source; }

    // image/config_loader.cpp: the config.yaml model.
    bool loadFromYAML(const YAML::Node& root);

    // image/partitions.cpp: partition records.
    bool getPartition(const std::string& name, PartitionInfo& out) const;

    // image/key_list.cpp: the key list; names are compared over their first
    // KEY_NAME_LEN characters.
    void addKey(const sign_key_t& key);
    void updateKey(const sign_key_t& key);
    // Points `out` into the list (valid for the package's life) or sets it to null.
    bool findKey(const std::string& name, sign_key_t** out);
    // The keys in the order they were added, the built-in one first.
    const std::deque<sign_key_t>& getKeys() const { return m_keys; }

    // image/signing_keys.cpp: signing keys from files (image/signing_keys.h), taken
    // into the key list: 0, -1, or kSignatureKeyNoOutput. GenSignatrueKey takes only the
    // pair of the public key the list registers for the name (the partitions signed
    // with it are checked with that one); genDefaultSignatureKey puts any key in the
    // built-in key's place, for what a run signs itself (an update, a container).
    int GenSignatrueKey(const std::string& key_name, const std::string& priv_path, const std::string& pub_path,
                        const std::string& digest, const std::string& signature, const aes_ccm_param* ccm,
                        sign_key_t* out);
    int genDefaultSignatureKey(const std::string& priv_path, const std::string& pub_path, const std::string& digest,
                               const std::string& signature, const aes_ccm_param* ccm, sign_key_t* out);

    // Read access to the model, here.
    int getMtbVersion() const { return m_mtbVersion; }
    const std::string& getChip() const { return m_chip; }
    const std::vector<PartitionInfo>& getPartitions() const { return m_partitions; }
    const diff_param_t& getDiffParam() const { return m_diffParam; }
    // How many of the five diff settings config.yaml's `diff` map held (kNoDiffMap
    // when it has none); the others keep their defaults.
    int getDiffParamKeys() const { return m_diffParamKeys; }
    const std::vector<OtpEntry>& getOtpItems() const { return m_otpItems; }
    const std::vector<KvEntry>& getKvItems() const { return m_kvItems; }
    const std::vector<storage_info_t>& getStorages() const { return m_storages; }
    const key_block_t& getKeyBlock() const { return m_keyBlock; }
    const std::string& getSignUrl() const { return m_signUrl; }

    // image/default_key.cpp: what network signing puts beside and in place of the
    // built-in key: the service's URL, the key serial number (its size counting a NUL)
    // and the service's public key, from its hexadecimal text (false, leaving none,
    // when that gives no bytes).
    void setSignUrl(const std::string& url) { m_signUrl = url; }
    void setKeySn(const std::string& key_sn);
    bool setServicePublicKey(const std::string& hex);

    // A partition without an image takes `bytes`, a member a pass has just made for it,
    // so that what the pass builds next sees them before the package is parsed again.
    void setImageIfNone(const std::string& partition, const MemberBytes& bytes);

private:
    void initDefaultKey();
    void initSignatureKey();
    void clearModel();

    MemberMap m_files;
    int m_mtbVersion = 1;
    std::string m_chip;
    std::vector<PartitionInfo> m_partitions;
    diff_param_t m_diffParam;
    int m_diffParamKeys = kNoDiffMap;
    std::vector<KvEntry> m_kvItems;
    std::deque<sign_key_t> m_keys;  // a deque keeps handed-out key pointers valid
    std::vector<OtpEntry> m_otpItems;
    std::vector<storage_info_t> m_storages;
    key_block_t m_keyBlock;
    std::string m_signUrl;
    FileLock m_lock;  // the package file LoadZipFile loaded
    std::string m_source;  // its path
};

// A copy of `text` in `item`: size = its length; data = a zeroed buffer of length + 128.
void set_item_str(img_item_t* item, const std::string& text);
