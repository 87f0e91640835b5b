// The FOTA package of a full or differential over-the-air update ("fota.bin"): a header
// naming the package version and its digest and signature schemes, one 16-byte entry
// per image, then per image a signed 304-byte head and the payload (the whole image,
// its .xz compression or a differential patch) at the next multiple of the alignment;
// then a signature over everything before it, the digest of the same bytes and, when
// the new package has a version-4 image manifest, that manifest's CRC and signature
// with a CRC of their own. Integers little-endian unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/status.h"
#include "security/manifest_records.h"

constexpr uint8_t FOTA_MAGIC[4] = {'I', 'M', 'G', 'E'};
constexpr size_t FOTA_NAME_SIZE = 100;
constexpr uint32_t FOTA_ENTRY_SIZE = 16;
constexpr uint32_t FOTA_HEAD_SIZE = 304;       // the signed head of one image
constexpr uint32_t FOTA_HEAD_SIGNED = 48;      // the head bytes its signature covers
constexpr uint32_t FOTA_SIGNATURE_FIELD = 256;  // every signature field, zero-filled after the signature
constexpr uint32_t FOTA_MAX_IMAGES = 255;      // the header counts images in one byte

enum fota_kind_t : uint8_t {
    FOTA_KIND_FULL = 0,
    FOTA_KIND_DIFF = 1,
};

// One image handed to the writer; `image` and `payload` belong to the caller.
struct fota_img_t {
    uint64_t address;       // the partition's start on the device
    uint64_t load_address;
    const uint8_t* image;   // the final new image, whose digest the head signs
    uint32_t image_size;
    char name[FOTA_NAME_SIZE];  // NUL-terminated, NUL-filled
    const uint8_t* payload;     // what the package carries for it
    uint32_t payload_size;
    uint8_t kind;  // fota_kind_t
    uint8_t car;   // car_type_t of a full image
    uint8_t storage_type;
    uint8_t storage_instance;
    uint8_t storage_area;
};

// Results of generate_ota_img besides 0.
constexpr int kFotaFailed = -1;             // a missing argument or a failed signature
constexpr int kFotaVersionTooLong = -2;     // more than 31 characters with name mode 0
constexpr int kFotaVersionTooLongWide = -3;  // more than 63 characters with name mode 1
constexpr int kFotaBadNameMode = -4;
constexpr int kFotaTooManyImages = -5;
constexpr int kFotaNoAlignment = -6;        // an alignment of 0
constexpr int kFotaBadManifest = -7;        // a version-4 image manifest too short for its tail
constexpr int kFotaTooLarge = -8;           // beyond the 32-bit offsets of the format
constexpr int kFotaNoRoom = -9;             // larger than the output buffer

// The tail taken from a version-4 image manifest: its CRC as stored (big-endian), its
// signature, and a big-endian CRC-32 of both.
struct imtb_tail_t {
    bool present = false;
    uint32_t length = 0;  // 4 + signature length + 4
    uint8_t bytes[4 + 256 + 4] = {};
};

// Reads the tail of the image manifest bytes `imtb` (may be null). No tail unless the
// 16-bit version field at byte 4 is 4. kFotaBadManifest when the partition count and
// signature type it gives put the tail beyond the bytes.
Status read_imtb_tail(const uint8_t* imtb, size_t len, imtb_tail_t* out);

// What generate_ota_img is asked to lay out and sign.
struct ota_img_request_t {
    const fota_img_t* records = nullptr;  // the images, in package order
    uint16_t count = 0;
    // Signs when there is no key serial number: its digest and signature types, its
    // private key, its public key (each signature is verified with it when it has one)
    // and its AES-CCM parameters.
    const sign_key_t* key = nullptr;
    int name_mode = 0;                   // 0: a version text of at most 31 characters; 1: 63
    const char* version_text = nullptr;  // the package version
    uint32_t alignment = 0;              // of every payload, counted from the package's start
    // Null: `key` signs. Else every signature comes from the network signing service in
    // the scheme of g_net_pubkey_hex_str_len, and must have exactly that scheme's
    // length; the service's public key must be held (set_net_sign_pubkey), so each one
    // is verified before it is stored.
    const char* key_serial_number = nullptr;
    const char* service_url = nullptr;  // null: the service's built-in default
    // The new package's imtb image (may be null), read only for its tail.
    const uint8_t* image_manifest = nullptr;
    size_t image_manifest_size = 0;
};

// The room generate_ota_img needs for the request's records (the digest counted at its
// largest): success with `room` set, or kFotaBadNameMode, kFotaTooManyImages,
// kFotaNoAlignment, kFotaBadManifest or kFotaTooLarge with the reason.
Status fota_package_room(const ota_img_request_t& request, uint64_t* room);

// Writes the package into `out`, which holds `out_capacity` zeroed bytes (at least the
// room fota_package_room gives). 0 with `package_length` set, or one of the codes
// above; a failure leaves `package_length` alone.
int generate_ota_img(const ota_img_request_t& request, uint8_t* out, size_t out_capacity, uint32_t* package_length);
