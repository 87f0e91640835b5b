// Shared frame of the key-package, OTP, pkey and manifest tests: the built-in key of
// the settings, RSA moduli and signatures checked by openssl, and the signing state
// reset before each case.
#pragma once

#include <cctype>
#include <string>

#include "app/settings.h"
#include "security/security_state.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"
#include "unit/support/test_keys.h"

namespace tables_test {

// The built-in def_otp key pair of the settings: private PEM text (NUL counted) and the
// public modulus; `pub_pem` receives a public PEM file made from the private key.
inline bool load_def_otp(Bytes& priv, Bytes& modulus, const std::string& pub_pem)
{
    Bytes hex;
    if (!read_setting("def_otp_priv.pem", priv) || !read_setting("def_otp_pub.hex", hex)) return false;
    priv.push_back(0);
    std::string text(hex.begin(), hex.end());
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    modulus = from_hex(text);
    return succeeds("openssl rsa -in " + setting_path("def_otp_priv.pem") + " -pubout -out " + pub_pem);
}

class TablesTest : public ScratchTest {
protected:
    // Manifest section numbers and the network signing settings start afresh.
    void SetUp() override
    {
        ScratchTest::SetUp();
        reset_security_state();
    }

    // True when openssl verifies the RSA signature `sig` over `data` with the public key
    // PEM `pub`.
    bool openssl_verifies(const std::string& pub, const std::string& digest, const Bytes& data, const Bytes& sig)
    {
        return openssl_peer::verify(dir(), {"RSA", "", pub}, digest, data, sig);
    }
};

}  // namespace tables_test
