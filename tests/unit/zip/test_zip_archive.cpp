#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "app/file_output.h"
#include "app/library_time.h"
#include "zip/zip_archive.h"
#include "zip/zip_stored_writer.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"
#include "unit/support/source_tree.h"
#include "unit/zip/member_view.h"

using Members = std::map<std::string, Bytes>;
using Held = std::map<std::string, MemberBytes>;

Held held(const Members& files)
{
    Held out;
    for (const auto& f : files) out[f.first] = MemberBytes(f.second);
    return out;
}

// The bytes python's bytes(range(256)) * times makes.
Bytes counting(int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        for (int b = 0; b < 256; ++b) out.push_back(static_cast<uint8_t>(b));
    return out;
}

class ZipArchiveTest : public ScratchTest {
protected:
    Members sample() const
    {
        return {{"config.yaml", bytes_of("chip: x\n")},
                {"b.bin", random_bytes(70000, 1)},
                {"B.txt", bytes_of("upper case sorts first\n")},
                {"a/x.hex", bytes_of(":00000001FF\n")},
                {"empty", {}}};
    }
    // Every member opened and read whole; empty when the archive does not open or a
    // member can't be read (`ok` says which is expected).
    Members extract(const std::string& zip, const std::string& password, bool ok = true)
    {
        std::vector<ZipMember> entries;
        std::string error;
        bool opened = zip_open(path(zip), password, entries, error);
        Members out;
        for (auto& e : entries) {
            Bytes bytes;
            Status read = e.bytes.copyTo(bytes);
            if (!read) error = e.name + ": " + read.reason;
            opened = opened && read.ok();
            out[e.name] = bytes;
        }
        EXPECT_EQ(opened, ok) << zip << ": " << error;
        EXPECT_EQ(error.empty(), ok) << error;
        return opened ? out : Members();
    }
    bool store(const std::string& zip, const std::string& password, const Members& files, std::string& error)
    {
        return zip_store_all(path(zip), password, held(files), error);
    }
    std::vector<std::string> lines(const std::string& text) const
    {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(ZipArchiveTest, StoresEveryMemberUncompressedInByteOrder)
{
    Members files = sample();
    std::string error;
    ASSERT_TRUE(store("p.zip", "", files, error)) << error;

    std::vector<std::string> expected;
    for (const auto& f : files) expected.push_back(f.first);
    EXPECT_EQ(lines(run("zipinfo -1 p.zip")), expected);  // std::map order is byte order
    std::string details = run("zipinfo -v p.zip");
    size_t stored = 0;
    for (const std::string& line : lines(details)) {
        if (line.find("compression method:") != std::string::npos) {
            EXPECT_NE(line.find("none (stored)"), std::string::npos) << line;
            ++stored;
        }
    }
    EXPECT_EQ(stored, files.size());
    run("unzip -q p.zip -d out");
    for (const auto& f : files) EXPECT_EQ(read("out/" + f.first), f.second) << f.first;
    EXPECT_EQ(extract("p.zip", ""), files);
}

TEST_F(ZipArchiveTest, PasswordUsesTraditionalEncryptionThatUnzipReads)
{
    Members files = sample();
    std::string error;
    ASSERT_TRUE(store("p.zip", "s3cret", files, error)) << error;

    // Central directory entries come in map order; an empty member has nothing to
    // encrypt and is stored plain.
    auto member = files.begin();
    for (const std::string& line : lines(run("zipinfo -v p.zip"))) {
        if (line.find("file security status:") == std::string::npos) continue;
        ASSERT_NE(member, files.end());
        bool plain = line.find("not encrypted") != std::string::npos;
        EXPECT_EQ(plain, member->second.empty()) << member->first << ": " << line;
        ++member;
    }
    EXPECT_EQ(member, files.end());
    run("unzip -q -P s3cret p.zip -d out");
    for (const auto& f : files) EXPECT_EQ(read("out/" + f.first), f.second) << f.first;
    EXPECT_NE(run_command("cd " + path("") + " && unzip -q -o -P wrong p.zip -d bad"), 0);

    EXPECT_EQ(extract("p.zip", "s3cret"), files);
    EXPECT_TRUE(extract("p.zip", "wrong", false).empty());
    EXPECT_TRUE(extract("p.zip", "", false).empty());
}

TEST_F(ZipArchiveTest, ArchivesOfOtherToolsLoad)
{
    Members files = {{"config.yaml", bytes_of("chip: x\n")}, {"prim.bin", random_bytes(50000, 2)}, {"zeros", Bytes(9000, 0)}};
    for (const auto& f : files) write("src/" + f.first, f.second);
    const char* py = "import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1], 'w', int(sys.argv[2]))\n"
                     "for name in ('zeros', 'config.yaml', 'prim.bin'): z.write('src/' + name, name)\n"
                     "z.close()\n";
    write("mk.py", std::string(py));
    struct Case {
        const char* zip;
        const char* command;
        const char* password;
    } cases[] = {
        {"z9.zip", "cd src && zip -q -9 ../z9.zip zeros config.yaml prim.bin", ""},
        {"z0.zip", "cd src && zip -q -0 ../z0.zip zeros config.yaml prim.bin", ""},
        {"ze.zip", "cd src && zip -q -e -P pw ../ze.zip zeros config.yaml prim.bin", "pw"},
        {"zb.zip", "cd src && zip -q -Z bzip2 ../zb.zip zeros config.yaml prim.bin", ""},
        {"py_deflated.zip", "python3 mk.py py_deflated.zip 8", ""},
        {"py_stored.zip", "python3 mk.py py_stored.zip 0", ""},
        {"py_bzip2.zip", "python3 mk.py py_bzip2.zip 12", ""},
        {"py_lzma.zip", "python3 mk.py py_lzma.zip 14", ""},
    };
    for (const Case& c : cases) {
        run(c.command);
        EXPECT_EQ(extract(c.zip, c.password), files) << c.zip;
    }
}

TEST_F(ZipArchiveTest, NamesBeyondAsciiKeepTheirBytes)
{
    // Each name as a peer reads it: its bytes in hex, and whether it is flagged UTF-8.
    write("names.py", std::string("import sys, zipfile\n"
                                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                                  "    utf8 = bool(i.flag_bits & 0x800)\n"
                                  "    print(i.filename.encode('utf-8' if utf8 else 'cp437').hex(), int(utf8))\n"));
    auto hex = [](const std::string& name) {
        std::string out;
        for (unsigned char c : name) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
        return out;
    };
    const std::string utf8 = "caf\xc3\xa9.bin";
    struct Case {
        Members files;
        bool flagged;  // names beyond ASCII flagged as UTF-8
    } cases[] = {
        {{{utf8, bytes_of("utf-8 name")}, {"plain", {}}}, true},
        {{{utf8, bytes_of("utf-8 name")}, {"raw\xff", bytes_of("no utf-8")}, {"plain", {}}}, false},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(store("p.zip", "", c.files, error)) << error;
        EXPECT_EQ(extract("p.zip", ""), c.files);
        std::vector<std::string> expected;
        for (const auto& f : c.files) expected.push_back(hex(f.first) + (c.flagged && f.first == utf8 ? " 1" : " 0"));
        EXPECT_EQ(lines(run("python3 names.py p.zip")), expected);
    }

    run("python3 -c \"import zipfile; z = zipfile.ZipFile('py.zip', 'w'); z.writestr('caf\\u00e9.bin', b'utf-8 name'); "
        "z.close()\"");
    EXPECT_EQ(extract("py.zip", ""), (Members{{utf8, bytes_of("utf-8 name")}}));
}

TEST_F(ZipArchiveTest, BrokenArchivesFailWithoutEntries)
{
    Members files = {{"a.bin", random_bytes(4000, 3)}, {"b.bin", random_bytes(4000, 4)}};
    std::string error;
    ASSERT_TRUE(store("good.zip", "", files, error)) << error;
    Bytes good = read("good.zip");
    Bytes corrupt = good;
    corrupt[good.size() / 2] ^= 0x55;  // inside the data of a stored member: its CRC fails
    write("truncated.zip", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() - 30)));
    write("half.zip", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));
    write("corrupt.zip", corrupt);
    write("empty.zip", Bytes());
    write("text.zip", std::string("this is not an archive\n"));
    write("dir.zip/inner", std::string("x"));
    for (const char* name : {"truncated.zip", "half.zip", "corrupt.zip", "empty.zip", "text.zip", "dir.zip", "missing.zip"})
        EXPECT_TRUE(extract(name, "", false).empty()) << name;
}

TEST_F(ZipArchiveTest, ADamagedStoredMemberIsFoundWhenReadWhole)
{
    Members files = {{"a.bin", random_bytes(4000, 3)}, {"b.bin", random_bytes(4000, 4)}};
    std::string error;
    ASSERT_TRUE(store("good.zip", "", files, error)) << error;
    Bytes corrupt = read("good.zip");
    corrupt[30 + 5 + 24 + 100] ^= 0x55;  // byte 100 of a.bin, the first member
    write("corrupt.zip", corrupt);

    // Opening reads the directory only; the damage shows when the bytes are read whole.
    std::vector<ZipMember> entries;
    ASSERT_TRUE(zip_open(path("corrupt.zip"), "", entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    Bytes bytes;
    Status damaged = entries[0].bytes.copyTo(bytes);
    EXPECT_FALSE(damaged);
    EXPECT_NE(damaged.reason.find("CRC-32"), std::string::npos) << damaged.reason;
    ASSERT_TRUE(entries[1].bytes.copyTo(bytes));
    EXPECT_EQ(bytes, files["b.bin"]);
    // A part of it, as a digest reads the signed bytes, is not checked.
    EXPECT_TRUE(entries[0].bytes.stream(10, 200, [](const uint8_t*, size_t) { return true; }));
}

TEST_F(ZipArchiveTest, StoredMembersAreReadInPlaceOthersFromTheirExtraction)
{
    std::string text = "chip: x\n";
    for (int i = 0; i < 100; i++) text += "# a comment line that deflate shrinks\n";
    Members files = {{"config.yaml", bytes_of(text)}, {"prim.bin", random_bytes(50000, 2)}};
    std::string error;
    ASSERT_TRUE(store("ours.zip", "", files, error)) << error;
    for (const auto& f : files) write("src/" + f.first, f.second);
    run("cd src && zip -q -0 ../stored.zip config.yaml prim.bin && zip -q -9 ../mixed.zip config.yaml && "
        "zip -q -0 ../mixed.zip prim.bin && zip -q -9 ../deflated.zip config.yaml prim.bin && "
        "zip -q -0 -P pw ../encrypted.zip config.yaml prim.bin");
    // No member is held in memory: each is a range of the archive, or of the temporary
    // file its extraction went to.
    struct Case {
        const char* zip;
        std::vector<std::string> in_place;
    } cases[] = {
        {"ours.zip", {"config.yaml", "prim.bin"}},
        {"stored.zip", {"config.yaml", "prim.bin"}},
        {"mixed.zip", {"prim.bin"}},
        {"deflated.zip", {}},
        {"encrypted.zip", {}},
    };
    for (const Case& c : cases) {
        std::vector<ZipMember> entries;
        ASSERT_TRUE(zip_open(path(c.zip), "pw", entries, error)) << c.zip << ": " << error;
        ASSERT_EQ(entries.size(), files.size()) << c.zip;
        for (const ZipMember& e : entries) {
            const bool in_place = std::count(c.in_place.begin(), c.in_place.end(), e.name) != 0;
            ASSERT_NE(e.bytes.file(), nullptr) << c.zip << " " << e.name;
            EXPECT_EQ(e.bytes.file()->path() == path(c.zip), in_place) << c.zip << " " << e.name;
            EXPECT_TRUE(e.bytes.knownCrc().has_value()) << c.zip << " " << e.name;
            EXPECT_EQ(viewed(e.bytes), files[e.name]) << c.zip << " " << e.name;
        }
        EXPECT_EQ(extract(c.zip, "pw"), files) << c.zip;
    }
}

// libarchive's ZIP writer as the packages were written before members were copied
// record by record: the layout the writer here must keep, byte for byte.
Bytes libarchive_zip(const Members& files, bool utf8, time_t mtime)
{
    locale_t utf8_locale = utf8 ? newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0)) : locale_t(0);
    locale_t previous = utf8_locale != locale_t(0) ? uselocale(utf8_locale) : locale_t(0);
    Bytes out;
    struct archive* w = archive_write_new();
    archive_write_set_format_zip(w);
    archive_write_set_options(w, "zip:compression=store");
    archive_write_set_bytes_per_block(w, 0);
    archive_write_open(w, &out, nullptr,
                       [](struct archive*, void* to, const void* data, size_t len) -> la_ssize_t {
                           auto* bytes = static_cast<Bytes*>(to);
                           bytes->insert(bytes->end(), static_cast<const uint8_t*>(data),
                                         static_cast<const uint8_t*>(data) + len);
                           return static_cast<la_ssize_t>(len);
                       },
                       nullptr);
    struct archive_entry* e = archive_entry_new();
    for (const auto& [name, data] : files) {
        archive_entry_clear(e);
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_mtime(e, mtime, 0);
        archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
        archive_write_header(w, e);
        if (!data.empty()) archive_write_data(w, data.data(), data.size());
        archive_write_finish_entry(w);
    }
    archive_write_close(w);
    archive_write_free(w);
    archive_entry_free(e);
    if (previous != locale_t(0)) uselocale(previous);
    if (utf8_locale != locale_t(0)) freelocale(utf8_locale);
    return out;
}

TEST_F(ZipArchiveTest, StoredWriterLaysOutRecordsAsLibarchive)
{
    const time_t mtime = 1700000000;  // 2023-11-14 22:13:20 UTC
    const std::string utf8 = "caf\xc3\xa9.bin";
    // Members of every kind of storage: own bytes, a range of an archive (checked against
    // the CRC-32 it gives as it is copied), a host file (read for its CRC-32).
    Members source = {{"in-archive", random_bytes(70000, 5)}, {"empty-in-archive", {}}};
    std::string error;
    ASSERT_TRUE(store("source.zip", "", source, error));
    std::vector<ZipMember> opened;
    ASSERT_TRUE(zip_open(path("source.zip"), "", opened, error));
    write("host.bin", random_bytes(3000, 6));
    // A member read in place from a host file, as an imported file is.
    std::string open_error;
    const MemberBytes host(SourceFile::open(path("host.bin"), open_error), 0, 3000, std::nullopt);
    ASSERT_TRUE(open_error.empty()) << open_error;

    struct Case {
        Members files;
        bool utf8;
    } cases[] = {
        {{{"config.yaml", bytes_of("chip: x\n")}, {"empty", {}}, {"hex/a.hex", bytes_of(":00000001FF\n")}}, true},
        {{{utf8, bytes_of("utf-8 name")}, {"plain", bytes_of("p")}}, true},
        {{{utf8, bytes_of("utf-8 name")}, {"raw\xff", bytes_of("no utf-8")}}, false},
        {{{"host", random_bytes(3000, 6)}, {"in-archive", source["in-archive"]}, {"empty-in-archive", {}}}, true},
    };
    for (const Case& c : cases) {
        Held members = held(c.files);
        for (const ZipMember& m : opened) {
            if (members.count(m.name)) members[m.name] = m.bytes;
        }
        if (members.count("host")) members["host"] = host;
        {
            AtomicFile out(path("mine.zip"));
            ASSERT_TRUE(write_stored_zip(out, members, c.utf8, mtime, error)) << error;
            ASSERT_TRUE(out.commit());
        }
        EXPECT_EQ(read("mine.zip"), libarchive_zip(c.files, c.utf8, mtime)) << c.files.begin()->first;
        EXPECT_EQ(extract("mine.zip", ""), c.files);
    }
}

// Members are dated by the clock, which passes 2038 before long: the DOS date and the
// extended timestamp carry such a time (in the 32-bit build too), as the unzip peers read it.
TEST_F(ZipArchiveTest, MembersDatedFrom2038On)
{
    const char* tz = getenv("TZ");
    const std::string saved = tz != nullptr ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        int64_t mtime;
        const char* dos;    // the DOS date and time python's zipfile reads
        const char* info;   // zipinfo -T, which prefers the extended timestamp
    } cases[] = {
        {int64_t{1} << 31, "(2038, 1, 19, 3, 14, 8)", "20380119.031408"},
        {2200000000, "(2039, 9, 18, 23, 6, 40)", "20390918.230640"},
    };
    for (const Case& c : cases) {
        std::string error;
        {
            AtomicFile out(path("late.zip"));
            ASSERT_TRUE(write_stored_zip(out, held({{"a", bytes_of("a")}}), true, c.mtime, error)) << error;
            ASSERT_TRUE(out.commit());
        }
        const std::string dos = "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).infolist()[0].date_time)";
        EXPECT_EQ(capture("python3 -c '" + dos + "' " + path("late.zip")), std::string(c.dos) + "\n");
        const std::string info = capture("TZ=UTC zipinfo -T " + path("late.zip"));
        EXPECT_NE(info.find(std::string(c.info) + " a\n"), std::string::npos) << info;
    }
    if (tz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Packages beyond 4 GiB carry Zip64 end records and Zip64 offsets in the central
// directory (the writer makes them from that size on); here laid out small.
TEST_F(ZipArchiveTest, Zip64RecordsAreReadInPlace)
{
    // The fuzz corpus's builder of such archives.
    const std::string fuzz_dir = source_path("tests/fuzz");
    write("mk.py", "import sys\nsys.path.insert(0, '" + fuzz_dir + "')\nimport make_corpus\n"
                   "members = [(b'config.yaml', b'chip: x\\n'), (b'prim.bin', bytes(range(256)) * 40)]\n"
                   "open(sys.argv[1], 'wb').write(make_corpus.zip64_archive(members))\n");
    run("python3 mk.py zip64.zip && unzip -tq zip64.zip");
    const Bytes prim = counting(40);
    std::vector<ZipMember> entries;
    std::string error;
    ASSERT_TRUE(zip_open(path("zip64.zip"), "", entries, error)) << error;
    for (const ZipMember& e : entries) EXPECT_NE(e.bytes.file(), nullptr) << e.name;
    EXPECT_EQ(extract("zip64.zip", ""), (Members{{"config.yaml", bytes_of("chip: x\n")}, {"prim.bin", prim}}));
}

TEST_F(ZipArchiveTest, EntryNamesThatEscapeADirectoryOrRepeatAreRefused)
{
    // A name without "/" has its "\\" read as Windows separators: "..\\up" is "../up".
    // Of two entries of one name, every reader would take one and silently drop the other.
    struct Case {
        const char* name;  // of the entry after "ok"
        const char* error;
    } cases[] = {
        {"../evil", "not a safe member name"},
        {"/etc/abs", "not a safe member name"},
        {"dir/../../up", "not a safe member name"},
        {"..\\\\up", "not a safe member name"},
        {"dir/back\\\\slash", "not a safe member name"},
        {"ctl\\x01", "not a safe member name"},
        {"a/..", "not a safe member name"},
        {"ok", "entry name \"ok\" is used by more than one entry"},
    };
    // Stored, the archive is read in place; deflated, through libarchive.
    std::string py = "import zipfile, warnings\nwarnings.simplefilter('ignore')\nfor i, name in enumerate([";
    for (const Case& c : cases) py += std::string("'") + c.name + "', ";
    py += "]):\n    for kind, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):\n"
          "        z = zipfile.ZipFile('%s%d.zip' % (kind, i), 'w', method)\n        z.writestr('ok', b'1')\n"
          "        z.writestr(name, b'x')\n        z.close()\n";
    write("mk.py", py);
    run("python3 mk.py");
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (const char* kind : {"stored", "deflated"}) {
            std::vector<ZipMember> entries;
            std::string error;
            EXPECT_FALSE(zip_open(path(kind + std::to_string(i) + ".zip"), "", entries, error)) << cases[i].name;
            EXPECT_NE(error.find(cases[i].error), std::string::npos) << kind << " " << cases[i].name << ": " << error;
            EXPECT_TRUE(entries.empty());
        }
    }
}

// Sizes are checked as the archive declares them, before anything is inflated, and the
// data is held to its declaration as it streams.
TEST_F(ZipArchiveTest, MembersBeyondTheLimitsAreRefusedBeforeTheyInflate)
{
    const ZipLimits limits{1000, 5000};
    std::string error;
    ASSERT_TRUE(store("big.zip", "", {{"a.bin", Bytes(900, 1)}, {"b.bin", Bytes(2000, 2)}}, error));
    Members six;
    for (int i = 0; i < 6; ++i) six["m" + std::to_string(i)] = Bytes(900, static_cast<uint8_t>(i));
    ASSERT_TRUE(store("many.zip", "", six, error));
    // The same members encrypted, opened without the password: were they read before
    // their sizes are summed, the first would fail for want of it.
    for (const auto& m : six) write("six/" + m.first, m.second);
    run("cd six && zip -q -P pw ../locked.zip m0 m1 m2 m3 m4 m5");
    // A deflated member whose header says 100 bytes while its stream inflates to 200000.
    write("mk.py", "import zipfile, struct\n"
                   "z = zipfile.ZipFile('liar.zip', 'w', zipfile.ZIP_DEFLATED)\nz.writestr('x.bin', bytes(200000))\n"
                   "z.close()\nb = bytearray(open('liar.zip', 'rb').read())\n"
                   "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
                   "    i = b.find(sig)\n    b[i + at:i + at + 4] = struct.pack('<I', 100)\n"
                   "open('liar.zip', 'wb').write(b)\n");
    run("python3 mk.py");
    struct Case {
        const char* zip;
        const char* error;
    } cases[] = {
        {"big.zip", "b.bin declares 2000 bytes, more than a member may hold (1000)"},
        {"many.zip", "m5 declares 900 bytes, which takes the package beyond 5000 bytes"},
        {"locked.zip", "m5 declares 900 bytes, which takes the package beyond 5000 bytes"},
        {"liar.zip", "x.bin: "},  // libarchive's words, or ours when its check lets more through
    };
    for (const Case& c : cases) {
        std::vector<ZipMember> entries;
        EXPECT_FALSE(zip_open(path(c.zip), "", entries, error, limits)) << c.zip;
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << c.zip << ": " << error;
        EXPECT_TRUE(entries.empty());
    }
    std::vector<ZipMember> entries;
    EXPECT_FALSE(zip_open(dir().path(), "", entries, error));
    EXPECT_EQ(error, "it is a directory");
}

// Names that extract to one host path: an unzip peer keeps the last of them, while
// members are looked up by name and the first would be read. A load refuses them as it
// refuses a name used twice, stored (read in place) or deflated (through libarchive),
// and a save does not write them.
TEST_F(ZipArchiveTest, NamesOfOnePathAreRefused)
{
    struct Case {
        const char* first;
        const char* second;
        bool one_path;
    } cases[] = {
        {"config.yaml", "./config.yaml", true},
        {"sub/a.bin", "sub//a.bin", true},
        {"sub/a.bin", "sub/./a.bin", true},
        {"./sub/a.bin", "sub/a.bin", true},
        {"sub/a.bin", "sub/a.bin/", true},
        {"sub/", "sub/a.bin", false},
        {"a.bin", "a.bin.extra", false},
        {"config.yaml", "Config.yaml", false},
    };
    // One archive of each pair, stored and deflated, made in one run.
    std::string py = "import zipfile, warnings\nwarnings.simplefilter('ignore')\npairs = [";
    for (const Case& c : cases) py += std::string("('") + c.first + "', '" + c.second + "'), ";
    py += "]\nfor i, pair in enumerate(pairs):\n"
          "    for kind, method in (('stored', zipfile.ZIP_STORED), ('deflated', zipfile.ZIP_DEFLATED)):\n"
          "        z = zipfile.ZipFile('%s%d.zip' % (kind, i), 'w', method)\n"
          "        for name, data in zip(pair, (b'first', b'second')):\n"
          "            z.writestr(name, b'' if name.endswith('/') else data)\n"
          "        z.close()\n";
    write("mk.py", py);
    run("python3 mk.py");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string refused =
            std::string("member names \"") + c.first + "\" and \"" + c.second + "\" are one path";
        for (const char* kind : {"stored", "deflated"}) {
            std::vector<ZipMember> entries;
            std::string error;
            EXPECT_EQ(zip_open(path(kind + std::to_string(i) + ".zip"), "", entries, error), !c.one_path)
                << kind << " " << c.second;
            EXPECT_EQ(error, c.one_path ? refused : "") << kind << " " << c.second;
            EXPECT_EQ(entries.size(), c.one_path ? 0u : 2u);
        }
        std::string error;
        EXPECT_EQ(store("saved.zip", "", {{c.first, bytes_of("1")}, {c.second, bytes_of("2")}}, error), !c.one_path)
            << c.second;
        EXPECT_EQ(error.find(" are one path") != std::string::npos, c.one_path) << error;
        EXPECT_EQ(exists("saved.zip"), !c.one_path) << c.second;
        std::remove(path("saved.zip").c_str());
    }
    // What the refusal spares the user: unzip writes both to one file, the last winning.
    run("unzip -q -o stored0.zip -d out");
    EXPECT_EQ(read("out/config.yaml"), bytes_of("second"));
}

// The records of an archive laid out by hand: the reader here takes every name, size
// and offset from them and refuses an archive whose records disagree, naming the entry,
// rather than pass it to libarchive, which would load what the local headers say.
TEST_F(ZipArchiveTest, RecordsThatDisagreeAreRefused)
{
    const std::string fuzz_dir = source_path("tests/fuzz");
    write("mk.py", "import sys\nsys.path.insert(0, '" + fuzz_dir + "')\nfrom make_corpus import crafted_archive as zip\n"
                   "config, prim = b'chip: x\\n' * 20, bytes(range(256)) * 8\n"
                   "for m in (0, 8):\n"
                   "    def e(name, data, local=None):\n        return (local or name, name, data, m)\n"
                   "    good = [e(b'config.yaml', config), e(b'prim.bin', prim)]\n"
                   "    for name, data in (\n"
                   "            ('good', zip(good)),\n"
                   "            ('prefixed', zip(good, prefix=b'#!/bin/sh\\nexit 0\\n')),\n"
                   "            ('local_name', zip([good[0], e(b'prim.bin', prim, b'prim.bin.extra')])),\n"
                   "            ('prefixed_local_name', zip([good[0], e(b'prim.bin', prim, b'prim.x')], prefix=b'stub')),\n"
                   "            ('shared_header', zip([good[1], e(b'config.yaml', prim)], shared_header=True)),\n"
                   "            ('count_short', zip(good + [e(b'hidden.bin', prim)], count=2)),\n"
                   "            ('count_long', zip(good, count=3))):\n"
                   "        open('%s%d.zip' % (name, m), 'wb').write(data)\n");
    run("python3 mk.py");
    const Bytes prim = counting(8);
    std::string config;
    for (int i = 0; i < 20; ++i) config += "chip: x\n";
    const Members loads = {{"config.yaml", bytes_of(config)}, {"prim.bin", prim}};
    struct Case {
        const char* zip;
        const char* error;  // empty: it loads
    } cases[] = {
        {"good", ""},
        // Bytes in front, as a self-extracting stub puts them: unzip and libarchive read it.
        {"prefixed", ""},
        {"local_name", "the local header of \"prim.bin\" does not match its directory entry"},
        {"prefixed_local_name", "the local header of \"prim.bin\" does not match its directory entry"},
        {"shared_header", "the entries \"prim.bin\" and \"config.yaml\" point at one local header"},
        {"count_short", "its central directory holds more entries than its end record counts (2)"},
        {"count_long", "its central directory is shorter than its entry count"},
    };
    for (const Case& c : cases) {
        for (const char* method : {"0", "8"}) {
            const std::string zip = c.zip + std::string(method) + ".zip";
            if (*c.error == '\0') {
                EXPECT_EQ(extract(zip, ""), loads) << zip;
                std::string tested;
                run_command("cd " + path("") + " && unzip -tq " + zip, &tested);
                EXPECT_NE(tested.find("No errors detected"), std::string::npos) << zip << ": " << tested;
                continue;
            }
            std::vector<ZipMember> entries;
            std::string error;
            EXPECT_FALSE(zip_open(path(zip), "", entries, error)) << zip;
            EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error) << zip << ": " << error;
            EXPECT_TRUE(entries.empty()) << zip;
        }
    }
}

TEST(ZipNames, SafeMemberNames)
{
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"config.yaml", true}, {"hex/boot.hex", true}, {"..a", true}, {"a..", true}, {"dir/", true},
        {"./a", true}, {"a//b", true}, {"a/./b", true}, {"/", false}, {"a/b\\c", false}, {std::string("a/\x01"), false},
        {"", false}, {"/abs", false}, {"..", false}, {"../x", false}, {"x/..", false}, {"x/../y", false},
        {"a\\b", false}, {std::string("a\nb"), false}, {std::string("a\x7f"), false}, {std::string("tab\t"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_safe_member_name(c.name), c.safe) << c.name;
}

// A save copies the members it did not change from the archive they lie in, checked on
// the way against the CRC-32 they are written under: one damaged on disk, or changed
// there after it was read whole and found sound, fails the save, which names it and
// leaves the old file. Encrypted, every member passes through libarchive, which writes
// the CRC-32 of what it is given: the same check holds there.
TEST_F(ZipArchiveTest, ASaveChecksTheMembersItCopiesAgainstTheirCrc)
{
    const Members files = {{"config.yaml", bytes_of("chip: x\n")},
                           {"factory.json", bytes_of("{\"serial\": \"A0001\"}\n")},
                           {"prim.bin", random_bytes(5000, 7)}};
    struct Case {
        const char* password;
        bool damaged;
        bool read_before;  // read whole, and found sound, before the damage
    } cases[] = {
        {"", false, false}, {"", true, false}, {"", true, true},
        {"pw", false, false}, {"pw", true, false}, {"pw", true, true},
    };
    const Bytes old = bytes_of("the package as it was");
    for (const Case& c : cases) {
        const std::string what = std::string(c.password) + (c.damaged ? " damaged" : "") + (c.read_before ? " read" : "");
        std::string error;
        ASSERT_TRUE(store("source.zip", "", files, error)) << error;
        write("p.zip", old);
        std::vector<ZipMember> opened;
        ASSERT_TRUE(zip_open(path("source.zip"), "", opened, error)) << error;
        Held members;
        for (const ZipMember& m : opened) {
            EXPECT_TRUE(!c.read_before || m.bytes.check()) << m.name;
            members[m.name] = m.bytes;
        }
        if (c.damaged) {
            // In place: the archive stays the file the members were opened in.
            std::fstream f(path("source.zip"), std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(members["factory.json"].offset() + 3));
            f.put('X');
        }
        const bool saved = zip_store_all(path("p.zip"), c.password, members, error);
        EXPECT_EQ(saved, !c.damaged) << what << ": " << error;
        EXPECT_EQ(listing(), (std::vector<std::string>{"p.zip", "source.zip"})) << what;
        if (!c.damaged) {
            run("unzip -tq " + std::string(*c.password ? "-P pw " : "") + "p.zip");
            EXPECT_EQ(extract("p.zip", c.password), files) << what;
            continue;
        }
        EXPECT_EQ(error.substr(0, 14), "factory.json: ") << what << ": " << error;
        EXPECT_NE(error.find("CRC-32"), std::string::npos) << what << ": " << error;
        EXPECT_EQ(read("p.zip"), old) << what;
    }
}

TEST_F(ZipArchiveTest, AFailedSaveLeavesTheOldFile)
{
    Members files = sample();
    std::string error;
    ASSERT_TRUE(store("p.zip", "", files, error));
    Bytes before = read("p.zip");
    EXPECT_FALSE(store("p.zip", "", {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(store("no/such/dir/p.zip", "", files, error));
    EXPECT_EQ(read("p.zip"), before);
    EXPECT_EQ(listing(), std::vector<std::string>{"p.zip"});

    ASSERT_TRUE(store("p.zip", "", {{"only", bytes_of("new")}}, error));
    EXPECT_EQ(extract("p.zip", ""), (Members{{"only", bytes_of("new")}}));
}
