// Whole-file AES-256-ECB encryption without a header: the input zero-padded to 16-byte
// blocks. The key is a 32-byte password, or the built-in key of the setting
// "file-cipher.key" when the password is empty.
#pragma once

#include <string>

// Mode 1 encrypts, any other mode decrypts. True when the output file was written.
bool AESCryptFile(int mode, const std::string& in_path, const std::string& out_path, const std::string& password);
