/*
 * Turns a parsed config.yaml into a package_model_t in a fixed order. Chip and section kinds come
 * first, then the manifest version, diff settings, public keys, OTP entries, flash or storages,
 * key-value items, and finally partitions, which checkPartitions judges as a set. OTP hash entries
 * digest a public key from `pkey`, and each partition copies a storage chosen by number, so keys
 * and storages must be read first. Each reader prints its reason before returning false, and the
 * load stops at the first failure; a guard then empties the lists.
 */
#include "image/config_loader.h"

#include <yaml-cpp/yaml.h>

#include <cinttypes>
#include <cstring>
#include <limits>

#include "app/console.h"
#include "app/file_names.h"
#include "app/terminal_text.h"
#include "image/partition_table.h"
#include "image/yaml_value.h"
#include "zip/zip_archive.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/digest.h"
#include "security/hex.h"
#include "security/otp_image.h"

namespace {

// One past the last 32-bit address.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

// Ties a storage name of config.yaml to its type and eMMC area; storages that are not eMMC all use
// the user area.
struct StorageName {
    const char* name;
    uint8_t type;
    uint8_t area;
};

// Names match exactly and case by case; the four eMMC names share one type and differ only by
// area.
const StorageName g_storage_names[] = {
    {"eflash", STORAGE_EFLASH, EMMC_AREA_USER},     {"spinor", STORAGE_SPINOR, EMMC_AREA_USER},
    {"spinand", STORAGE_SPINAND, EMMC_AREA_USER},   {"emmc_boot1", STORAGE_EMMC, EMMC_AREA_BOOT1},
    {"emmc_boot2", STORAGE_EMMC, EMMC_AREA_BOOT2},  {"emmc_user", STORAGE_EMMC, EMMC_AREA_USER},
    {"emmc_rpmb", STORAGE_EMMC, EMMC_AREA_RPMB},    {"sd", STORAGE_SD, EMMC_AREA_USER},
    {"usb", STORAGE_USB, EMMC_AREA_USER},           {"efuse", STORAGE_EFUSE, EMMC_AREA_USER},
};

struct OtpType {
    const char* name;
    int type;
};

// The accepted `type` texts of an OTP entry, upper case only.
const OtpType g_otp_types[] = {
    {"SHA1", OTP_SHA1},       {"MD5", OTP_MD5},         {"SHA224", OTP_SHA224}, {"SHA256", OTP_SHA256},
    {"SHA384", OTP_SHA384},   {"SHA512", OTP_SHA512},   {"RSA1024", OTP_RSA1024}, {"RSA2048", OTP_RSA2048},
    {"ECC256", OTP_ECC256},   {"POINT", OTP_POINT},
};

// A missing key gives an invalid node, which throws on every question but IsDefined.
bool is_sequence(const YAML::Node& node)
{
    return node.IsDefined() && node.IsSequence();
}

// The YAML kind each top-level section must have. A section of another kind would be
// read as empty and silently ignored; an empty section (no value) is allowed.
struct SectionKind {
    const char* name;
    bool list;
    bool map;
};

// Only these sections are checked. `flash` alone may be one map or a list of flashes, and `diff`
// must be a map.
const SectionKind g_section_kinds[] = {
    {"diff", false, true},      {"pkey", true, false},  {"otp", true, false},        {"flash", true, true},
    {"kv", true, false},        {"storages", true, false}, {"partitions", true, false},
};

bool check_section_kinds(const YAML::Node& root)
{
    for (const SectionKind& section : g_section_kinds) {
        const YAML::Node node = root[section.name];
        // A section left without a value, such as a bare `kv:`, passes here.
        if (!node.IsDefined() || node.IsNull()) continue;
        if ((section.list && node.IsSequence()) || (section.map && node.IsMap())) continue;
        // The wording follows the table: `flash` given as a scalar is told it must be a map or a
        // list.
        MSG_ERROR("`%s` must be %s.", section.name,
                  section.list && section.map ? "a map or a list" : section.list ? "a list" : "a map");
        return false;
    }
    return true;
}

// Reads `key` of `node` into `out`. A missing key is refused with the red line
// `missing` when it is `required`; otherwise it leaves `out` as it was.
template <typename T>
bool read_required(const YAML::Node& node, const char* key, T& out, const std::string& missing,
                   bool required = true)
{
    if (getYamlValue(node, key, out) || !required) return true;
    MSG_ERROR("%s", missing.c_str());
    return false;
}

// The line of a key missing in an entry of a list section.
std::string missing_in(const char* key, const char* section)
{
    return std::string("miss `") + key + "` segmemnt in `" + section + "` part";
}

// The line of a key missing in the partition of a line.
std::string missing_at(const char* key, uint32_t line)
{
    return std::string("there is no '") + key + "' segmemnt in line [" + std::to_string(static_cast<int>(line)) + "]";
}

void copy_text(char* field, const std::string& text)
{
    // The field must have room for the text and its terminator; read_storage passes only names
    // that matched g_storage_names.
    std::memcpy(field, text.data(), text.size());
    field[text.size()] = '\0';
}

// Hexadecimal text into `out`; false (the converter says why) for text that is not.
bool hex_data(const std::string& text, std::vector<uint8_t>& out)
{
    // Two hex digits make a byte, plus one so that odd or empty text still gets room: five digits
    // get 3 bytes, then the vector shrinks to the count written.
    out.assign(text.size() / 2 + 1, 0);
    uint32_t count = 0;
    if (!hex_to_bytes(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), &count)) return false;
    out.resize(count);
    return true;
}

bool read_pkey(const YAML::Node& item, sign_key_t& key)
{
    // Zeroing first leaves the unused key bytes and the tail of the name at zero.
    std::memset(&key, 0, sizeof key);
    std::string name, type, data;
    if (!read_required(item, "name", name, missing_in("name", "pkey"))) return false;
    std::strncpy(key.name, name.c_str(), KEY_NAME_LEN);
    if (!read_required(item, "type", type, missing_in("type", "pkey"))) return false;
    key.signature_type = get_signature_type(type.c_str());
    if (!read_required(item, "data", data, missing_in("data", "pkey"))) return false;
    // The key must decode to exactly the byte length of its signature type; the message gives
    // twice that as a digit count, so a 256-byte key asks for 512.
    uint32_t expected = get_rsa_key_size(key.signature_type);
    uint32_t count = 0;
    if (data.size() > KEY_PUBLIC_SIZE || !hex_to_bytes(data.c_str(), key.public_key, KEY_PUBLIC_SIZE, &count) ||
        count != expected) {
        MSG_ERROR("[%s] data size is wrong.maybe [%d]", key.name, static_cast<int>(expected * 2));
        return false;
    }
    key.public_key_len = count;
    return true;
}

bool read_otp(const YAML::Node& item, KeyList& keys, OtpEntry& entry)
{
    std::string type_name, data;
    if (!read_required(item, "name", entry.name, missing_in("name", "otp")) ||
        !read_required(item, "type", type_name, missing_in("type", "otp")))
        return false;
    const OtpType* type = nullptr;
    for (const OtpType& t : g_otp_types) {
        if (type_name == t.name) type = &t;
    }
    if (type == nullptr) {
        MSG_ERROR("Unknown `type` [%s] in `otp` part, name[%s]", type_name.c_str(), entry.name.c_str());
        return false;
    }
    entry.type = type->type;
    // `data` is optional at this point: the hash types compute their bytes and ignore it.
    bool has_data = getYamlValue(item, "data", data);

    if (type->type >= OTP_SHA1 && type->type <= OTP_SHA512) {
        // The digest of the named key's public key, by the digest the type names (the
        // OTP hash types share their ids with digest_type_t).
        sign_key_t* key = nullptr;
        // The key comes from `pkey`, read before `otp`. With no key of that name, or when the
        // digest fails, the data stays empty and goes to the length check below.
        if (keys.findKey(entry.name, &key)) {
            uint8_t digest[MAX_DIGEST_SIZE];
            uint32_t len = 0;
            if (calc_digest(type->type, key->public_key, key->public_key_len, digest, &len) == 0)
                entry.data.assign(digest, digest + len);
        }
    } else {
        if (!has_data) {
            MSG_ERROR("miss `data` segmemnt in `otp` part, name[%s]", entry.name.c_str());
            return false;
        }
        if (!hex_data(data, entry.data)) return false;
        if (type->type == OTP_ECC256) return true;  // the OTP image keeps only its name and type
    }
    // Every type reaching here, whether digested or given as hex, must match otp_type_data_len
    // exactly.
    const uint32_t data_size = otp_type_data_len(type->type);
    if (entry.data.size() != data_size) {
        MSG_ERROR("`otp` entry [%s] of type %s needs %u data bytes, it has %u.", entry.name.c_str(), type->name,
                  data_size, static_cast<unsigned>(entry.data.size()));
        return false;
    }
    return true;
}

// A storage whose last byte lies past the 64-bit addresses: the outputs find where it
// ends by adding its size to its base, which would wrap and put every partition past its
// end (the whole-flash image and total_image.hex would leave them all out).
bool check_storage_end(const storage_info_t& storage, const std::string& label)
{
    // Written as size <= max - base so the test cannot wrap: base 0xFFFFFFFFFFFFF000 leaves room
    // for 0xFFF bytes, and a size of 0x2000 is refused.
    if (storage.size <= std::numeric_limits<uint64_t>::max() - storage.base_address) return true;
    MSG_ERROR("%s: base address 0x%" PRIx64 " and size 0x%" PRIx64 " end past the 64-bit address space.",
              label.c_str(), static_cast<uint64_t>(storage.base_address), static_cast<uint64_t>(storage.size));
    return false;
}

// `label` names the storage in a refusal.
bool read_flash_storage(const YAML::Node& node, uint32_t number, int mtb_version, const std::string& label,
                        storage_info_t& storage)
{
    std::memset(&storage, 0, sizeof storage);
    // Every flash entry is a SPI NOR storage numbered by its place in the list; a single map is
    // number 0.
    storage.index = number;
    storage.type = STORAGE_SPINOR;
    // Version 4 manifests describe the flash, so they need its geometry.
    const bool v4 = mtb_version == 4;
    // Before version 4 these keys are optional, and missing ones stay zero from the memset.
    if (!read_required(node, "sector", storage.sector, "Please add `flash:sector`", v4) ||
        !read_required(node, "size", storage.size, "Please add `flash:size`", v4) ||
        !read_required(node, "base_address", storage.base_address, "Please add `flash:base_address`", v4))
        return false;
    // Flash is erased by sector, so the sector size doubles as the erase size.
    storage.erase_size = storage.sector;
    // Without run_base_address the storage runs where it is stored.
    if (!getYamlValue(node, "run_base_address", storage.run_base_address))
        storage.run_base_address = storage.base_address;
    return check_storage_end(storage, label);
}

bool read_flash(const YAML::Node& flash, int mtb_version, std::vector<storage_info_t>& storages)
{
    storage_info_t storage;
    if (!is_sequence(flash)) {
        if (!read_flash_storage(flash, 0, mtb_version, "`flash`", storage)) return false;
        storages.push_back(storage);
        return true;
    }
    for (size_t i = 0; i < flash.size(); ++i) {
        // Labels count from 1, as "`flash` 2" for the second entry, while the index counts from 0.
        if (!read_flash_storage(flash[i], static_cast<uint32_t>(i), mtb_version, "`flash` " + std::to_string(i + 1),
                                storage))
            return false;
        storages.push_back(storage);
    }
    return true;
}

// Each element of the `kv` list is a map, and each of its pairs becomes an entry in document
// order; elements that are not maps are skipped and nothing is refused.
void read_kv(const YAML::Node& kv, std::vector<KvEntry>& items)
{
    if (!is_sequence(kv)) return;
    for (const YAML::Node& element : kv) {
        if (!element.IsMap()) continue;
        for (const auto& pair : element) {
            KvEntry entry;
            entry.key = pair.first.as<std::string>();
            // A value getYamlValue cannot read is kept as empty text rather than stopping the
            // load.
            if (!getYamlValue(element, entry.key, entry.value)) entry.value.clear();
            // yaml-cpp gives a quoted scalar the non-specific tag `!`, so is_string marks values
            // written in quotes.
            entry.is_string = pair.second.Tag() == "!" ? 1 : 0;
            items.push_back(entry);
        }
    }
}

bool read_storage(const YAML::Node& node, int mtb_version, const std::vector<storage_info_t>& before,
                  storage_info_t& storage)
{
    std::memset(&storage, 0, sizeof storage);
    std::string name;
    if (!read_required(node, "name", name, "Please add segment `name`")) return false;
    const StorageName* known = nullptr;
    for (const StorageName& s : g_storage_names) {
        if (name == s.name) known = &s;
    }
    if (known == nullptr) {
        MSG_ERROR("The device name is error.");
        return false;
    }
    copy_text(storage.name, name);
    storage.type = known->type;
    // Only the low four bits of the area are stored.
    storage.area = known->area & 0x0F;
    // Counts earlier storages with the same type and area, so two `spinor` entries become
    // instances 0 and 1. `before` holds only entries of this list, because `flash` and `storages`
    // are refused together before this runs.
    for (const storage_info_t& s : before) {
        if (s.type == storage.type && s.area == storage.area) ++storage.instance;
    }
    getYamlValue(node, "sector", storage.sector);
    getYamlValue(node, "block", storage.block);
    // NOR-like storages are erased by sector, the others by block; whichever applies must be
    // nonzero.
    if (storage.type == STORAGE_EFLASH || storage.type == STORAGE_SPINOR) {
        if (storage.sector == 0) {
            MSG_ERROR("Please add segment `sector`");
            return false;
        }
        storage.erase_size = storage.sector;
    } else {
        if (storage.block == 0) {
            MSG_ERROR("Please add segment `block`");
            return false;
        }
        storage.erase_size = storage.block;
        if (storage.type == STORAGE_EMMC) {
            // eMMC blocks are given in KB.
            if (storage.block > std::numeric_limits<uint32_t>::max() / 1024) {
                MSG_ERROR("Storage [%s]: block %u KB does not fit 32 bits.", storage.name, storage.block);
                return false;
            }
            // The check above keeps the KB count below 4194304 (2^32 / 1024) so the product fits
            // 32 bits: a block of 64 gives an erase size of 65536.
            storage.erase_size = storage.block * 1024;
        }
    }
    const bool v4 = mtb_version == 4;
    if (!read_required(node, "size", storage.size, "Please add segment `size`", v4) ||
        !read_required(node, "base_address", storage.base_address, "Please add segment `base_address`", v4) ||
        !check_storage_end(storage, std::string("Storage [") + storage.name + "]"))
        return false;
    if (!getYamlValue(node, "run_base_address", storage.run_base_address))
        storage.run_base_address = storage.base_address;
    bool hot_plug = false;
    getYamlValue(node, "hot_plug", hot_plug);
    storage.hot_plug = hot_plug ? 1 : 0;
    return true;
}

// Used only when neither `flash` nor `storages` gave a storage: a 256 KiB SPI NOR at 0x10000000,
// with sector and erase size zero.
void addDefaultStorage(std::vector<storage_info_t>& storages)
{
    storage_info_t storage;
    std::memset(&storage, 0, sizeof storage);
    storage.type = STORAGE_SPINOR;
    storage.base_address = 0x10000000;
    storage.run_base_address = 0x10000000;
    storage.size = 0x40000;
    storages.push_back(storage);
}

// A text that names a host file: at most one character less than its field, and
// usable as a path below the export directory. A partition's name is a file name of
// its own there (one path component); its member may lie in a folder of the package.
bool check_file_text(const char* what, const std::string& text, uint32_t line, bool one_component)
{
    // PARTITION_TEXT_SIZE counts the terminator, so the text itself may use one character less.
    if (text.size() >= PARTITION_TEXT_SIZE) {
        MSG_ERROR("The partition %s in line [%u] is longer than %u characters.", what, line,
                  static_cast<unsigned>(PARTITION_TEXT_SIZE - 1));
        return false;
    }
    if (one_component ? !is_safe_file_name(text) : !is_safe_member_name(text)) {
        MSG_ERROR("The partition %s [%s] in line [%u] can't be used as a file name.", what, shown_text(text).c_str(), line);
        return false;
    }
    return true;
}

}  // namespace

// What one partition needs besides its own map.
struct PartitionContext {
    // References into loadFromYAML's locals; the context lives only for the partitions loop.
    const YAML::Node& storages_node;
    const std::vector<storage_info_t>& storages;
    const MemberMap& files;
};

// One element of `partitions`, a step of loadFromYAML, whose name its trace carries.
static bool read_partition(const YAML::Node& item, uint32_t n, PartitionContext& ctx, KeyList& keys,
                           PartitionInfo& part)
{
    // n is the partition's 0-based place in the list; messages count from 1.
    const uint32_t line = n + 1;
    getYamlValue(item, "verify", part.verify);
    getYamlValue(item, "compress", part.compress);

    int number = 0;
    // With more than one `storages` entry, each partition must name its storage by `index`.
    // Without a `storages` list, or with an empty one, the optional `flash` key picks among the
    // flash entries or the default storage. A one-entry list always gives 0.
    if (is_sequence(ctx.storages_node) && ctx.storages_node.size() > 1) {
        if (!read_required(item, "index", number, "Please add segment `index` in every partition")) return false;
    } else if (!is_sequence(ctx.storages_node) || ctx.storages_node.size() == 0) {
        getYamlValue(item, "flash", number);
    }
    // Either way the number must lie within model.storages: with two flash entries only 0 and 1
    // pass.
    if (number < 0 || static_cast<size_t>(number) >= ctx.storages.size()) {
        MSG_ERROR("partitions:flash: %d is wrong, must less than %ld", number, static_cast<long>(ctx.storages.size()));
        return false;
    }
    part.storage = ctx.storages[static_cast<size_t>(number)];
    // The copy takes the chosen number as its index, since storages read from `storages` all carry
    // index 0.
    part.storage.index = static_cast<uint32_t>(number);

    std::string name, file;
    if (!read_required(item, "name", name, missing_at("name", line))) return false;
    if (!check_file_text("name", name, line, true)) return false;
    part.name = name;

    // Without a nonempty `file`, the partition's name is also its member name, and configured_file
    // stays unset.
    if (getYamlValue(item, "file", file) && !file.empty())
        part.configured_file = file;
    else
        file = name;
    if (!check_file_text("file", file, line, false)) return false;
    uint64_t file_size = 0;
    auto member = ctx.files.find(file);
    // A missing or empty member leaves file_size 0 and no bytes, which passes the size checks
    // below.
    if (member != ctx.files.end() && member->second.size() != 0) {
        file_size = member->second.size();
        TRACE_D_IN("loadFromYAML", "name=%s,size=%ld", name.c_str(), static_cast<long>(file_size));
        // The manifest writers read an image at one address with a 32-bit length.
        if (file_size > std::numeric_limits<uint32_t>::max() || !member->second.mappable()) {
            MSG_ERROR("Partition[%s]'s file [%s] is too large.", name.c_str(), file.c_str());
            return false;
        }
        part.bytes = member->second;
        part.FileName = file;
    }

    std::string text;
    // Only these eight spellings count; any other text keeps the update mode PartitionInfo started
    // with.
    if (getYamlValue(item, "update", text)) {
        if (text == "NONE" || text == "none") part.update = UPDATE_NONE;
        if (text == "DIFF" || text == "diff") part.update = UPDATE_DIFF;
        if (text == "FULL" || text == "full") part.update = UPDATE_FULL;
        if (text == "AB" || text == "ab") part.update = UPDATE_AB;
    }
    // An A/B partition's name must end in its slot letter, as in `boota` and `bootb`.
    if (part.update == UPDATE_AB && name.back() != 'a' && name.back() != 'b') {
        MSG_ERROR("The partition name may be wrong.");
        return false;
    }
    // `car` defaults to NONE when absent; only none and xz are accepted.
    text = "NONE";
    getYamlValue(item, "car", text);
    if (text == "NONE" || text == "none") {
        part.car = CAR_NONE;
    } else if (text == "XZ" || text == "xz") {
        part.car = CAR_XZ;
    } else {
        MSG_ERROR("Not support compression alogrithm routine for type %s", text.c_str());
        return false;
    }

    if (!read_required(item, "address", part.Start, missing_at("address", line))) return false;
    part.load_addr = part.Start;
    getYamlValue(item, "load_addr", part.load_addr);
    getYamlValue(item, "preload_size", part.preload_size);

    uint64_t size = 0;
    // Read as 64 bits so that a size past 32 bits reaches the check below with its full value.
    if (!read_required(item, "size", size, missing_at("size", line))) return false;
    if (size > std::numeric_limits<uint32_t>::max()) {
        MSG_ERROR("Partition[%s]'s size[%" PRIu64 "] does not fit 32 bits.", name.c_str(), size);
        return false;
    }
    part.Size = static_cast<uint32_t>(size);
    // Addresses are 32 bits wide on the device, in the manifests and in Intel HEX: no
    // output can place a partition that ends past 4 GiB.
    if (uint64_t{part.Start} + size > kAddressSpaceEnd) {
        // Start 0xFFFF0000 with size 0x10001 ends one byte past 4 GiB and lands here; size 0x10000
        // ends exactly at the limit and passes.
        MSG_ERROR("Partition[%s] at 0x%x with size 0x%" PRIx64 " ends past the 32-bit address space (4 GiB).",
                  name.c_str(), part.Start, size);
        return false;
    }
    // Not even compressed can an image larger than its whole storage be flashed there.
    if (part.storage.size != 0 && file_size > part.storage.size) {
        // Reached only when the storage size is known; a size of 0 skips this limit.
        MSG_ERROR("Partition[%s]'s file [%s] has %" PRIu64 " bytes, more than its storage holds (%" PRIu64 ").",
                  name.c_str(), file.c_str(), file_size, static_cast<uint64_t>(part.storage.size));
        return false;
    }
    // A compressed partition may hold a file larger than its Size; an uncompressed one may not.
    if (!part.compress && part.Size < file_size) {
        MSG_ERROR("Partition[%s]'s size[%" PRIu64 "] is less than binary file size[%" PRIu64 "]", name.c_str(), size,
                  file_size);
        return false;
    }

    std::string key, digest;
    // A partition naming a `key` needs a known `digest`, and the name is cut to KEY_NAME_LEN
    // characters. The digest type is written onto that key when `keys` holds it; a name not in the
    // list is still accepted.
    if (getYamlValue(item, "key", key)) {
        part.pub_key_name = key.substr(0, KEY_NAME_LEN);
        if (!read_required(item, "digest", digest, "Please add `digest` field.")) return false;
        int digest_type = get_digest_type(digest.c_str());
        if (digest_type == DIGEST_NONE) {
            MSG_ERROR("Partition[%s]: unknown digest [%s].", name.c_str(), digest.c_str());
            return false;
        }
        sign_key_t* signing_key = nullptr;
        if (keys.findKey(key, &signing_key)) signing_key->digest_type = digest_type;
    } else {
        part.pub_key_name = DEF_KEY_NAME;
    }
    return true;
}

// The lists a parse fills.
static void clear_lists(package_model_t& model)
{
    // Only the lists; `keys` and the scalar settings keep their values.
    model.partitions.clear();
    model.kv_items.clear();
    model.otp_items.clear();
    model.storages.clear();
}

bool loadFromYAML(const YAML::Node& root, const MemberMap& members, KeyList& keys, package_model_t& model)
{
    // Defaults for a document that omits them: manifest version 1 and empty diff settings.
    model.mtb_version = 1;
    clear_lists(model);
    model.diff = diff_param_t();
    model.diff_keys = kNoDiffMap;
    // A half-read model is never used: what a failed parse has read is dropped.
    struct DropOnFailure {
        package_model_t* model;
        bool ok = false;
        // Runs on every way out of loadFromYAML, including after a caught exception. It clears the
        // lists unless ok was set by a passing checkPartitions.
        ~DropOnFailure()
        {
            if (!ok) clear_lists(*model);
        }
    } guard{&model};

    try {
        // Section kinds are checked before any section is read, so a section of the wrong kind is
        // refused rather than read as empty.
        if (!getYamlValue(root, "chip", model.chip) || !check_section_kinds(root)) return false;
        getYamlValue(root, "mtb_version", model.mtb_version);
        // readDiffParam fills model.diff and returns which diff keys the document set.
        model.diff_keys = readDiffParam(root["diff"], model.diff);

        const YAML::Node pkey = root["pkey"];
        if (pkey.IsDefined()) {
            TRACE_D("parse pkey partition");
            for (const YAML::Node& item : pkey) {
                sign_key_t key;
                if (!read_pkey(item, key)) return false;
                // Keys join `keys` as they are read and stay there even when a later step fails.
                keys.addKey(key);
            }
        }
        const YAML::Node otp = root["otp"];
        if (otp.IsDefined()) {
            TRACE_D("parse otp partition");
            for (const YAML::Node& item : otp) {
                OtpEntry entry;
                if (!read_otp(item, keys, entry)) return false;
                model.otp_items.push_back(entry);
            }
        }
        const YAML::Node flash = root["flash"];
        // A bad flash entry is reported before the check that `flash` and `storages` are not both
        // given.
        if (flash.IsDefined() && !read_flash(flash, model.mtb_version, model.storages)) return false;
        read_kv(root["kv"], model.kv_items);
        const YAML::Node storages = root["storages"];
        if (flash.IsDefined() && storages.IsDefined()) {
            MSG_ERROR("`flash` and `device` segment can't coexist.");
            return false;
        }
        if (is_sequence(storages)) {
            for (const YAML::Node& item : storages) {
                storage_info_t storage;
                if (!read_storage(item, model.mtb_version, model.storages, storage)) return false;
                model.storages.push_back(storage);
            }
        }
        if (model.storages.empty()) addDefaultStorage(model.storages);

        PartitionContext ctx{storages, model.storages, members};
        const YAML::Node partitions = root["partitions"];
        if (partitions.IsDefined()) {
            for (const YAML::Node& item : partitions) {
                // Checked before each next entry is read, so at most MAX_PARTITION_NUM partitions
                // are kept.
                if (model.partitions.size() == MAX_PARTITION_NUM) {
                    MSG_ERROR("There are more than %u partitions.", MAX_PARTITION_NUM);
                    return false;
                }
                PartitionInfo part;
                if (!read_partition(item, static_cast<uint32_t>(model.partitions.size()), ctx, keys, part))
                    return false;
                model.partitions.push_back(std::move(part));
            }
        }
        // checkPartitions returns 0 when the partitions pass as a set; only then are the lists
        // kept.
        guard.ok = checkPartitions(model.partitions) == 0;
        return guard.ok;
    } catch (const std::exception& e) {
        // yaml-cpp reports errors such as a failed as<> conversion by throwing; the load ends with
        // that message.
        MSG_ERROR("config.yaml: %s", e.what());
        return false;
    }
}
