/*
 * Helpers shared by the signed-image writers. image_byte_sum adds up a stored body for the header.
 * encrypt_image_body encrypts a body and proves that the cipher text decrypts back before it
 * replaces the body. print_digest_items prints a digest for debug output.
 */
#include "security/signed_image_parts.h"

#include <cstdio>
#include <cstring>

#include "security/cipher.h"
#include "security/digest.h"

uint32_t image_byte_sum(const std::vector<uint8_t>& body)
{
    uint32_t sum = 0;
    // The unsigned addition wraps modulo 2^32; bytes 0xFF and 0x01 sum to 0x100.
    for (uint8_t b : body) sum += b;
    return sum;
}

int encrypt_image_body(std::vector<uint8_t>* body, int encryption_type, const uint8_t* key, int key_len, bool debug)
{
    uint32_t plain_len = static_cast<uint32_t>(body->size());
    // The cipher buffer holds twice the plain length plus 16 bytes; a 64-byte body gets 144 bytes.
    std::vector<uint8_t> cipher(2 * static_cast<size_t>(plain_len) + 16);
    uint32_t cipher_len = 0;
    if (debug) printf("come to encrypt, type=%d\nencryption key length: %d\n", encryption_type, key_len);
    if (crypt_data(1, encryption_type, body->data(), plain_len, key, static_cast<uint32_t>(key_len), cipher.data(),
                   &cipher_len) != 0) {
        if (debug) printf("encrypt process e 0\n");
        return -1;
    }
    if (debug) printf("output_size:%d\ncome to check encryption...\n", static_cast<int>(cipher_len));
    std::vector<uint8_t> plain(static_cast<size_t>(cipher_len) + 16);
    uint32_t plain_back_len = 0;
    if (crypt_data(0, encryption_type, cipher.data(), cipher_len, key, static_cast<uint32_t>(key_len), plain.data(),
                   &plain_back_len) != 0) {
        if (debug) printf("encrypt process e 1, decrypt e\n");
        return -1;
    }
    if (debug) printf("img_size:%d, output_size:%d\n", static_cast<int>(plain_len), static_cast<int>(plain_back_len));
    // The round trip must give back both the same length and the same bytes, or the cipher text is
    // discarded.
    if (plain_back_len != plain_len || memcmp(plain.data(), body->data(), plain_len) != 0) {
        if (debug) printf("encrypt process e 2, check e\n");
        return -1;
    }
    // The buffer is trimmed to the cipher length and swapped in only after every check passes. Any
    // earlier return leaves the caller's body untouched.
    cipher.resize(cipher_len);
    body->swap(cipher);
    return 0;
}

void print_digest_items(int digest_type, const uint8_t* data, uint32_t len)
{
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    calc_digest(digest_type, data, len, digest, &digest_len);
    for (uint32_t i = 0; i < digest_len; i++) {
        // Sixteen items go on each line: breaks fall before items 16, 32 and so on.
        if (i > 0 && i % 16 == 0) printf("\n");
        printf("0x%02x, ", digest[i]);
    }
}
