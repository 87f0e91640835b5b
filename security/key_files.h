// PEM key files converted to the raw forms the devices and formats want: the RSA
// modulus (bytes, binary file or "N = "/"E = " text file) and the EC public point
// (hexadecimal text or bytes). Key files are read through the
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

// The uncompressed public point X||Y of a PEM EC public key as upper-case hexadecimal
// (without the leading 04).
bool ECPublicKeyToHex(const std::string& pem, std::string& hex);
// The public point X||Y of the PEM EC public key file at `path` into `out` (room for
// `capacity` bytes); `out_len` is 0 on failure. EC private keys are read by the
// signing-key loader (security/key_request.h), which also checks their curve.
bool LoadECPublicKey(const std::string& path, uint8_t* out, uint32_t capacity, uint32_t* out_len);
// Writes the public point X||Y of a PEM EC public key to `out_path`.
bool ECPublicKeyToBinFile(const std::string& pem_path, const std::string& out_path, uint32_t expected_size = 0);
