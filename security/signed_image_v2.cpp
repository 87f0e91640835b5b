#include "security/signed_image_v2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"
#include "app/status.h"
#include "security/crypto_types.h"
#include "security/hex.h"
#include "security/sign.h"
#include "security/signed_image_parts.h"
#include "security/signed_image_reader.h"

namespace {

const char kRule[] = "--------------------------------------\n";
// With a next key the next-key block sits right before the image, which still starts
// where the header area ends.
const uint32_t kNextKeyOffset = V2_HEADER_AREA - NEXT_KEY_BLOCK_SIZE;

size_t round_up(size_t value, size_t align)
{
    return (value + align - 1) / align * align;
}

// What goes behind the header area, with the header that describes it.
struct layout_t {
    img_header_t header = {};
    std::vector<uint8_t> body;
    size_t image_offset = 0;
    bool was_encrypted = false;
};

void put_next_key_block(const key_ref_t& next, std::vector<uint8_t>* body, bool debug)
{
    next_key_t block = {};
    memcpy(block.head.magic, "PKBI", 4);
    block.head.version = 1;
    block.head.digest_type = static_cast<uint8_t>(next.digest_type);
    block.head.signature_type = static_cast<uint8_t>(next.signature_type);
    memcpy(block.public_key, next.public_key, next.public_len);
    uint8_t bytes[NEXT_KEY_BLOCK_SIZE] = {};
    small_header_encode(block.head, bytes);
    memcpy(bytes + SMALL_HEADER_SIZE + sizeof(block.reserved), block.public_key, sizeof(block.public_key));
    body->insert(body->end(), bytes, bytes + sizeof(bytes));
    if (debug) {
        printf("smallheader--------------------------------------\n");
        dump_hex(bytes, SMALL_HEADER_SIZE);
        printf("next pubkey---------------------------------------\n");
        printf("[%d bytes]\n", static_cast<int>(next.public_len));
        printf("%s", kRule);
    }
}

// A body that a version-2 image opened with its next-key block: 640 bytes before the
// header area ends, starting with the block's small header.
bool starts_with_next_key_block(const signed_image_view_t& old)
{
    static const char kMagic[4] = {'P', 'K', 'B', 'I'};
    ByteCursor body(old.body, old.body_len);
    return old.header.image_offset == kNextKeyOffset && body.has(NEXT_KEY_BLOCK_SIZE) &&
           body.expect(kMagic, sizeof(kMagic)) && body.u16le() == 1;
}

// The body of an image signed before, placed where a version-2 header puts it: behind
// the header area, or 640 bytes earlier when it starts with a next-key block, so that
// the image behind that block stays at 2048. A version-1 body thus moves out of the way
// of the larger header part.
Status take_old_body(const uint8_t* input, int input_len, layout_t* out)
{
    signed_image_view_t old;
    Status read = read_signed_image(input, static_cast<size_t>(input_len), &old);
    if (!read) return Status::failure(kResultFailed, "The old image is damaged: " + read.reason + ".");
    if (old.body_len == 0) return Status::failure(kResultFailed, "The old image has no body.");
    if (old.body_len % V2_BODY_ALIGN != 0) return Status::failure(kResultFailed, "The img_size is not 128B align.");
    out->header = old.header;
    out->body.assign(old.body, old.body + old.body_len);
    out->image_offset = starts_with_next_key_block(old) ? kNextKeyOffset : V2_HEADER_AREA;
    out->was_encrypted = (old.header.flags & IMG_FLAG_ENCRYPTED) != 0;
    return Status::success();
}

// A new body: the next-key block when given, the input (not in public-key mode with a
// next key), zeros to a multiple of 128.
Status build_new_body(const uint8_t* input, int input_len, const image_v2_request_t& req, layout_t* out)
{
    const bool pubkey_mode = req.pubkey_mode;
    bool next = req.next.has_public();
    if (next) {
        if (req.next.public_len > NEXT_KEY_AREA_SIZE)
            return Status::failure(kResultFailed, "The next public key size: " + std::to_string(req.next.public_len) +
                                                      " is larger than " + std::to_string(NEXT_KEY_AREA_SIZE) + ".");
        put_next_key_block(req.next, &out->body, req.debug);
    }
    if (!(pubkey_mode && next)) out->body.insert(out->body.end(), input, input + input_len);
    out->body.resize(round_up(out->body.size(), V2_BODY_ALIGN), 0);
    out->image_offset = next && !pubkey_mode ? kNextKeyOffset : V2_HEADER_AREA;
    uint8_t first[4] = {};
    memcpy(first, input, std::min<size_t>(4, static_cast<size_t>(input_len)));
    out->header.first_word = get_le32(first);
    return Status::success();
}

void print_signature(const char* title, const uint8_t* sig, uint32_t len)
{
    printf("%s", title);
    dump_hex(sig, len);
    printf("%s", kRule);
}

// Signs `len` bytes at `data` into `sig` (room for the type's slot) without AES-CCM
// parameters, which the header has no place for. 0 or -1.
int sign_region(const key_ref_t& key, const uint8_t* data, uint32_t len, uint8_t* sig, uint32_t* sig_len)
{
    key_ref_t plain = key;
    plain.ccm = nullptr;
    if (sign_data(plain, data, len, sig, sig_len) != 0) return -1;
    return *sig_len <= get_signature_size(key.signature_type) ? 0 : -1;
}

}  // namespace

size_t sign_image_v2_max_size(int input_len)
{
    size_t input = input_len > 0 ? static_cast<size_t>(input_len) : 0;
    // A re-signed body is at most its input, which a new next-key block outgrows.
    size_t image = V2_HEADER_AREA + round_up(NEXT_KEY_BLOCK_SIZE + input, V2_BODY_ALIGN);
    return std::max<size_t>(image, PUBKEY_IMAGE_SIZE) + MAX_SIGNATURE_SIZE;
}

int sign_image_v2(const uint8_t* input, int input_len, const image_v2_request_t& req, uint8_t* output,
                  size_t output_size, int* output_len)
{
    const key_ref_t& key = req.key;
    const int digest_type = key.digest_type;
    const int signature_type = key.signature_type;
    const bool pubkey_mode = req.pubkey_mode;
    const bool debug = req.debug;
    bool next = req.next.has_public();
    if (debug) {
        printf(pubkey_mode ? "come to 2nd public key sign...\n" : "come to image sign...\n");
        printf("sizeof(img_header_t)==%ld\n", static_cast<long>(IMG_HEADER_SIZE));
        printf("sizeof(small_header_t)==%ld\n", static_cast<long>(SMALL_HEADER_SIZE));
        printf("sizeof(next_key_t)==%ld\n", static_cast<long>(NEXT_KEY_BLOCK_SIZE));
        printf("privatekey_size:%d, pubkey_size:%d, next_pubkey_size:%d, encryption_key_size:%d\n",
               static_cast<int>(key.private_len), static_cast<int>(key.public_len),
               static_cast<int>(req.next.public_len), static_cast<int>(req.encryption.key_len));
        if (next) printf("I have next publickey.\n");
    }
    if (input == nullptr || input_len <= 0 || output == nullptr || output_len == nullptr) return -1;
    size_t room = sign_image_v2_max_size(input_len);
    if (output_size < room) {
        if (debug)
            printf("output room %ld is less than %ld\n", static_cast<long>(output_size), static_cast<long>(room));
        return -1;
    }
    memset(output, 0, room);

    layout_t lay;
    const bool resign = is_signed_image_v1(input, static_cast<size_t>(input_len));
    if (debug) printf(resign ? "Had signed before, start to re-signing...\n" : "Do not signed yet, start to sign...\n");
    Status laid = resign ? take_old_body(input, input_len, &lay) : build_new_body(input, input_len, req, &lay);
    if (!laid) {
        printf("%s\n", laid.reason.c_str());
        return -1;
    }
    if (debug) printf("%d, img_size====%d\n", __LINE__, static_cast<int>(lay.body.size()));

    img_header_t& h = lay.header;
    memcpy(h.magic, "MVRO", 4);
    h.image_size = static_cast<uint32_t>(lay.body.size());
    h.head_version = req.head_version;
    h.image_version = req.image_version;
    h.byte_sum = image_byte_sum(lay.body);
    h.run_address = req.run_address;
    // A body encrypted before keeps its cipher text and the encryption type it has; any
    // other header names a cipher only over a body encrypted with it.
    h.flags = lay.was_encrypted ? IMG_FLAG_ENCRYPTED : 0;
    h.digest_type = static_cast<uint8_t>(digest_type);
    h.signature_type = static_cast<uint8_t>(signature_type);
    if (!lay.was_encrypted) h.encryption_type = 0;
    h.board_id = req.board_id;
    h.image_offset = static_cast<uint16_t>(lay.image_offset);

    if (!pubkey_mode && !lay.was_encrypted && req.encryption.given()) {
        h.flags |= IMG_FLAG_ENCRYPTED;
        h.encryption_type = static_cast<uint16_t>(req.encryption.type);
        if (encrypt_image_body(&lay.body, req.encryption.type, req.encryption.key,
                               static_cast<int>(req.encryption.key_len), debug) != 0)
            return -1;
        h.image_size = static_cast<uint32_t>(lay.body.size());
        h.byte_sum = image_byte_sum(lay.body);
    }
    if (!key.has_private()) return -1;

    // Header signature over the header in its final form.
    uint32_t slot = get_signature_size(signature_type);
    h.flags |= IMG_FLAG_SIGNED;
    img_header_encode(h, output);
    if (debug) {
        printf("dtype:%d, stype:%d, signheadersize======%d\n", digest_type, signature_type, static_cast<int>(slot));
        printf("header%s", kRule);
        dump_hex(output, IMG_HEADER_SIZE);
        printf("%s", kRule);
        printf("HASH(HeadInfo)--------------------------------\n");
        print_digest_items(digest_type, output, IMG_HEADER_SIZE);
        printf("\nEND HASH(HeadInfo)--------------------------\n");
    }
    // The header part must end before the body.
    size_t header_part = IMG_HEADER_SIZE + slot + key.public_len;
    if (header_part > lay.image_offset) {
        printf("The header size is larger than %d.\n", static_cast<int>(lay.image_offset));
        return -1;
    }
    uint8_t sig[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0;
    int rc = sign_region(key, output, IMG_HEADER_SIZE, sig, &sig_len);
    if (rc == 0) memcpy(output + IMG_HEADER_SIZE, sig, sig_len);
    if (debug) print_signature("signed header-------------------------------\n", output + IMG_HEADER_SIZE, slot);
    if (rc != 0) {
        if (debug) printf("sign header e\n");
        return -1;
    }

    if (key.has_public()) {
        memcpy(output + IMG_HEADER_SIZE + slot, key.public_key, key.public_len);
        if (debug) {
            printf("come to add 1st pubkey in Header...\n");
            printf("1st pubkey--------------------------------------\n[%d bytes]\n%s",
                   static_cast<int>(key.public_len), kRule);
            printf("HASH(1st pubkey)--------------------------------\n");
            print_digest_items(digest_type, key.public_key, key.public_len);
            printf("\nEND HASH(1st pubkey)-----------------------------\n");
        }
    }
    if (debug)
        printf("%d, offset:0x%x, pheader->image_offset:0x%x, img_size:%d\n", __LINE__,
               static_cast<unsigned>(lay.image_offset), static_cast<unsigned>(lay.image_offset),
               static_cast<int>(lay.body.size()));

    // The body, and in public-key mode the zeros up to the signature, which ends the file.
    memcpy(output + lay.image_offset, lay.body.data(), lay.body.size());
    size_t signed_len = lay.body.size();
    size_t body_end = lay.image_offset + signed_len;
    if (pubkey_mode && body_end < PUBKEY_IMAGE_SIZE - slot) signed_len += PUBKEY_IMAGE_SIZE - slot - body_end;
    size_t sig_pos = lay.image_offset + signed_len;
    if (debug) {
        printf("offset:0x%x, img_size:%d, img_len:%d, dtype:%d, stype:%d, signImageCodeSize======%d\n",
               static_cast<unsigned>(sig_pos), static_cast<int>(signed_len), static_cast<int>(lay.body.size()),
               digest_type, signature_type, static_cast<int>(slot));
        printf("HASH(imagecode)--------------------------------\n");
        print_digest_items(digest_type, output + lay.image_offset, static_cast<uint32_t>(signed_len));
        printf("\nEND HASH(imagecode)--------------------------\n");
    }
    if (sig_pos + slot > output_size) return -1;
    rc = sign_region(key, output + lay.image_offset, static_cast<uint32_t>(signed_len), sig, &sig_len);
    if (rc != 0) {
        if (debug) printf("sign imagecode e\n");
        return -1;
    }
    memcpy(output + sig_pos, sig, sig_len);
    if (debug) print_signature("signed imagecode--------------------------------------\n", sig, sig_len);
    size_t end = sig_pos + sig_len;
    if (pubkey_mode && end != PUBKEY_IMAGE_SIZE) {
        printf("Signature for 2nd publickey, size[%d] is wrong. Must 4096B.\n", static_cast<int>(end));
        return -1;
    }
    *output_len = static_cast<int>(end);
    return 0;
}
