// Member bytes of their own and ranges of files read in place: whole, in pieces, mapped
// at one address, checked against a CRC-32, and a file that changes under them.
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <functional>

#include "zip/member_bytes.h"
#include "unit/support/scratch.h"
#include "unit/zip/member_view.h"

namespace {

std::shared_ptr<const SourceFile> open_file(const std::string& path)
{
    std::string error;
    std::shared_ptr<const SourceFile> file = SourceFile::open(path, error);
    EXPECT_TRUE(file) << path << ": " << error;
    return file;
}

uint32_t crc_of(const Bytes& data)
{
    return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Everything `stream` hands over, and the number of pieces.
Bytes streamed(const MemberBytes& m, uint64_t pos, uint64_t len, size_t* pieces = nullptr, Status* st = nullptr)
{
    Bytes out;
    size_t n = 0;
    Status s = m.stream(pos, len, [&](const uint8_t* data, size_t size) {
        EXPECT_LE(size, kMemberChunk);
        out.insert(out.end(), data, data + size);
        ++n;
        return true;
    });
    if (pieces != nullptr) *pieces = n;
    if (st != nullptr) *st = s;
    return out;
}

}  // namespace

class MemberBytesTest : public ScratchTest {};

TEST_F(MemberBytesTest, OwnBytesAndFileRangesReadAlike)
{
    // A range that starts and ends off page boundaries, of more than one piece.
    const Bytes file = random_bytes(kMemberChunk * 2 + 9000, 7);
    const uint64_t at = 4097, len = kMemberChunk + 5000;
    const Bytes range(file.begin() + at, file.begin() + static_cast<long>(at + len));
    write("f.bin", file);
    MemberBytes own(range);
    MemberBytes in_file(open_file(path("f.bin")), at, len, crc_of(range));
    for (const MemberBytes* m : {&own, &in_file}) {
        EXPECT_EQ(m->size(), len);
        EXPECT_TRUE(m->mappable());
        EXPECT_EQ(viewed(*m), range);
        size_t pieces = 0;
        EXPECT_EQ(streamed(*m, 0, len, &pieces), range);
        EXPECT_EQ(pieces, 2u);
        EXPECT_EQ(streamed(*m, 100, 50), Bytes(range.begin() + 100, range.begin() + 150));
        Bytes copy;
        ASSERT_TRUE(m->copyTo(copy, 64));
        EXPECT_EQ(copy, range);
        EXPECT_GE(copy.capacity(), len + 64) << "room for what the caller appends";
        Status beyond;
        streamed(*m, len - 10, 11, nullptr, &beyond);
        EXPECT_FALSE(beyond);
    }
    EXPECT_EQ(own.file(), nullptr);
    EXPECT_NE(in_file.file(), nullptr);
    EXPECT_EQ(in_file.offset(), at);
    EXPECT_EQ(in_file.knownCrc(), crc_of(range));
    EXPECT_FALSE(own.knownCrc().has_value());

    // Copies share the bytes, and the mapping, made once.
    MemberBytes copy = in_file;
    const uint8_t* one = nullptr;
    const uint8_t* other = nullptr;
    ASSERT_TRUE(copy.view(&one));
    ASSERT_TRUE(in_file.view(&other));
    EXPECT_EQ(one, other);
}

TEST_F(MemberBytesTest, ARangeReadWholeIsCheckedAgainstItsCrc)
{
    const Bytes data = random_bytes(3000, 8);
    write("f.bin", data);
    std::shared_ptr<const SourceFile> file = open_file(path("f.bin"));
    // Every way to read the member whole checks it: a copy, a check alone, and a view at
    // one address.
    const struct {
        const char* way;
        std::function<Status(const MemberBytes&)> read;
    } ways[] = {
        {"copyTo", [](const MemberBytes& m) {
             Bytes out;
             return m.copyTo(out);
         }},
        {"check", [](const MemberBytes& m) { return m.check(); }},
        {"view", [](const MemberBytes& m) {
             const uint8_t* at = nullptr;
             Status st = m.view(&at);
             EXPECT_EQ(at != nullptr, st.ok());
             return st;
         }},
    };
    for (const auto& w : ways) {
        EXPECT_TRUE(w.read(MemberBytes(file, 0, data.size(), crc_of(data)))) << w.way;
        EXPECT_TRUE(w.read(MemberBytes(file, 0, data.size(), std::nullopt))) << w.way << ": no CRC, nothing to check";
        const MemberBytes member(file, 0, data.size(), crc_of(data) ^ 1);
        for (int time = 0; time < 2; time++) {
            Status damaged = w.read(member);
            EXPECT_FALSE(damaged) << w.way;
            EXPECT_NE(damaged.reason.find("CRC-32"), std::string::npos) << w.way << ": " << damaged.reason;
        }
    }
    // Only a read of the whole member can be checked.
    EXPECT_EQ(streamed(MemberBytes(file, 0, data.size(), crc_of(data) ^ 1), 1, 100), Bytes(data.begin() + 1, data.begin() + 101));
}

TEST_F(MemberBytesTest, AFileThatShrinksOrGoesIsNoticed)
{
    const Bytes data = random_bytes(10000, 9);
    write("f.bin", data);
    MemberBytes m(open_file(path("f.bin")), 0, data.size(), std::nullopt);
    // Removed, the open file still reads.
    ASSERT_EQ(unlink(path("f.bin").c_str()), 0);
    Bytes out;
    ASSERT_TRUE(m.copyTo(out));
    EXPECT_EQ(out, data);

    write("g.bin", data);
    MemberBytes shrinking(open_file(path("g.bin")), 0, data.size(), std::nullopt);
    ASSERT_EQ(truncate(path("g.bin").c_str(), 5000), 0);
    Status st = shrinking.copyTo(out);
    EXPECT_FALSE(st);
    EXPECT_NE(st.reason.find("g.bin can't be read"), std::string::npos) << st.reason;
    EXPECT_FALSE(shrinking.mappable()) << "a range beyond the file is not mapped";
    const uint8_t* at = nullptr;
    st = shrinking.view(&at);
    EXPECT_FALSE(st);
    EXPECT_NE(st.reason.find("g.bin can't be mapped"), std::string::npos) << st.reason;
}

TEST_F(MemberBytesTest, EmptyMembersAndFilesThatAreNoFiles)
{
    write("empty.bin", Bytes());
    for (const MemberBytes& m : {MemberBytes(), MemberBytes(Bytes()), MemberBytes(open_file(path("empty.bin")), 0, 0, crc_of(Bytes()))}) {
        EXPECT_EQ(m.size(), 0u);
        const uint8_t* at = nullptr;
        EXPECT_TRUE(m.view(&at));
        EXPECT_NE(at, nullptr);
        Bytes out = {1};
        EXPECT_TRUE(m.copyTo(out));
        EXPECT_TRUE(out.empty());
    }
    std::string error;
    EXPECT_FALSE(SourceFile::open(path("missing"), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(SourceFile::open(dir().path(), error));
    EXPECT_EQ(error, "not a regular file");
}

// What a writer copies: the bytes and the CRC-32 of exactly those. A range with a known
// CRC-32 is checked on every copy, not only the first read, so a file changed in place
// after a sound read fails the copy, and every read after it.
TEST_F(MemberBytesTest, CopyOutGivesTheCrcOfWhatItHandsOverAndChecksItEachTime)
{
    const Bytes data = random_bytes(kMemberChunk + 3000, 10);
    write("f.bin", data);
    const MemberBytes own(data);
    const MemberBytes unknown(open_file(path("f.bin")), 0, data.size(), std::nullopt);
    const MemberBytes known(open_file(path("f.bin")), 0, data.size(), crc_of(data));
    for (const MemberBytes* m : {&own, &unknown, &known}) {
        Bytes out;
        uint32_t crc = 0;
        const auto keep = [&out](const uint8_t* at, size_t len) {
            out.insert(out.end(), at, at + len);
            return true;
        };
        ASSERT_TRUE(m->copyOut(keep, &crc));
        EXPECT_EQ(out, data);
        EXPECT_EQ(crc, crc_of(data));
    }
    {
        std::fstream f(path("f.bin"), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kMemberChunk + 10);
        f.put(static_cast<char>(data[kMemberChunk + 10] ^ 1));
    }
    const auto nothing = [](const uint8_t*, size_t) { return true; };
    uint32_t crc = 0;
    EXPECT_TRUE(unknown.copyOut(nothing, &crc)) << "nothing to check it against";
    EXPECT_NE(crc, crc_of(data));
    for (int time = 0; time < 2; time++) {
        Status st = known.copyOut(nothing, &crc);
        EXPECT_FALSE(st);
        EXPECT_NE(st.reason.find("CRC-32"), std::string::npos) << st.reason;
    }
    EXPECT_FALSE(known.check());
}
