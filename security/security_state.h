// The process-wide state of the signing code: the network signing settings that the
// commands set before they sign, and the manifest section counter. Only the thread that
// runs the command signs (the differential engine's worker threads never reach this
// code), so the state needs no lock; it lives for the process, and one reset returns
// it to its start-up values (the tests reset it before each case).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct security_state_t {
    // The signing service's URL; null selects the built-in default. Usually not owned:
    // callers point it at a text that lives while they sign, or keep a copy here with
    // set_net_sign_url.
    const char* net_sign_url = nullptr;
    std::string net_sign_url_copy;
    // Length in hexadecimal digits of the service key's public key.
    int net_pubkey_hex_str_len = 256;
    // The service key's public modulus, when a caller holds it (set_net_sign_pubkey).
    std::vector<uint8_t> net_sign_pubkey;
    // Manifest sections are numbered on over every generation of a process, as the
    // device expects.
    uint16_t scn_index = 0;
};

extern security_state_t g_security_state;

void reset_security_state();

// Points the service URL at a copy of `url` kept in the state, for callers whose own
// text does not outlive their signing.
void set_net_sign_url(const std::string& url);
