/*
 * Recomputes what the tool's signers should produce by running the openssl program. Keys are read
 * from its "pkey -text" and "rsa -modulus" output, raw r||s signatures are wrapped in DER for
 * "dgst -verify", and AES-CCM outputs are rebuilt from CTR, CBC and ECB runs of "openssl enc" over
 * files in the scratch directory. verify picks the route by the key's scheme name.
 */
#include "unit/support/openssl_peer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "unit/support/peers.h"

namespace openssl_peer {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return text;
}

// The hexadecimal field under the line `label` of "openssl pkey -text", such as
// "priv:", its continuation lines being indented.
Bytes text_field(const std::string& text, const std::string& label)
{
    // The label must match a whole line. ec_text puts a newline in front of its output, so a label
    // on the first line still matches.
    size_t at = text.find("\n" + label + "\n");
    if (at == std::string::npos) return Bytes();
    std::string hex;
    // Starts just past the newline, the label and the next newline. It keeps reading lines while
    // they begin with a space and collects only their hex digits, so colons and indentation are
    // skipped.
    for (size_t line = at + label.size() + 2; line < text.size() && text[line] == ' ';) {
        size_t end = std::min(text.find('\n', line), text.size());
        for (size_t i = line; i < end; ++i)
            if (isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
        line = end + 1;
    }
    return from_hex(hex);
}

std::string ec_text(const std::string& pem)
{
    // A private key or a public one; openssl takes no point form for SM2 keys, whose
    // points it prints uncompressed anyway.
    std::string out;
    // Tries the uncompressed point form first and then no form option, and within each tries the
    // file as a private key and then as a public one. The first command that succeeds wins.
    for (const char* form : {" -ec_conv_form uncompressed", ""})
        for (const char* in : {" -in ", " -pubin -in "})
            if (run_command(std::string("openssl pkey -text -noout") + form + in + pem, &out) == 0) return "\n" + out;
    return "";
}

}  // namespace

Bytes ec_point(const std::string& pem)
{
    return text_field(ec_text(pem), "pub:");
}

Bytes ec_scalar(const std::string& pem)
{
    Bytes scalar = text_field(ec_text(pem), "priv:");
    while (!scalar.empty() && scalar[0] == 0) scalar.erase(scalar.begin());
    return scalar;
}

Bytes rsa_modulus(const std::string& pem)
{
    std::string out;
    // Tries the file as a private key first and falls back to reading it as a public key.
    if (run_command("openssl rsa -in " + pem + " -modulus -noout", &out) != 0)
        run_command("openssl rsa -pubin -in " + pem + " -modulus -noout", &out);
    size_t eq = out.find('=');
    std::string hex = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!hex.empty() && !isxdigit(static_cast<unsigned char>(hex.back()))) hex.pop_back();
    return from_hex(hex);
}

Bytes der_signature(const Bytes& raw)
{
    // Encodes one DER INTEGER. It strips leading zeros but keeps at least one byte, then adds 0x00
    // when the top bit is set so the value stays positive. For example, 00 80 01 becomes 80 01 and
    // then 00 80 01, which encodes as 02 03 00 80 01. Only the short length form is written.
    auto integer = [](Bytes v) {
        size_t skip = 0;
        while (skip + 1 < v.size() && v[skip] == 0) skip++;
        v.erase(v.begin(), v.begin() + static_cast<long>(skip));
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        Bytes out = {0x02, static_cast<uint8_t>(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    // Splits the raw signature into equal halves r and s.
    size_t half = raw.size() / 2;
    Bytes r = integer(Bytes(raw.begin(), raw.begin() + static_cast<long>(half)));
    Bytes s = integer(Bytes(raw.begin() + static_cast<long>(half), raw.end()));
    Bytes out = {0x30, static_cast<uint8_t>(r.size() + s.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

Bytes ccm_expected(const TempDir& dir, const std::string& key_hex_file, const CcmText& ccm, const std::string& digest,
                   const std::string& data_file)
{
    // The key file holds the key as hex text, which is passed to -K as it stands.
    Bytes key = read_file(key_hex_file);
    std::string key_hex(key.begin(), key.end());
    size_t nonce_len = ccm.iv_hex.size() / 2;
    char flags[3];
    // The counter block's first byte is L - 1, where L = 15 - nonce length. With a 12-byte nonce,
    // L = 3, so the byte is 02, followed by the nonce, "0000" and "01": 32 hex digits, counter 1.
    snprintf(flags, sizeof(flags), "%02x", static_cast<unsigned>(15 - nonce_len - 1));
    std::string counter = std::string(flags) + ccm.iv_hex + std::string(2 * (15 - nonce_len) - 2, '0') + "01";
    std::string digest_file = dir.file("ccm_digest.bin");
    std::string out_file = dir.file("ccm_expected.bin");
    if (!succeeds("openssl dgst -" + lower(digest) + " -binary -out " + digest_file + " " + data_file)) return Bytes();
    if (!succeeds("openssl enc -aes-128-ctr -K " + key_hex + " -iv " + counter + " -in " + digest_file + " -out " +
                  out_file))
        return Bytes();
    return read_file(out_file);
}

Bytes ccm_tag_expected(const TempDir& dir, const std::string& key_hex_file, const CcmText& ccm,
                       const std::string& digest, const std::string& data_file)
{
    Bytes key = read_file(key_hex_file);
    const std::string key_hex(key.begin(), key.end());
    const Bytes nonce = from_hex(ccm.iv_hex);
    const Bytes aad = from_hex(ccm.aad_hex);
    // Base 0 accepts "8", "0x8" and "010" alike.
    const size_t tag_len = std::stoul(ccm.tag_len, nullptr, 0);
    const size_t length_len = 15 - nonce.size();
    std::string digest_file = dir.file("ccm_digest.bin");
    if (!succeeds("openssl dgst -" + lower(digest) + " -binary -out " + digest_file + " " + data_file)) return Bytes();
    const Bytes payload = read_file(digest_file);
    auto pad = [](Bytes& b) { b.resize((b.size() + 15) / 16 * 16, 0); };
    // B0's flag byte: 0x40 when there is additional data, (tag length - 2) / 2 in bits 3 to 5, and
    // L - 1 in the low bits. With an 8-byte tag, a 12-byte nonce and some data, this is 0x40 | 3
    // << 3 | 2 = 0x5A.
    Bytes blocks = {static_cast<uint8_t>((aad.empty() ? 0 : 0x40) | ((tag_len - 2) / 2) << 3 | (length_len - 1))};
    blocks.insert(blocks.end(), nonce.begin(), nonce.end());
    // The digest's length is written big-endian in the last L bytes of B0.
    for (size_t i = length_len; i-- > 0;) blocks.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    if (!aad.empty()) {
        // The additional data is prefixed with its length as two bytes and zero-padded to a
        // 16-byte boundary. The digest is padded the same way.
        Bytes a = {static_cast<uint8_t>(aad.size() >> 8), static_cast<uint8_t>(aad.size())};
        a.insert(a.end(), aad.begin(), aad.end());
        pad(a);
        blocks.insert(blocks.end(), a.begin(), a.end());
    }
    Bytes p = payload;
    pad(p);
    blocks.insert(blocks.end(), p.begin(), p.end());
    // A0 is the counter block with counter 0. Encrypted alone with ECB it gives S0, which masks
    // the tag.
    Bytes a0 = {static_cast<uint8_t>(length_len - 1)};
    a0.insert(a0.end(), nonce.begin(), nonce.end());
    a0.resize(16, 0);
    std::string blocks_file = dir.file("ccm_blocks.bin"), mac_file = dir.file("ccm_mac.bin");
    std::string a0_file = dir.file("ccm_a0.bin"), s0_file = dir.file("ccm_s0.bin");
    // CBC with a zero IV and no padding over all the blocks leaves the CBC-MAC in the last 16
    // bytes of the output.
    if (!write_file(blocks_file, blocks) || !write_file(a0_file, a0) ||
        !succeeds("openssl enc -aes-128-cbc -nopad -K " + key_hex + " -iv " + std::string(32, '0') + " -in " +
                  blocks_file + " -out " + mac_file) ||
        !succeeds("openssl enc -aes-128-ecb -nopad -K " + key_hex + " -in " + a0_file + " -out " + s0_file))
        return Bytes();
    const Bytes mac = read_file(mac_file);
    const Bytes s0 = read_file(s0_file);
    if (mac.size() < 16 || s0.size() != 16) return Bytes();
    Bytes tag(payload.size(), 0);
    // The first tag_len bytes of MAC xor S0 form the tag. The rest, up to the digest's length,
    // stays zero.
    for (size_t i = 0; i < tag_len && i < tag.size(); i++) tag[i] = mac[mac.size() - 16 + i] ^ s0[i];
    return tag;
}

bool verify(const TempDir& dir, const KeyFiles& key, const std::string& digest, const Bytes& data, const Bytes& sig,
            const CcmText* ccm)
{
    std::string data_file = dir.file("verify_data.bin");
    std::string sig_file = dir.file("verify_sig.bin");
    if (!write_file(data_file, data)) return false;
    std::string dgst = "openssl dgst -" + lower(digest) + " -verify " + key.pub + " -signature " + sig_file + " " + data_file;
    // RSA signatures are already in the form openssl verifies, so they are written as they are.
    if (key.scheme.rfind("RSA", 0) == 0) return write_file(sig_file, sig) && succeeds(dgst);
    // ECC and SM2 signers give raw r||s, which openssl only verifies in DER form.
    if (key.scheme == "ECC160r1") return write_file(sig_file, der_signature(sig)) && succeeds(dgst);
    if (key.scheme == "SM2") {
        // SM2 is checked over the raw data with SM3 and the distinguishing ID passed as distid.
        return write_file(sig_file, der_signature(sig)) &&
               succeeds("openssl pkeyutl -verify -pubin -inkey " + key.pub +
                        " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + data_file + " -sigfile " + sig_file);
    }
    if (key.scheme == "AES_128_CCM" && ccm != nullptr) {
        // AES-CCM has no public half, so the expected output is recomputed with the key and
        // compared byte for byte.
        Bytes expected = ccm->tag ? ccm_tag_expected(dir, key.priv, *ccm, digest, data_file)
                                  : ccm_expected(dir, key.priv, *ccm, digest, data_file);
        return !expected.empty() && expected == sig;
    }
    // Any other scheme, or CCM without parameters, counts as not verified.
    return false;
}

}  // namespace openssl_peer
