/*
 * Builds version-1 signed images. sign_image_v1 takes a new or already signed input and works out
 * the body, encrypting it if asked. It fills every header field and lays out, in order: the root
 * public key, the second-key block signed by the root key, and the header signature slot. The body
 * starts at the first 64-byte boundary after those, and its signature follows it. The header is
 * encoded only once its flags and image_offset are final, because the header signature covers all
 * 64 bytes. img_read_signed takes such an image apart again, and the encode and read functions
 * share the header layout.
 */
#include "security/signed_image_v1.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "security/crypto_types.h"
#include "security/hex.h"
#include "app/le_bytes.h"
#include "security/sign.h"
#include "security/signed_image_parts.h"
#include "security/signed_image_reader.h"

namespace {

const char kHeaderMagic[4] = {'M', 'V', 'R', 'O'};
const char kSmallHeaderMagic[4] = {'P', 'K', 'B', 'I'};
const uint32_t kBodyAlign = 64;
const uint32_t kFirstWordSize = 4;
const char kRule[] = "--------------------------------------\n";

// Rounds up to a multiple of align: 100 with align 64 gives 128, and 0 stays 0.
size_t round_up(size_t value, size_t align)
{
    return (value + align - 1) / align * align;
}

// Takes the body of an image signed before: the bytes its own header locates, which
// must lie within the input, behind the header, and hold at least the first word.
bool take_old_body(const uint8_t* input, size_t input_len, img_header_t* header, std::vector<uint8_t>* body)
{
    signed_image_view_t old;
    // A body shorter than four bytes is refused because the header's first word is read from it.
    if (!read_signed_image(input, input_len, &old) || old.body_len < kFirstWordSize) return false;
    *header = old.header;
    body->assign(old.body, old.body + old.body_len);
    return true;
}

void print_root_key(const key_ref_t& root)
{
    printf("come to add 1st pubkey in head...\n");
    printf("1st pubkey--------------------------------------\n");
    dump_hex(root.public_key, root.public_len);
    printf("%s", kRule);
    printf("HASH(1st pubkey)--------------------------------\n");
    print_digest_items(root.digest_type, root.public_key, root.public_len);
    printf("\nEND HASH(1st pubkey)-----------------------------\n");
}

// Writes the small header and the image public key at `out` and signs both with the
// root key into the slot behind them. Returns 0, -1 or the sign_data result.
int add_second_key_block(uint8_t* out, const key_ref_t& key, const key_ref_t& root, bool debug)
{
    if (debug) printf("come to add smallhead and 2nd pubkey in head...\n");
    if (!key.has_public() || !root.has_private()) {
        if (debug) printf("sign 2nd pubkey argument e\n");
        return kResultFailed;
    }
    // The small header and the public key must fit the 528 signed bytes, so the key may be at most
    // 512 bytes.
    if (key.public_len + SMALL_HEADER_SIZE > SECOND_KEY_BLOCK_SIGNED_SIZE) {
        if (debug) printf("custom pubk region overflow.\n");
        return kResultFailed;
    }
    small_header_t small = {};
    memcpy(small.magic, kSmallHeaderMagic, sizeof(small.magic));
    small.version = 1;
    small.digest_type = static_cast<uint8_t>(key.digest_type);
    small.signature_type = static_cast<uint8_t>(key.signature_type);
    small_header_encode(small, out);
    memcpy(out + SMALL_HEADER_SIZE, key.public_key, key.public_len);

    uint32_t slot = get_signature_size(root.signature_type);
    uint8_t sig[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0;
    // The root key signs all 528 bytes, including the zeros behind a shorter key; sign_image_v1
    // cleared them with memset.
    int rc = sign_data(root, out, SECOND_KEY_BLOCK_SIGNED_SIZE, sig, &sig_len);
    // A signature longer than its slot would overwrite what follows the block, so it counts as a
    // failure.
    if (rc == 0 && sig_len > slot) rc = kResultFailed;
    if (rc != 0) {
        if (debug) printf("sign 2nd pubkey e\n");
        return rc;
    }
    memcpy(out + SECOND_KEY_BLOCK_SIGNED_SIZE, sig, sig_len);
    if (debug) {
        printf("digest_type0:%d, signature_type0:%d, sign2ndPubkeySize======%d\n", root.digest_type,
               root.signature_type, static_cast<int>(slot));
        printf("smallheader--------------------------------------\n");
        dump_hex(out, SMALL_HEADER_SIZE);
        printf("2nd pubkey---------------------------------------\n");
        dump_hex(key.public_key, key.public_len);
        printf("signed 2nd pubkey--------------------------------------\n");
        dump_hex(out + SECOND_KEY_BLOCK_SIGNED_SIZE, slot);
        printf("%s", kRule);
    }
    return kResultOk;
}

// The header has no place for AES-CCM parameters, so none are signed with.
key_ref_t without_ccm(const key_ref_t& key)
{
    key_ref_t plain = key;
    plain.ccm = nullptr;
    return plain;
}

}  // namespace

// Fields go to fixed offsets in little-endian order. run_address is split into its low word at 20
// and its high word at 24.
void img_header_encode(const img_header_t& h, uint8_t out[IMG_HEADER_SIZE])
{
    put_le32(out + 0, h.first_word);
    memcpy(out + 4, h.magic, 4);
    put_le32(out + 8, h.image_size);
    put_le16(out + 12, h.head_version);
    put_le16(out + 14, h.image_version);
    put_le32(out + 16, h.byte_sum);
    put_le32(out + 20, static_cast<uint32_t>(h.run_address));
    put_le32(out + 24, static_cast<uint32_t>(h.run_address >> 32));
    put_le16(out + 28, h.image_offset);
    out[30] = h.digest_type;
    out[31] = h.signature_type;
    put_le32(out + 32, h.flags);
    put_le16(out + 36, h.encryption_type);
    put_le16(out + 38, h.board_id);
    memcpy(out + 40, h.reserved, sizeof(h.reserved));
}

bool img_header_read(ByteCursor& in, img_header_t* h)
{
    *h = img_header_t();
    h->first_word = in.u32le();
    in.copy(h->magic, sizeof(h->magic));
    h->image_size = in.u32le();
    h->head_version = in.u16le();
    h->image_version = in.u16le();
    h->byte_sum = in.u32le();
    h->run_address = in.u64le();
    h->image_offset = in.u16le();
    h->digest_type = in.u8();
    h->signature_type = in.u8();
    h->flags = in.u32le();
    h->encryption_type = in.u16le();
    h->board_id = in.u16le();
    in.copy(h->reserved, sizeof(h->reserved));
    return in.ok();
}

void small_header_encode(const small_header_t& h, uint8_t out[SMALL_HEADER_SIZE])
{
    memcpy(out, h.magic, 4);
    put_le16(out + 4, h.version);
    out[6] = h.digest_type;
    out[7] = h.signature_type;
    memcpy(out + 8, h.reserved, sizeof(h.reserved));
}

bool is_signed_image_v1(const uint8_t* data, size_t len)
{
    ByteCursor in(data, len);
    // The first word is skipped and the magic compared at offset 4; an input too short for either
    // fails the check.
    in.skip(kFirstWordSize);
    return in.expect(kHeaderMagic, sizeof(kHeaderMagic));
}

Status img_read_signed(const uint8_t* data, size_t len, img_signed_view_t* out)
{
    ByteCursor in(data, len);
    img_header_t& header = out->header;
    if (!img_header_read(in, &header)) return Status::failure(kResultFailed, "is too short for its signed header");
    // The header signature slot is as large as the header's signature type calls for: 256 bytes
    // for RSA2048.
    out->signature_len = get_signature_size(header.signature_type);
    // Without a digest type there is nothing the device can check, even when the
    // signatures (SM2 hashes the bytes itself) would verify.
    if ((header.flags & IMG_FLAG_SIGNED) == 0 || out->signature_len == 0 || get_digest_size(header.digest_type) == 0)
        return Status::failure(kResultFailed, "is not signed");
    out->header_signature = in.take(out->signature_len);
    // This is computed before the seek moves the cursor. The body must not start inside the header
    // signature slot; with RSA2048 the slot ends at 320.
    bool body_behind_slot = header.image_offset >= in.pos();
    in.seek(header.image_offset);
    out->body = in.take(header.image_size);
    // The body signature lies directly behind the body, and is as long as the slot.
    out->body_signature = in.take(out->signature_len);
    if (!in.ok() || !body_behind_slot)
        return Status::failure(kResultFailed, "signed header locates bytes beyond the image");
    return Status::success();
}

size_t sign_image_v1_max_size(int input_len, int root_public_len)
{
    // This is the worst case. The body is padded to 64 bytes plus 16 for encryption growth, and 63
    // bytes cover the rounding of the body offset. An input of 100 bytes with no root key gives 64
    // + 528 + 512 + 63 + 144 + 256 = 1567.
    size_t body = round_up(input_len > 0 ? static_cast<size_t>(input_len) : 0, kBodyAlign) + 16;
    size_t root = root_public_len > 0 ? static_cast<size_t>(root_public_len) : 0;
    return IMG_HEADER_SIZE + root + SECOND_KEY_BLOCK_SIGNED_SIZE + 2 * MAX_SIGNATURE_SIZE + (kBodyAlign - 1) + body +
           MAX_SIGNATURE_SIZE;
}

int sign_image_v1(const uint8_t* input, int input_len, const image_v1_request_t& req, uint8_t* output,
                  size_t output_size, int* output_len)
{
    const key_ref_t key = without_ccm(req.key);
    const key_ref_t root = without_ccm(req.root);
    const bool debug = req.debug;
    if (debug) {
        printf("come to image sign...\n");
        printf("sizeof(img_header_t)==%ld\n", static_cast<long>(IMG_HEADER_SIZE));
        printf("sizeof(small_header_t)==%ld\n", static_cast<long>(SMALL_HEADER_SIZE));
        printf("digest_type0:%d, signature_type0:%d, digest_type:%d, signature_type:%d\n", root.digest_type,
               root.signature_type, key.digest_type, key.signature_type);
        printf("privatekey0_size:%d, pubkey0_size:%d, privatekey_size:%d, pubkey_size:%d, encryption_key_size:%d, "
               "is_1st_pubkey_in_head:%d, is_2nd_pubkey_in_head:%d\n",
               static_cast<int>(root.private_len), static_cast<int>(root.public_len),
               static_cast<int>(key.private_len), static_cast<int>(key.public_len),
               static_cast<int>(req.encryption.key_len), req.add_root_pubkey ? 1 : 0, req.add_second_key ? 1 : 0);
    }
    if (input == nullptr || input_len <= 0 || output == nullptr || output_len == nullptr) return kResultFailed;
    // The root key's length counts only when that key is written into the image.
    size_t needed = sign_image_v1_max_size(input_len, req.add_root_pubkey ? static_cast<int>(root.public_len) : 0);
    if (output_size < needed) {
        if (debug) printf("output room %ld is less than %ld\n", static_cast<long>(output_size), static_cast<long>(needed));
        return kResultFailed;
    }
    // Zeroing the whole region leaves the padding behind a short second key and any unused
    // signature-slot bytes at zero.
    memset(output, 0, needed);

    // New image or re-signing.
    img_header_t header = {};
    std::vector<uint8_t> body;
    bool resign = is_signed_image_v1(input, static_cast<size_t>(input_len));
    if (resign) {
        if (debug) printf("Had signed before, start to re-signing...\n");
        if (!take_old_body(input, static_cast<size_t>(input_len), &header, &body)) {
            if (debug) printf("old header e, body outside the image\n");
            return kResultFailed;
        }
    } else {
        if (debug) printf("Do not signed yet, start to sign...\n");
        body.assign(input, input + input_len);
        // A new body is padded with zeros to a multiple of 64: 100 bytes become 128.
        body.resize(round_up(body.size(), kBodyAlign), 0);
    }
    // A body encrypted before stays cipher text under its own encryption type, and its
    // header keeps the first word of the plain text.
    bool was_encrypted = resign && (header.flags & IMG_FLAG_ENCRYPTED) != 0;

    if (!was_encrypted) {
        // The body holds at least four bytes here: a new one is padded to 64, and a re-signed one
        // was checked. An encrypted body keeps its old first word and encryption type.
        header.first_word = ByteCursor(body).u32le();
        header.encryption_type = static_cast<uint16_t>(req.encryption.type);
    }
    memcpy(header.magic, kHeaderMagic, sizeof(header.magic));
    header.image_size = static_cast<uint32_t>(body.size());
    header.head_version = req.head_version;
    header.image_version = req.image_version;
    header.byte_sum = image_byte_sum(body);
    header.run_address = req.run_address;
    // Every old flag but encryption is dropped; the signed flag is set again below only when there
    // is a private key.
    header.flags = was_encrypted ? IMG_FLAG_ENCRYPTED : 0;
    header.digest_type = static_cast<uint8_t>(key.digest_type);
    header.signature_type = static_cast<uint8_t>(key.signature_type);
    if (debug) printf("img_size====%d\n", static_cast<int>(body.size()));

    // Any body not yet encrypted is encrypted when a key is given, including a re-signed plain
    // body.
    if (req.encryption.given()) {
        if (was_encrypted) {
            if (debug) printf("body encrypted before, keep its cipher text\n");
        } else {
            header.flags |= IMG_FLAG_ENCRYPTED;
            if (encrypt_image_body(&body, req.encryption.type, req.encryption.key,
                                   static_cast<int>(req.encryption.key_len), debug) != kResultOk)
                return kResultFailed;
            // The cipher text may differ from the plain body in length, so the size and the byte
            // sum are taken again.
            header.image_size = static_cast<uint32_t>(body.size());
            header.byte_sum = image_byte_sum(body);
        }
    }

    // pos tracks where the next block goes, counting from the start of the header.
    size_t pos = IMG_HEADER_SIZE;
    if (req.add_root_pubkey) {
        if (!root.has_public()) {
            if (debug) printf("pubkey0 empty...\n");
            return kResultFailed;
        }
        if (debug) print_root_key(root);
        memcpy(output + pos, root.public_key, root.public_len);
        pos += root.public_len;
    }
    if (req.add_second_key) {
        int rc = add_second_key_block(output + pos, key, root, debug);
        if (rc != 0) return rc;
        // The block takes its 528 signed bytes plus a slot sized by the root key's signature type.
        pos += SECOND_KEY_BLOCK_SIGNED_SIZE + get_signature_size(root.signature_type);
    }

    bool sign = key.has_private();
    size_t image_offset = pos;
    if (sign) {
        uint32_t slot = get_signature_size(key.signature_type);
        // The header signature slot goes at pos, and the body starts at the next 64-byte boundary
        // behind it. With pos 64 and a 40-byte ECC160r1 slot, 104 rounds to 128. Unsigned images
        // put the body at pos, unrounded.
        image_offset = round_up(pos + slot, kBodyAlign);
        header.flags |= IMG_FLAG_SIGNED;
        if (debug)
            printf("dtype:%d, stype:%d, signheadersize======%d\n", key.digest_type, key.signature_type,
                   static_cast<int>(slot));
    }
    // The header stores the offset in 16 bits.
    if (image_offset > UINT16_MAX) {
        if (debug) printf("image offset 0x%lx does not fit the header\n", static_cast<unsigned long>(image_offset));
        return kResultFailed;
    }
    header.image_offset = static_cast<uint16_t>(image_offset);
    img_header_encode(header, output);

    if (sign) {
        uint32_t slot = get_signature_size(key.signature_type);
        if (debug) {
            printf("header--------------------------------------\n");
            dump_hex(output, IMG_HEADER_SIZE);
            printf("%s", kRule);
        }
        uint8_t sig[MAX_SIGNATURE_SIZE];
        uint32_t sig_len = 0;
        // Only the 64 encoded header bytes are signed, so every header field must be set by now.
        int rc = sign_data(key, output, IMG_HEADER_SIZE, sig, &sig_len);
        if (rc == 0 && sig_len > slot) rc = kResultFailed;
        // The signature is copied only on success, but the debug dump below shows the slot either
        // way.
        if (rc == 0) memcpy(output + pos, sig, sig_len);
        if (debug) {
            printf("signed header--------------------------------------\n");
            dump_hex(output + pos, slot);
            printf("%s", kRule);
        }
        if (rc != 0) {
            if (debug) printf("sign header e\n");
            return rc;
        }
    }

    memcpy(output + image_offset, body.data(), body.size());
    if (debug) printf("%d, pheader->image_offset:0x%x\n", __LINE__, static_cast<unsigned>(image_offset));
    size_t total = image_offset + body.size();
    if (sign) {
        uint8_t sig[MAX_SIGNATURE_SIZE];
        uint32_t sig_len = 0;
        // The body signature is appended at its actual length, with no slot limit, and total grows
        // by that length.
        int rc = sign_data(key, body.data(), static_cast<uint32_t>(body.size()), sig, &sig_len);
        if (rc != 0) {
            if (debug) printf("sign imagecode e\n");
            return rc;
        }
        memcpy(output + total, sig, sig_len);
        if (debug) {
            printf("dtype:%d, stype:%d, signImageCodeSize======%d\n", key.digest_type, key.signature_type,
                   static_cast<int>(sig_len));
            printf("signed imagecode--------------------------------------\n");
            dump_hex(sig, sig_len);
            printf("%s", kRule);
        }
        total += sig_len;
    }
    // The length is returned through an int, so a total above INT32_MAX is refused.
    if (total > INT32_MAX) return kResultFailed;
    if (debug) printf("pheader->image_offset:0x%x\n", static_cast<unsigned>(image_offset));
    *output_len = static_cast<int>(total);
    return kResultOk;
}
