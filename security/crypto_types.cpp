/*
 * Translates algorithm and device names to their stored ids and back through small name-to-id
 * tables, and gives byte sizes of digests, signatures and RSA moduli by id. Lookups scan a table
 * linearly; sizes index arrays directly by the enum value.
 */
#include "security/crypto_types.h"

#include <cstring>

namespace {

struct NamedId {
    const char* name;
    int id;
};

const NamedId k_digest_names[] = {
    {"NONE", DIGEST_NONE},     {"SHA1", DIGEST_SHA1},     {"MD5", DIGEST_MD5},       {"SHA224", DIGEST_SHA224},
    {"SHA256", DIGEST_SHA256}, {"SHA384", DIGEST_SHA384}, {"SHA512", DIGEST_SHA512}, {"SM3", DIGEST_SM3},
};

const NamedId k_signature_names[] = {
    {"NONE", SIGNATURE_NONE},         {"RSA1024", SIGNATURE_RSA1024}, {"RSA2048", SIGNATURE_RSA2048},
    {"ECC256", SIGNATURE_ECC256},     {"ECC160r1", SIGNATURE_ECC160R1}, {"SM2", SIGNATURE_SM2},
    {"AES_128_CCM", SIGNATURE_AES_128_CCM},
};

const NamedId k_encryption_names[] = {
    {"NONE", ENCRYPTION_NONE},
    {"AES_128_ECB", ENCRYPTION_AES_128_ECB},
    {"AES_192_ECB", ENCRYPTION_AES_192_ECB},
    {"AES_256_ECB", ENCRYPTION_AES_256_ECB},
    {"AES_128_CBC", ENCRYPTION_AES_128_CBC},
    {"AES_192_CBC", ENCRYPTION_AES_192_CBC},
    {"AES_256_CBC", ENCRYPTION_AES_256_CBC},
    {"SM4_CBC", ENCRYPTION_SM4_CBC},
    {"SM4_ECB", ENCRYPTION_SM4_ECB},
};

const NamedId k_dev_names[] = {
    {"SRAM", DEV_SRAM},           {"EFlash", DEV_EFLASH},         {"DDR_SDRAM", DEV_DDR_SDRAM},
    {"NOR_Flash", DEV_NOR_FLASH}, {"SPI_Flash", DEV_SPI_FLASH},   {"NAND_Flash", DEV_NAND_FLASH},
    {"SD", DEV_SD},               {"eMMC_Flash", DEV_EMMC_FLASH}, {"OTP_eFuse", DEV_OTP_EFUSE},
};

// Returns the id of the first exact, case-sensitive match; a null name or no match gives 0, which
// equals the NONE id in the tables that have one, so callers cannot tell NONE from an unknown
// name.
template <size_t N>
int find_id(const NamedId (&table)[N], const char* name)
{
    if (name == nullptr) return 0;
    for (const NamedId& entry : table) {
        if (strcmp(entry.name, name) == 0) return entry.id;
    }
    return 0;
}

// Reverse lookup by the first matching id; an id absent from the table gives "unknown".
template <size_t N>
const char* find_name(const NamedId (&table)[N], int id)
{
    for (const NamedId& entry : table) {
        if (entry.id == id) return entry.name;
    }
    return "unknown";
}

}  // namespace

int get_digest_type(const char* name) { return find_id(k_digest_names, name); }
int get_signature_type(const char* name) { return find_id(k_signature_names, name); }
int get_encryption_type(const char* name) { return find_id(k_encryption_names, name); }
int get_dev_type(const char* name) { return find_id(k_dev_names, name); }
const char* get_digest_name(int digest_type) { return find_name(k_digest_names, digest_type); }
const char* get_signature_name(int signature_type) { return find_name(k_signature_names, signature_type); }

uint32_t get_digest_size(int digest_type)
{
    // Indexed by the enum value: SHA256 is 4, so sizes[4] gives 32; index 0 is never reached
    // because of the range check.
    static const uint32_t sizes[] = {0, 20, 16, 28, 32, 48, 64, 32};
    if (digest_type < DIGEST_SHA1 || digest_type > DIGEST_SM3) return 0;
    return sizes[digest_type];
}

uint32_t get_signature_size(int signature_type)
{
    // Index 3 (ECC256) holds 0; AES_128_CCM is 10, outside the checked range, so it gives 0 as
    // well.
    static const uint32_t sizes[] = {0, 128, 256, 0, 40, 64};
    if (signature_type < SIGNATURE_RSA1024 || signature_type > SIGNATURE_SM2) return 0;
    return sizes[signature_type];
}

uint32_t get_rsa_key_size(int signature_type)
{
    // Only the two RSA ids have a modulus length.
    if (signature_type == SIGNATURE_RSA1024) return 128;
    if (signature_type == SIGNATURE_RSA2048) return 256;
    return 0;
}
