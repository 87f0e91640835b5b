// Digests by digest_type_t, all through OpenSSL (whose SHA code uses the processor's
// SHA instructions where it has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The largest digest (SHA512); every digest output buffer holds at least this much.
constexpr uint32_t MAX_DIGEST_SIZE = 64;

// Digest of `data` into `out` (at least MAX_DIGEST_SIZE bytes). `out_len` (may be null)
// receives the digest length; it is 0, and the result -1, for NONE, an unknown id, a null
// output or null data of non-zero length (null data of length 0 is the empty input).
// Returns 0 on success.
int calc_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len);

// Whether two digests of `len` bytes are equal, compared in a time that does not depend
// on where they differ.
bool digests_equal(const uint8_t* a, const uint8_t* b, size_t len);

// A digest fed piece by piece, for images read from a file rather than held whole.
class DigestStream {
public:
    // ok() is false for NONE or an unknown id.
    explicit DigestStream(int digest_type);
    ~DigestStream();
    DigestStream(const DigestStream&) = delete;
    DigestStream& operator=(const DigestStream&) = delete;
    bool ok() const { return m_ok; }
    void update(const uint8_t* data, size_t len);
    // The digest into `out` (MAX_DIGEST_SIZE bytes room); its length, 0 on failure.
    uint32_t finish(uint8_t* out);

private:
    struct Context;  // the library's digest context, kept out of this header
    std::unique_ptr<Context> m_ctx;
    bool m_ok = false;
};
