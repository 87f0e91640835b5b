// The image package: every member of the package ZIP by name, the lock on the package
// file, the model parsed from its config.yaml, the key list and the key block. Always a
// local object of its user; never copied.
//
// What is done with a package is done by passes, free functions over it, each declared
// with its request record in a header of its own (image/package_import.h,
// image/partition_signing.h, image/package_manifests.h, ...). The model is what the last
// parseConfig made of the members; a pass that changes them parses again before it
// returns, unless its header says otherwise.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "app/file_lock.h"
#include "image/key_list.h"
#include "image/package_records.h"

// A package does not load (or parse); the image command passes it on as its exit status.
constexpr int kPackageNotLoaded = -2;

class ImagePackage {
public:
    // The key list starts with the built-in key (image/default_key.cpp).
    ImagePackage();
    ~ImagePackage();
    ImagePackage(const ImagePackage&) = delete;
    ImagePackage& operator=(const ImagePackage&) = delete;

    // image/image_package.cpp: the members. Those loaded from a package or added from
    // host files are read in place from their files; a member is held in memory only
    // once something changes it. getFile copies a member out (false when it is absent or
    // can't be read whole).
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

    // image/package_zip.cpp: the package file. Loading is all or nothing: a ZIP that
    // cannot be opened, a wrong password, two members of one name, a member that fails to
    // extract or breaks the limits of image/package_limits.h leaves the members as they
    // were. Stored members are not read at load (compressed and encrypted ones are
    // extracted to a temporary file and read from there); one whose bytes do not match
    // their CRC-32 is found when it is read whole. LoadZipFile locks the package file for
    // the package's life, so that a second run on it waits (a bounded time) until this
    // one has saved; SaveZipFile keeps the lock on the file it writes.
    bool LoadZipFile(const std::string& path, const std::string& password, bool parse);
    bool Load(const std::string& path, const std::string& password);
    // The model made anew from config.yaml (image/config_loader.h); true at once when
    // `parse` is false. A config.yaml whose maps repeat a key is refused; a key the
    // loader does not know is told in a yellow line (image/config_keys.h), once in the
    // package's life however often it is parsed.
    bool parseConfig(bool parse);
    // Writes every member stored (and encrypted when a password is given), in map order;
    // the existing file is replaced only by a complete new one.
    bool SaveZipFile(const std::string& path, const std::string& password) const;
    // The package file LoadZipFile loaded; empty when none.
    const std::string& getSource() const { return m_source; }

    // The model of the last parse.
    int getMtbVersion() const { return m_model.mtb_version; }
    const std::string& getChip() const { return m_model.chip; }
    const std::vector<PartitionInfo>& getPartitions() const { return m_model.partitions; }
    // image/partitions.cpp: the first partition of the name, copied into `out`.
    bool getPartition(const std::string& name, PartitionInfo& out) const;
    const std::vector<storage_info_t>& getStorages() const { return m_model.storages; }
    const std::vector<KvEntry>& getKvItems() const { return m_model.kv_items; }
    const std::vector<OtpEntry>& getOtpItems() const { return m_model.otp_items; }
    const diff_param_t& getDiffParam() const { return m_model.diff; }
    int getDiffParamKeys() const { return m_model.diff_keys; }
    // A partition without an image takes `bytes`, a member a pass has just made for it,
    // so that what the pass builds next sees them before the package is parsed again.
    void setImageIfNone(const std::string& partition, const MemberBytes& bytes);

    // The key list (image/key_list.h); a parse adds to it and never empties it.
    void addKey(const sign_key_t& key) { m_keys.addKey(key); }
    void updateKey(const sign_key_t& key) { m_keys.updateKey(key); }
    bool findKey(const std::string& name, sign_key_t** out) { return m_keys.findKey(name, out); }
    const std::deque<sign_key_t>& getKeys() const { return m_keys.keys(); }

    // The key block: the built-in key's halves, and what network signing puts beside
    // and in their place (image/default_key.cpp): the service's URL, the key serial
    // number (its size counting a NUL) and the service's public key, from its
    // hexadecimal text (false, leaving none, when that gives no bytes).
    const key_block_t& getKeyBlock() const { return m_keyBlock; }
    const std::string& getSignUrl() const { return m_signUrl; }
    void setSignUrl(const std::string& url) { m_signUrl = url; }
    void setKeySn(const std::string& key_sn);
    bool setServicePublicKey(const std::string& hex);
    // The built-in key's public modulus as its setting gives it, also once network
    // signing has put the service's key in the key block; empty when the setting holds
    // none. A key with this public half is the built-in development key, whatever name
    // it was loaded under.
    const std::vector<uint8_t>& builtInPublicKey() const { return m_builtInPublic; }

private:
    void initDefaultKey();
    void initSignatureKey();

    MemberMap m_files;
    package_model_t m_model;
    KeyList m_keys;
    key_block_t m_keyBlock;
    std::vector<uint8_t> m_builtInPublic;
    std::string m_signUrl;
    std::set<std::string> m_toldKeys;  // the unknown keys of config.yaml told so far
    FileLock m_lock;       // the package file LoadZipFile loaded
    std::string m_source;  // its path
};
