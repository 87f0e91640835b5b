/*
 * Tests table generation and packing. generate_mtb fills a process_form_t from the image list,
 * keys and partition table for table version 1 or 2. packet_mtb then serialises the form into a
 * bounded buffer as a boot table (magic TrBt) followed by an image table (magic QrBt). The form
 * must be set up with init_process_form and released with free_process_form, and a generated form
 * can be packed more than once. Signatures are verified with openssl against the fixture's public
 * key, and failures are matched through the exact lines printed to stdout.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mtb_tables_fixture.h"
#include "security/mtb_packet.h"
#include "security/mtb_v1v2.h"

using namespace tables_test;

namespace {

class MtbV1V2 : public TablesTest {
protected:
    // Boot goes into the boot table and app gets an image section. Data has no payload and appears
    // only as a partition entry.
    void SetUp() override
    {
        TablesTest::SetUp();
        pub = path("def_otp.pub");
        ASSERT_TRUE(t.load_keys(pub));
        boot = random_bytes(1000, 0x11);
        app = random_bytes(3000, 0x22);
        t.add("boot", 0x10000000, 0x10000, 0x20000000, boot);
        t.add("app", 0x10010000, 0x20000, 0x10010000, app);
        t.add("data", 0x10030000, 0x1000, 0x10030000);
    }

    // Generates both tables of `version` and serialises them; empty on failure.
    std::vector<uint8_t> build(int version, const char* os_version = nullptr, std::string* out = nullptr)
    {
        process_form_t form;
        // The form is sized from the fixture's image count and its number of table entries.
        EXPECT_EQ(init_process_form(&form, static_cast<int>(t.info->img_num), static_cast<int>(t.table->count)), 0);
        std::vector<uint8_t> buf(5000);
        buf_info_t packet = {buf.data(), 5000, 0};
        testing::internal::CaptureStdout();
        // packet_mtb runs only if generation succeeded. Stdout is captured either way so that
        // callers can match the log lines.
        bool ok = generate_mtb(version, &form, t.info.get(), &t.keys, t.table.get(), os_version, nullptr) == 0 &&
                  packet_mtb(&form, &packet) == 0;
        std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        free_process_form(&form);
        if (!ok) return {};
        // packet.len counts the bytes written, so the buffer is cut to the packet.
        buf.resize(packet.len);
        return buf;
    }

    // Checks the 16-byte table header: magic, version, a zero word, section count, two words of 1,
    // and the table size.
    void expect_head(const uint8_t* p, const char* magic, int version, int scn_count, uint32_t size)
    {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), magic);
        EXPECT_EQ(le16(p + 4), version);
        EXPECT_EQ(le16(p + 6), 0);
        EXPECT_EQ(le16(p + 8), scn_count);
        EXPECT_EQ(le16(p + 10), 1);
        EXPECT_EQ(le16(p + 12), 1);
        EXPECT_EQ(le16(p + 14), size);
    }

    // The signature field holds an RSA1024 signature of `head` and the image's SHA-1,
    // then 128 zero bytes.
    void expect_signed(const uint8_t* field, const uint8_t* head, const std::vector<uint8_t>& image)
    {
        // The signed data is the first 48 header bytes followed by the 20-byte SHA-1 of the
        // payload. The 256-byte field leaves its second 128 bytes zero.
        std::vector<uint8_t> data = concat(slice(head, 48), openssl_digest("sha1", image));
        EXPECT_TRUE(openssl_verifies(pub, "sha1", data, slice(field, 128)));
        EXPECT_EQ(slice(field + 128, 128), std::vector<uint8_t>(128, 0));
    }

    void expect_part_entry(const uint8_t* e, const char* name, uint64_t addr, uint64_t last)
    {
        // A name takes at most 8 bytes and has no terminator when full; two le64 values follow it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), strnlen(reinterpret_cast<const char*>(e), 8)), name);
        EXPECT_EQ(le64(e + 8), addr);
        EXPECT_EQ(le64(e + 16), last);
    }

    MtbTables t;
    std::string pub;
    std::vector<uint8_t> boot;
    std::vector<uint8_t> app;
};

TEST_F(MtbV1V2, Version1Layout)
{
    std::vector<uint8_t> pkt = build(1);
    // Boot table 48 + 256 key + 256 signature = 560; image table 48 + 264 + 80 + 304 = 696.
    ASSERT_EQ(pkt.size(), 560u + 696u);
    const uint8_t* b = pkt.data();
    expect_head(b, "TrBt", 1, 1, 560);
    EXPECT_EQ(le16(b + 16), 1);
    // Boot entry: le16 1 at 16, payload size 1000 at 20, name at 24, address at 32, and at 40 the
    // load address 0x20000000 given to add.
    EXPECT_EQ(le32(b + 20), 1000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 24)), "boot");
    EXPECT_EQ(le64(b + 32), 0x10000000u);
    EXPECT_EQ(le64(b + 40), 0x20000000u);
    // The 128-byte modulus and the 128-byte exponent form a 256-byte key block, which the image
    // table's key section copies.
    EXPECT_EQ(slice(b + 48, 128), t.modulus);
    std::vector<uint8_t> exponent(128, 0);
    exponent[125] = 1;
    exponent[127] = 1;
    EXPECT_EQ(slice(b + 176, 128), exponent);
    expect_signed(b + 304, b, boot);

    const uint8_t* m = b + 560;
    expect_head(m, "QrBt", 1, 3, 24 * 3 + 304 * 2 + 16);
    // With no os_version the table carries this default text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 16)), "debug edition1.0");
    const uint8_t* key = m + 48;
    EXPECT_EQ(key[0], 0x40);
    EXPECT_EQ(le32(key + 4), 264u);
    EXPECT_EQ(slice(key + 8, 256), slice(b + 48, 256));
    const uint8_t* part = key + 264;
    EXPECT_EQ(part[0], 0x50);
    // Section indices run on from the key section: partitions are +1 and the image is +2.
    EXPECT_EQ(le16(part + 2), le16(key + 2) + 1);
    // An 8-byte section head plus three 24-byte entries.
    EXPECT_EQ(le32(part + 4), 8u + 72u);
    // In version 1 the third value is the partition size.
    expect_part_entry(part + 8, "boot", 0x10000000, 0x10000);
    expect_part_entry(part + 32, "app", 0x10010000, 0x20000);
    expect_part_entry(part + 56, "data", 0x10030000, 0x1000);
    const uint8_t* img = part + 80;
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(le16(img + 2), le16(key + 2) + 2);
    EXPECT_EQ(le32(img + 4), 304u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img + 8)), "app");
    EXPECT_EQ(le64(img + 16), 0x10010000u);
    EXPECT_EQ(le64(img + 24), 0x10010000u);
    EXPECT_EQ(le32(img + 32), 3000u);
    // 12 bytes holding the text "0" followed by zeros.
    EXPECT_EQ(slice(img + 36, 12), (std::vector<uint8_t>{'0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    expect_signed(img + 48, img, app);
}

TEST_F(MtbV1V2, Version2Layout)
{
    std::vector<uint8_t> pkt = build(2, "release 2.0 with a name longer than thirty-one");
    // Version 2 drops the key from both tables. The boot table is 48 + 256 = 304, and the image
    // table is an 80-byte head + 80 for partitions + 304 for the image = 464.
    ASSERT_EQ(pkt.size(), 304u + 464u);
    const uint8_t* b = pkt.data();
    expect_head(b, "TrBt", 2, 1, 304);
    expect_signed(b + 48, b, boot);
    const uint8_t* m = b + 304;
    expect_head(m, "QrBt", 2, 2, 24 * 3 + 304 * 2 - 216);
    // os_version is cut to 31 characters at offset 16, and bytes 47 through 79 are zero, so the
    // head is 80 bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m + 16)), std::string("release 2.0 with a name longer than thirty-one").substr(0, 31));
    EXPECT_EQ(slice(m + 47, 33), std::vector<uint8_t>(33, 0));
    const uint8_t* part = m + 80;
    EXPECT_EQ(part[0], 0x50);
    // Version 2 stores the end address instead: 0x10000000 + 0x10000 = 0x10010000, and 0x10030000
    // + 0x1000 = 0x10031000.
    expect_part_entry(part + 8, "boot", 0x10000000, 0x10010000);
    expect_part_entry(part + 56, "data", 0x10030000, 0x10031000);
    const uint8_t* img = part + 80;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(img + 8)), "app");
    expect_signed(img + 48, img, app);
}

// Sections are numbered on over every generation of a process (from 0 after the
// fixture's reset); version 2 counts its key section without writing it.
TEST_F(MtbV1V2, SectionIndicesRunOnOverTheProcess)
{
    std::vector<uint8_t> first = build(1);
    // 1256 bytes, the same size as in Version1Layout.
    ASSERT_EQ(first.size(), 560u + 16 + 32 + 264 + 8 + 24 * 3 + 304);
    const uint8_t* key = first.data() + 560 + 48;
    EXPECT_EQ(le16(key + 2), 0);
    EXPECT_EQ(le16(key + 264 + 2), 1);
    EXPECT_EQ(le16(key + 264 + 80 + 2), 2);

    std::vector<uint8_t> second = build(2);
    ASSERT_EQ(second.size(), 304u + 464u);
    const uint8_t* part = second.data() + 304 + 80;
    // The first build used indices 0 to 2 and the unwritten key section takes 3, so partitions get
    // 4 and the image gets 5.
    EXPECT_EQ(le16(part + 2), 4);
    EXPECT_EQ(le16(part + 80 + 2), 5);
}

TEST_F(MtbV1V2, SectionCountsFollowWhatIsWritten)
{
    // An image whose name only begins with "boot" is an ordinary image with its section.
    std::vector<uint8_t> extra = random_bytes(500, 0x33);
    t.add("bootx", 0x10040000, 0x1000, 0x10040000, extra);
    std::string out;
    std::vector<uint8_t> pkt = build(1, nullptr, &out);
    // One more partition entry and one more 304-byte image section: 560 + 48 + 264 + 8 + 96 + 608.
    ASSERT_EQ(pkt.size(), 560u + 16 + 32 + 264 + 8 + 24 * 4 + 304 * 2);
    const uint8_t* m = pkt.data() + 560;
    expect_head(m, "QrBt", 1, 4, static_cast<uint32_t>(pkt.size() - 560));
    // The second image section starts after the head, the key section, the four-entry partition
    // section and the app section.
    const uint8_t* second = m + 48 + 264 + 8 + 24 * 4 + 304;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second + 8)), "bootx");
    expect_signed(second + 48, second, extra);
}

TEST_F(MtbV1V2, LongImageNameIsCutInTheRecords)
{
    std::vector<uint8_t> extra = random_bytes(64, 0x44);
    t.add("application1", 0x10050000, 0x1000, 0x10050000, extra);
    std::string out;
    std::vector<uint8_t> pkt = build(2, nullptr, &out);
    ASSERT_FALSE(pkt.empty()) << out;
    // The 12-character name is logged as cut, and the last image section holds only its first 8
    // bytes.
    EXPECT_NE(out.find("ZVTB I img_name_len:12,img_name:application1 will cutoff 8byte \r\n"), std::string::npos);
    const uint8_t* last = pkt.data() + pkt.size() - 304;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last + 8), 8), "applicat");
}

TEST_F(MtbV1V2, Failures)
{
    std::string out;
    // generate_mtb rejects version 3, so build returns empty after logging both lines.
    EXPECT_TRUE(build(3, nullptr, &out).empty());
    EXPECT_NE(out.find("ZVTB E e mtbverison \r\nZVTB E error generate_bmtb \r\n"), std::string::npos);

    // A table with no image named boot cannot be generated.
    MtbTables no_boot;
    ASSERT_TRUE(no_boot.load_keys(path("pub2.pem")));
    no_boot.add("app", 0x10010000, 0x20000, 0x10010000, app);
    process_form_t form;
    ASSERT_EQ(init_process_form(&form, 1, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(generate_mtb(1, &form, no_boot.info.get(), &no_boot.keys, no_boot.table.get(), nullptr, nullptr), -1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ZVTB E not find partion:boot \r\nZVTB E not find bootimg 1fist partion \r\n"), std::string::npos);
    // Setting up a form for 21 images is refused.
    EXPECT_EQ(init_process_form(&form, 21, 1), -1);

    // A private key that is not a key fails the signing.
    std::vector<uint8_t> junk = {'x', 0};
    // Replaces only the private key, so generation fails at the first image signature.
    t.keys.def_priv_key.data = junk.data();
    t.keys.def_priv_key.size = 2;
    EXPECT_TRUE(build(1, nullptr, &out).empty());
    EXPECT_NE(out.find("ZVTB E e img_signuature \r\nZVTB E err get_signature_buf fistimg \r\n"), std::string::npos);
}

TEST_F(MtbV1V2, SmallPacketNamesTheFieldThatDoesNotFit)
{
    process_form_t form;
    // One generated form is packed into each buffer below, and packing leaves it usable again.
    ASSERT_EQ(init_process_form(&form, 2, 3), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(generate_mtb(1, &form, t.info.get(), &t.keys, t.table.get(), nullptr, nullptr), 0);
    testing::internal::GetCapturedStdout();
    struct Case {
        uint32_t size;
        const char* lines;
    } cases[] = {
        {2, "ZVTB E packet buf out \r\nZVTB E error head magic \r\nZVTB E error packet mtbv1 head \r\nZVTB E e packet bootmtb \r\n"},
        {560 + 16 + 32 + 100,
         "ZVTB E packet buf out \r\nZVTB E error packet key_t key \r\nZVTB E error packet imtbv1 scn_key_num \r\nZVTB E e packet imgmtb \r\n"},
        {560 + 16 + 32 + 264 + 8 + 24 + 10,
         "ZVTB E packet buf out \r\nZVTB E error packet part_t part_addr \r\nZVTB E error packet imtbv1 scn_part_num \r\nZVTB E e packet imgmtb \r\n"},
        {560 + 696 - 1,
         "ZVTB E packet buf out \r\nZVTB E error img_tmp img_t signature \r\nZVTB E error packet imtbv1 scn_img_num \r\nZVTB E e packet imgmtb \r\n"},
    };
    // Each size stops at a different field. 2 bytes cannot hold the magic, 100 bytes cannot hold
    // the 264-byte key section, and 10 bytes after the first partition entry cannot hold the
    // second. One byte short of 1256 cuts off the last image signature. The log names the field
    // first, then each enclosing section.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> buf(c.size);
        buf_info_t packet = {buf.data(), c.size, 0};
        testing::internal::CaptureStdout();
        EXPECT_EQ(packet_mtb(&form, &packet), -1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.lines);
    }
    free_process_form(&form);
}

TEST(MtbPacketField, KindsAndWidths)
{
    uint8_t buf[16] = {};
    buf_info_t packet = {buf, sizeof(buf), 0};
    uint16_t v16 = 0x1234;
    uint32_t v32 = 0x89ABCDEF;
    uint64_t v64 = 0x1122334455667788ull;
    // Kind 2 writes integers low byte first, and kind 1 copies bytes as given.
    ASSERT_EQ(packet_field(&v16, 2, 2, &packet), 0);
    ASSERT_EQ(packet_field(&v32, 4, 2, &packet), 0);
    ASSERT_EQ(packet_field(&v64, 8, 2, &packet), 0);
    ASSERT_EQ(packet_field("ab", 2, 1, &packet), 0);
    std::vector<uint8_t> expect = {0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x88, 0x77, 0x66, 0x55, 0, 0, 0, 0, 'a', 'b'};
    // 2 + 4 + 8 + 2 fills all 16 bytes.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 16), expect);
    // With the buffer full, even one more byte is refused.
    EXPECT_EQ(packet_field("c", 1, 1, &packet), -1);
    packet.len = 0;
    testing::internal::CaptureStdout();
    // Width 3 is rejected with a log line even though the buffer has room.
    EXPECT_EQ(packet_field(&v32, 3, 2, &packet), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZVTB E err data_size \r\n");
}

}  // namespace
