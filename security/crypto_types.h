// Algorithm ids as the signed and encrypted formats store them, the parsers of
// their names (as typed on the command line or written in config.yaml) and the
// size tables indexed by them.
#pragma once

#include <cstdint>

enum digest_type_t {
    DIGEST_NONE = 0,
    DIGEST_SHA1 = 1,
    DIGEST_MD5 = 2,
    DIGEST_SHA224 = 3,
    DIGEST_SHA256 = 4,
    DIGEST_SHA384 = 5,
    DIGEST_SHA512 = 6,
    DIGEST_SM3 = 7,
};

enum signature_type_t {
    SIGNATURE_NONE = 0,
    SIGNATURE_RSA1024 = 1,
    SIGNATURE_RSA2048 = 2,
    SIGNATURE_ECC256 = 3,
    SIGNATURE_ECC160R1 = 4,
    SIGNATURE_SM2 = 5,
    SIGNATURE_AES_128_CCM = 10,
};

enum encryption_type_t {
    ENCRYPTION_NONE = 0,
    ENCRYPTION_AES_128_ECB = 1,
    ENCRYPTION_AES_192_ECB = 2,
    ENCRYPTION_AES_256_ECB = 3,
    ENCRYPTION_AES_128_CBC = 4,
    ENCRYPTION_AES_192_CBC = 5,
    ENCRYPTION_AES_256_CBC = 6,
    ENCRYPTION_SM4_CBC = 20,
    ENCRYPTION_SM4_ECB = 21,
};

// Storage-device ids of the trust-boot records (fields dev_type and run_dev_type).
enum dev_type_t {
    DEV_SRAM = 2,
    DEV_EFLASH = 3,
    DEV_DDR_SDRAM = 16,
    DEV_NOR_FLASH = 17,
    DEV_SPI_FLASH = 18,
    DEV_NAND_FLASH = 19,
    DEV_SD = 20,
    DEV_EMMC_FLASH = 21,
    DEV_OTP_EFUSE = 22,
};

// Exact, case-sensitive names ("SHA256", "RSA2048", "AES_128_CBC", "SPI_Flash");
// "NONE", the empty text and every unknown text give 0. A null name gives 0 too.
int get_digest_type(const char* name);
int get_signature_type(const char* name);
int get_encryption_type(const char* name);
int get_dev_type(const char* name);
// The names of those tables for an id ("SHA256", "RSA2048"); "unknown" for an id
// without one.
const char* get_digest_name(int digest_type);
const char* get_signature_name(int signature_type);

// Digest length in bytes by digest_type_t; 0 outside SHA1..SM3.
uint32_t get_digest_size(int digest_type);
// Signature length in bytes for RSA1024, RSA2048, ECC256 (0), ECC160r1 and SM2;
// 0 for every other id (the AES-CCM signature is as long as the digest).
uint32_t get_signature_size(int signature_type);
// Raw RSA modulus length: 128 for RSA1024, 256 for RSA2048, 0 otherwise.
uint32_t get_rsa_key_size(int signature_type);
