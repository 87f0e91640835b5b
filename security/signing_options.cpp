/*
 * Puts the shared signing options into a command's option group in a fixed order: the key options
 * -spk, -dt and -st, then the command's own `between` options, then the AES-CCM values -iv, -aad
 * and -tlen. Each option stores what it parses in a field of the caller's signing_options_t.
 */
#include "security/signing_options.h"

const char* const DIGEST_SCHEME_LIST = "SHA1\nMD5\nSHA224\nSHA256\nSHA384\nSHA512\nSM3";
const char* const SIGNATURE_SCHEME_LIST = "RSA1024\nRSA2048\nECC160r1\nSM2";

void append_signing_options(std::vector<opt::NodePtr>& members, signing_options_t& s,
                            const signing_style_t& style, const std::vector<opt::NodePtr>& between)
{
    // Only these three follow style.required. The -st page lists AES_128_CCM after the signature
    // schemes, although SIGNATURE_SCHEME_LIST itself leaves it out.
    const std::vector<opt::NodePtr> key = {
        opt::option({"-spk", "--sign-pvk"})
            .set(s.sign)
            .value("private_key_file_path", s.private_key)
            .doc("sign with the PEM format private key")
            .required(style.required),
        opt::option({"-dt", "--digest-scheme"})
            .value("digest_scheme", s.digest)
            .doc(std::string("the digest type to hash the image,Must be one of the following:\n") + DIGEST_SCHEME_LIST)
            .required(style.required),
        opt::option({"-st", "--signature-scheme"})
            .value("signature_scheme", s.signature)
            .doc(std::string("the signature type to sign(hash(2nd pubkey)),Must be one of the following:\n") +
                 SIGNATURE_SCHEME_LIST + "\nAES_128_CCM")
            .required(style.required),
    };
    members.insert(members.end(), key.begin(), key.end());
    members.insert(members.end(), between.begin(), between.end());
    // The AES-CCM options are never required, whatever the style; only the -aad text can differ
    // from one command to another.
    members.push_back(opt::option({"-iv", "--iv"}).value("iv", s.iv).doc("iv hex string, for AES_128_CCM"));
    members.push_back(opt::option({"-aad", "--aad"}).value("aad", s.aad).doc(style.aad_doc));
    members.push_back(opt::option({"-tlen", "--tag_len"}).value("tag_len", s.tag_len).doc("tag length, for AES_128_CCM"));
}
