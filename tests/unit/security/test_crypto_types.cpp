/*
 * Tests the name-to-id and id-to-size lookups of crypto_types. Each name parser must match only
 * exact, case-sensitive names and map anything else to 0, including near misses, the empty string
 * and, for device types, a null pointer. The size lookups must map ids outside their tables to 0.
 */
#include <gtest/gtest.h>

#include "security/crypto_types.h"

TEST(TypeNames, ParseExactNamesOnly)
{
    // parse points at one of the four lookup functions, so a single loop drives all of them.
    struct Case {
        int (*parse)(const char*);
        const char* name;
        int id;
    } cases[] = {
        {get_digest_type, "SHA1", 1},         {get_digest_type, "MD5", 2},
        {get_digest_type, "SHA224", 3},       {get_digest_type, "SHA256", 4},
        {get_digest_type, "SHA384", 5},       {get_digest_type, "SHA512", 6},
        {get_digest_type, "SM3", 7},          {get_digest_type, "NONE", 0},
        {get_digest_type, "sha256", 0},       {get_digest_type, "SHA256 ", 0},
        {get_digest_type, "Sha1", 0},         {get_digest_type, "", 0},
        {get_signature_type, "RSA1024", 1},   {get_signature_type, "RSA2048", 2},
        {get_signature_type, "ECC256", 3},    {get_signature_type, "ECC160r1", 4},
        {get_signature_type, "SM2", 5},       {get_signature_type, "AES_128_CCM", 10},
        {get_signature_type, "NONE", 0},      {get_signature_type, "ECC160R1", 0},
        {get_encryption_type, "AES_128_ECB", 1}, {get_encryption_type, "AES_192_ECB", 2},
        {get_encryption_type, "AES_256_ECB", 3}, {get_encryption_type, "AES_128_CBC", 4},
        {get_encryption_type, "AES_192_CBC", 5}, {get_encryption_type, "AES_256_CBC", 6},
        {get_encryption_type, "SM4_CBC", 20},    {get_encryption_type, "SM4_ECB", 21},
        {get_encryption_type, "NONE", 0},        {get_encryption_type, "aes_128_ecb", 0},
        {get_dev_type, "SRAM", 2},            {get_dev_type, "EFlash", 3},
        {get_dev_type, "DDR_SDRAM", 16},      {get_dev_type, "NOR_Flash", 17},
        {get_dev_type, "SPI_Flash", 18},      {get_dev_type, "NAND_Flash", 19},
        {get_dev_type, "SD", 20},             {get_dev_type, "eMMC_Flash", 21},
        {get_dev_type, "OTP_eFuse", 22},      {get_dev_type, "sram", 0},
        {get_dev_type, "SPI_FLASH", 0},       {get_dev_type, "", 0},
        {get_dev_type, nullptr, 0},
    };
    // Streaming a null char* is undefined, so the null case is printed as "(null)".
    for (const Case& c : cases) EXPECT_EQ(c.parse(c.name), c.id) << (c.name ? c.name : "(null)");
}

TEST(TypeSizes, Tables)
{
    // The index is the digest id; id 8 lies past the last digest and must give 0, as must -1
    // below.
    const uint32_t digest_sizes[] = {0, 20, 16, 28, 32, 48, 64, 32, 0};
    for (int id = 0; id <= 8; ++id) EXPECT_EQ(get_digest_size(id), digest_sizes[id]) << id;
    EXPECT_EQ(get_digest_size(-1), 0u);

    // Not every signature id has a size: ECC256 (3) expects 0 while ECC160r1 (4) expects 40.
    const uint32_t signature_sizes[] = {0, 128, 256, 0, 40, 64, 0, 0, 0, 0, 0, 0};
    for (int id = 0; id <= 11; ++id) EXPECT_EQ(get_signature_size(id), signature_sizes[id]) << id;

    // 1024-bit and 2048-bit RSA moduli are 128 and 256 bytes; non-RSA types give 0.
    EXPECT_EQ(get_rsa_key_size(SIGNATURE_RSA1024), 128u);
    EXPECT_EQ(get_rsa_key_size(SIGNATURE_RSA2048), 256u);
    EXPECT_EQ(get_rsa_key_size(SIGNATURE_ECC160R1), 0u);
    EXPECT_EQ(get_rsa_key_size(SIGNATURE_NONE), 0u);
}
