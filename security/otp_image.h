// The OTP image burned into one-time-programmable memory: a key package followed, at
// the package's total size T, by a named list of hashes, public keys and pointers.
// Stored encrypted with kp_crypt. All integers little-endian.
//
//   list    u32 magic 0xFDE2C04F, u32 list size (these 8 bytes included), entries
//   entry   8-byte name (zero-filled), u32 otp_key_type_t, data of the type's length
#pragma once

#include <cstdint>
#include <vector>

#include "app/status.h"

constexpr uint32_t OTP_LIST_MAGIC = 0xFDE2C04F;
constexpr uint32_t OTP_LIST_HEAD_SIZE = 8;
constexpr uint32_t OTP_ENTRY_HEAD_SIZE = 12;
constexpr uint32_t OTP_NAME_LEN = 8;
// Room an OTP image gets beyond its file's length for new entries.
constexpr uint32_t OTP_GROWTH = 10240;

enum otp_key_type_t {
    OTP_SHA1 = 1,
    OTP_MD5 = 2,
    OTP_SHA224 = 3,
    OTP_SHA256 = 4,
    OTP_SHA384 = 5,
    OTP_SHA512 = 6,
    OTP_RSA1024 = 10,
    OTP_RSA2048 = 11,
    OTP_ECC256 = 12,
    OTP_POINT = 20,
};

// One entry to add: name (at most 8 characters are used), otp_key_type_t, data.
struct otp_item_t {
    char name[OTP_NAME_LEN + 1];
    int type;
    const uint8_t* data;
    uint32_t len;
};

// The image being edited, owned by the caller.
struct otp_t {
    std::vector<uint8_t> data;  // the plain image
    int de_size = 0;
    std::vector<uint8_t> enc;  // its encrypted form, made by save_otp
    int en_size = 0;
};

// Data length of an entry by otp_key_type_t: the digest lengths of SHA1..SHA512, 128
// and 256 for RSA1024 and RSA2048, 4 for POINT, 0 for every other type.
uint32_t otp_type_data_len(int type);

// Decrypts the image and adds the "def_otp" POINT entry (the offset of the package's
// first RSA key) when the package holds an RSA key. kResultFailed ("ZVTB E init otp !")
// when the image does not decrypt or its key package or list is not consistent.
int init_otp(otp_t* otp, const uint8_t* bytes, int len);
// Adds an entry, replacing one of the same name (the new one goes last). The data is
// cut or zero-filled to the type's length. kResultFailed, the image unchanged, when it
// would not fit.
int add_public_key(otp_t* otp, const otp_item_t* item);
// Removes every entry named `name`. kResultFailed when there is no list.
int remove_public_key(otp_t* otp, const char* name);
// Encrypts de_size bytes of the image into enc.
int save_otp(otp_t* otp);
void free_otp(otp_t* otp);
// Offset of the key package's first RSA key (type 3), or kResultFailed when there is none.
int get_rsa_key_offset(const otp_t* otp);
