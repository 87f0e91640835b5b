// Test frame of the PACK writer tests: images made up in memory, the writer's output
// read back, and the fields of the container read by the test itself.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/status.h"
#include "image/image_package.h"
#include "unit/image/signing_fixture.h"
#include "unit/support/bytes.h"

class PackTest : public SigningTest {
protected:
    // Images of the given names and sizes, each of its own bytes.
    static FileMap images(const std::vector<std::pair<std::string, size_t>>& sizes)
    {
        FileMap out;
        uint32_t seed = 1;
        for (const auto& image : sizes) out[image.first] = random_bytes(image.second, seed++);
        return out;
    }

    // `len` bytes that LZO1Z shrinks well.
    static Bytes compressible(size_t len, char mark)
    {
        const std::string line = std::string("ZEVO firmware image ") + mark + " with repeated text\n";
        Bytes out;
        while (out.size() < len) out.insert(out.end(), line.begin(), line.end());
        out.resize(len);
        return out;
    }

    static bool all_bytes(const Bytes& b, size_t from, size_t to, uint8_t value)
    {
        for (size_t i = from; i < to; ++i) {
            if (b[i] != value) return false;
        }
        return true;
    }

    // The sum of a 1024-byte header with its checksum and signature area counted as 0.
    static uint32_t header_sum(const Bytes& b)
    {
        uint32_t sum = 0;
        for (size_t i = 0; i < 1024; ++i) {
            if ((i < 8 || i >= 12) && (i < 36 || i >= 664)) sum += b[i];
        }
        return sum;
    }

    // The entry of image i in a 1024-byte header.
    struct Entry {
        std::string name;
        uint32_t preload, offset, size;
    };
    static Entry entry(const Bytes& b, size_t i)
    {
        const size_t at = 664 + 24 * i;
        return {std::string(reinterpret_cast<const char*>(b.data() + at)), le32(b, at + 12), le32(b, at + 16),
                le32(b, at + 20)};
    }
};

// One damage done to a good file, and the reason the reader must give (null: it
// still reads).
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    const char* reason;
};

// Reads a damaged copy of `good` for each damage with `read`.
inline void check_damages(const Bytes& good, const std::vector<Damage>& damages,
                          const std::function<Status(const Bytes&)>& read)
{
    for (const Damage& d : damages) {
        Bytes file = good;
        d.apply(file);
        Status status = read(file);
        EXPECT_EQ(status.ok(), d.reason == nullptr) << d.what << ": " << status.reason;
        if (d.reason != nullptr) {
            EXPECT_EQ(status.reason, d.reason) << d.what;
        }
    }
}
