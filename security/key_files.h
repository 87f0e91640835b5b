// PEM key files converted to the raw forms the devices and formats want: the RSA
// modulus (bytes, binary file or "N = "/"E = " text file), the EC private scalar and
// the EC public point (hexadecimal text or bytes). Key files are read through the
// bounded read of app/key_file.h. Every loader fails on a missing, oversized or
// unparsable file; output files are complete or not there at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The writers take the raw key size the output must have (modulus or point bytes; 0 for
// any) and refuse a key of another size.

// "N = <modulus>\r\nE = <exponent>\r\n" in upper-case hexadecimal; the modulus is also
// dumped on standard output.
bool RSAGenerateBNPubKeyFile(const std::string& pem_path, const std::string& out_path, uint32_t expected_size = 0);
// Appends the big-endian modulus of the PEM RSA public key to `out`.
bool RSAGenerateBNPubKey(const std::string& pem_path, std::vector<uint8_t>& out);
// The same from the text of a key file the run has read already (`pem_path` names it in
// the messages).
bool rsa_modulus_of_pem(const std::string& pem_path, const std::vector<uint8_t>& text, std::vector<uint8_t>& out);
// Writes the modulus bytes to `out_path`.
bool RSAWriteBNPubKeyBin(const std::string& pem_path, const std::string& out_path, uint32_t expected_size = 0);

// Appends the public point of the PEM EC public key in `pem` to `out`, uncompressed:
// 0x04, X, Y. 0, or -1 when the text holds no EC public key.
int ecPubKeyPemToHex(const std::string& pem, std::vector<uint8_t>& out);
// The private scalar of a PEM EC private key as upper-case hexadecimal, at the full
// byte length of the curve order (21 bytes for secp160r1).
bool ECPrivateKeyToHex(const std::string& pem, std::string& hex);
// The uncompressed public point X||Y of a PEM EC public key as upper-case hexadecimal
// (without the leading 04).
bool ECPublicKeyToHex(const std::string& pem, std::string& hex);
// The same from a file; false when the file is missing or larger than a key file.
bool ReadECPrivateKeyHex(const std::string& path, std::string& hex);
bool ReadECPublicKeyHex(const std::string& path, std::string& hex);

// The raw private scalar / public point of a PEM EC key file into `out` (room for
// `capacity` bytes); `out_len` is 0 on failure.
bool LoadECPrivateKey(const std::string& path, uint8_t* out, uint32_t capacity, uint32_t* out_len);
bool LoadECPublicKey(const std::string& path, uint8_t* out, uint32_t capacity, uint32_t* out_len);
// Writes the public point X||Y of a PEM EC public key to `out_path`.
bool ECPublicKeyToBinFile(const std::string& pem_path, const std::string& out_path, uint32_t expected_size = 0);
