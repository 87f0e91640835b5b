// The built-in key "def_otp" as its settings hold it (image/default_key.cpp, where the
// package's constructor also makes its key-list record and key block from them).
#pragma once

#include <cstdint>
#include <vector>

// The built-in key's public modulus from its setting; empty after a red line when the
// setting is missing or holds no RSA1024 modulus.
std::vector<uint8_t> read_default_public_key();
