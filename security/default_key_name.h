// The name of the built-in signing key: the first key of every package's key list, the
// key a partition without a `key` field is signed with, and the OTP entry that points
// at the key package's RSA key.
#pragma once

constexpr char DEF_KEY_NAME[] = "def_otp";
