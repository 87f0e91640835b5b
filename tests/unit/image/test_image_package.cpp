/*
 * Tests ImagePackage, a map of named members that loads from and saves to ZIP files and turns
 * config.yaml into partitions. They also cover the import, combine, compare, signing and printing
 * helpers built on it. Test archives are made with the external Info-ZIP zip, and saved ones are
 * checked with zipinfo and unzip, so both directions are checked against another implementation.
 * The fixture's console() returns what the wrapped call prints, and the tests compare that with
 * exact messages.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "image/image_package.h"
#include "image/package_import.h"
#include "image/package_summary.h"
#include "image/partition_signing.h"
#include "image/second_package.h"
#include "package_fixture.h"

namespace fs = std::filesystem;

namespace {

// Partition prim starts where boot ends (0x10000000 + 0x1000). CombineAndCompare edits this text
// by search and replace, so "0x20000000" and "size: 0x8000" must each appear only once, with
// prim's size the first "size: 0x8000".
const std::string CONFIG = "chip: c\npartitions:\n"
                           "  - {name: boot, address: 0x10000000, size: 0x1000, load_addr: 0x20000000}\n"
                           "  - {name: prim, address: 0x10001000, size: 0x8000}\n";

// Names come out in the order files_of yields them; the tests expect that order to be byte order
// of the names.
std::vector<std::string> names_of(const ImagePackage& package)
{
    std::vector<std::string> names;
    for (const auto& f : files_of(package)) names.push_back(f.first);
    return names;
}

}  // namespace

class ImagePackageTest : public PackageTest {
protected:
    // A package ZIP made by Info-ZIP zip from `files` (relative to a fresh directory).
    std::string make_zip(const std::string& zip, const std::map<std::string, Bytes>& files, const std::string& options = "-q")
    {
        // Each archive gets its own source directory, so two archives built in one test never pick
        // up each other's files.
        std::string dir = "src_" + zip;
        std::string list;
        for (const auto& f : files) {
            write(dir + "/" + f.first, f.second);
            list += " " + f.first;
        }
        // zip runs inside the source directory so members get relative names. The options go in
        // unchanged: "-9" deflates, "-0" stores, "-e -P right" encrypts with the password right.
        run("cd " + dir + " && zip " + options + " ../" + zip + list);
        return path(zip);
    }
};

TEST_F(ImagePackageTest, FileMap)
{
    ImagePackage package;
    Bytes out = {1};
    EXPECT_FALSE(package.getFile("x", out));
    // A failed lookup leaves the output buffer as it was.
    EXPECT_EQ(out, Bytes{1});
    package.setFile("x", bytes_of("one"));
    package.setFile("x", bytes_of("two"));
    // The second setFile replaced the first value instead of adding a member.
    ASSERT_TRUE(package.getFile("x", out));
    EXPECT_EQ(out, bytes_of("two"));

    write("d/a.bin", random_bytes(10, 1));
    write("d/e/b.bin", Bytes());
    EXPECT_TRUE(package.addFiles({path("d/a.bin"), path("d/e/b.bin")}));
    // addFiles names a member by the file's base name only, so d/e/b.bin becomes "b.bin".
    EXPECT_EQ(names_of(package), (std::vector<std::string>{"a.bin", "b.bin", "x"}));
    ASSERT_TRUE(package.getFile("b.bin", out));
    // A zero-length file still becomes a member.
    EXPECT_TRUE(out.empty());

    std::string msg = console([&] { EXPECT_FALSE(package.addFile("gone", path("missing"))); });
    EXPECT_EQ(msg, "Can't read file " + path("missing") + ".\n");
    // A failed addFile adds nothing under the requested name.
    EXPECT_FALSE(package.getFile("gone", out));
}

TEST_F(ImagePackageTest, LoadReplacesSameNamesAndKeepsTheRest)
{
    make_zip("p.zip", {{"config.yaml", bytes_of(CONFIG)}, {"boot", random_bytes(100, 1)}}, "-q -9");
    ImagePackage package;
    package.setFile("config.yaml", bytes_of("chip: old\n"));
    package.setFile("keep", bytes_of("kept"));
    ASSERT_TRUE(package.LoadZipFile(path("p.zip"), "", true));
    // Loading replaced config.yaml, added boot, and kept "keep", which the archive does not hold.
    EXPECT_EQ(names_of(package), (std::vector<std::string>{"boot", "config.yaml", "keep"}));
    EXPECT_EQ(package.getChip(), "c");
    // The partitions were parsed again from the loaded config, and boot took the member of the
    // same name as its image.
    ASSERT_TRUE(package.getPartitions()[0].has_image());
    EXPECT_EQ(package.getPartitions()[0].bytes.size(), 100u);
}

TEST_F(ImagePackageTest, FailedLoadsChangeNothing)
{
    make_zip("e.zip", {{"config.yaml", bytes_of(CONFIG)}, {"boot", random_bytes(100, 1)}}, "-q -e -P right");
    Bytes good = read("e.zip");
    // t.zip is e.zip without its last 40 bytes, which cuts into the end-of-central-directory
    // record that every ZIP ends with.
    write("t.zip", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() - 40)));

    struct Case {
        const char* zip;
        const char* password;
        const char* message;  // empty: none
        // An alternative message that also counts as a pass, for failures that can take one of two
        // paths.
        const char* or_message;
    } cases[] = {
        {"missing.zip", "", "", ""},
        {"t.zip", "right", "Can't load ", "Can't load "},
        // Traditional encryption checks a password by one byte of its header: one
        // wrong password in 256 passes that check and fails on the data's CRC.
        {"e.zip", "wrong", "boot: Incorrect passphrase", "boot: ZIP bad CRC"},
        {"e.zip", "", "boot: Passphrase required for this entry", "boot: Passphrase required for this entry"},
    };
    // Each case starts from a package holding one member, so any partial load would show up as
    // extra names or partitions.
    for (const Case& c : cases) {
        ImagePackage package;
        package.setFile("mine", bytes_of("x"));
        std::string out = console([&] { EXPECT_FALSE(package.LoadZipFile(path(c.zip), c.password, true)) << c.zip; });
        EXPECT_EQ(names_of(package), std::vector<std::string>{"mine"}) << c.zip;
        EXPECT_TRUE(package.getPartitions().empty());
        // An empty expected message means the failure must print nothing, as for an archive that
        // does not exist.
        if (*c.message == '\0')
            EXPECT_EQ(out, "") << c.zip;
        else
            EXPECT_TRUE(out.find(c.message) != std::string::npos || out.find(c.or_message) != std::string::npos)
                << c.zip << ": " << out;
    }
    // None of the failed loads changed the archive on disk.
    EXPECT_EQ(read("e.zip"), good);

    ImagePackage package;
    // With the right password the same archive loads, so the failures above came from the password
    // and not from the file.
    ASSERT_TRUE(package.LoadZipFile(path("e.zip"), "right", true));
    EXPECT_EQ(package.getPartitions().size(), 2u);
}

TEST_F(ImagePackageTest, ExamplePackageRoundTrip)
{
    ImagePackage built;
    ASSERT_TRUE(importFiles(built, {example_package_dir()}));
    // The package is saved with password "pw", so every member is encrypted.
    ASSERT_TRUE(built.SaveZipFile(path("image.zip"), "pw"));

    // From outside: every member stored and encrypted, in byte order, with the bytes of the directory.
    std::vector<std::string> expected = names_of(built);
    // zipinfo -1 prints one member name per line, in central-directory order.
    std::string list = run("zipinfo -1 image.zip");
    std::vector<std::string> listed;
    std::istringstream in(list);
    for (std::string line; std::getline(in, line);) listed.push_back(line);
    EXPECT_EQ(listed, expected);
    // unzip works as an independent decoder: each extracted file must equal the member's bytes.
    run("unzip -q -P pw image.zip -d out");
    for (const std::string& name : expected) {
        Bytes original;
        ASSERT_TRUE(built.getFile(name, original));
        EXPECT_EQ(read("out/" + name), original) << name;
    }

    ImagePackage loaded;
    ASSERT_TRUE(loaded.LoadZipFile(path("image.zip"), "pw", true));
    EXPECT_EQ(files_of(loaded), files_of(built));
    ASSERT_EQ(loaded.getPartitions().size(), built.getPartitions().size());
    for (size_t i = 0; i < loaded.getPartitions().size(); ++i) {
        const PartitionInfo& a = loaded.getPartitions()[i];
        const PartitionInfo& b = built.getPartitions()[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.Start, b.Start);
        EXPECT_EQ(a.Size, b.Size);
        EXPECT_EQ(a.FileName, b.FileName);
        EXPECT_EQ(a.has_image(), b.has_image());
    }
    console([&] {
        // compareZip is given no password, so the encrypted archive cannot be read and it returns
        // kPackageNotLoaded.
        EXPECT_EQ(compareZip(loaded, {path("image.zip")}), kPackageNotLoaded)
            << "an encrypted package needs its password";
    });

    // Edit and save again: the new member is there, the old file was replaced whole.
    loaded.setFile("notes.txt", bytes_of("edited"));
    // An empty password saves without encryption, which is why the next load passes "".
    ASSERT_TRUE(loaded.SaveZipFile(path("image.zip"), ""));
    ImagePackage again;
    ASSERT_TRUE(again.LoadZipFile(path("image.zip"), "", true));
    EXPECT_EQ(files_of(again), files_of(loaded));
    // The save over the existing file leaves no temporary or backup file beside it.
    EXPECT_EQ(listing(), (std::vector<std::string>{"image.zip", "out"}));
    std::string printed = console([&] { printInfo(again); });
    EXPECT_NE(printed.find("                boot, 1, 3, 0x10001000, 0x0001f000, 0x10020000, boot\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("                bmtb, 0, 0, 0x10000000, 0x00001000, 0x10001000\n"), std::string::npos);
    EXPECT_NE(printed.find("    prim,    40960 bytes\n"), std::string::npos);
    // The printout opens with a rule of 64 dashes and a line feed, which is the first 65
    // characters.
    EXPECT_EQ(printed.substr(0, 65), std::string(64, '-') + "\n");
}

// A package's members stay in the file they were loaded from; the partitions read their
// images there, and a save over that file neither loses them nor makes them change.
TEST_F(ImagePackageTest, MembersAreReadInPlaceAndOutliveASaveOverTheirFile)
{
    ImagePackage built;
    ASSERT_TRUE(importFiles(built, {example_package_dir()}));
    ASSERT_TRUE(built.SaveZipFile(path("image.zip"), ""));
    const FileMap saved = files_of(built);

    ImagePackage loaded;
    ASSERT_TRUE(loaded.LoadZipFile(path("image.zip"), "", true));
    // A non-null file() means the member is a range of a file on disk rather than bytes held in
    // memory.
    for (const auto& member : loaded.getMembers()) EXPECT_NE(member.second.file(), nullptr) << member.first;
    for (const PartitionInfo& part : loaded.getPartitions()) {
        if (!part.has_image()) continue;
        EXPECT_NE(part.bytes.file(), nullptr) << part.name << ": no copy of its image";
    }

    loaded.setFile("notes.txt", bytes_of("edited"));
    ASSERT_TRUE(loaded.SaveZipFile(path("image.zip"), ""));
    FileMap expected = saved;
    expected["notes.txt"] = bytes_of("edited");
    // After image.zip was replaced, the members of loaded still read the same bytes as before the
    // save.
    EXPECT_EQ(files_of(loaded), expected) << "still read from the replaced file";
    ASSERT_TRUE(loaded.SaveZipFile(path("image.zip"), "")) << "and saved from it again";
    ImagePackage again;
    ASSERT_TRUE(again.LoadZipFile(path("image.zip"), "", true));
    EXPECT_EQ(files_of(again), expected);
    // Only the archive remains; nothing extracted or temporary is left in the directory.
    EXPECT_EQ(listing(), std::vector<std::string>{"image.zip"});
}

// A package of another tool, some members deflated: a step holds in memory only what it
// changes. The others stay ranges of a file (of the package when stored, else of the
// file their extraction went to), however large, and are saved from there.
TEST_F(ImagePackageTest, SigningOnePartitionLeavesTheOtherMembersWhereTheyLie)
{
    // Two zip runs write into one archive: the first deflates three files at level 9, the second
    // adds boot.bin and prim.bin stored.
    run("cd " + example_package_dir() + " && zip -q -9 " + path("p.zip") + " config.yaml factory.json tee.bin && zip -q -0 " +
        path("p.zip") + " boot.bin prim.bin");
    ImagePackage package;
    ASSERT_TRUE(package.LoadZipFile(path("p.zip"), "", true));
    FileMap before = files_of(package);
    // Records the file and offset of every member before signing, to show afterwards that they did
    // not move.
    std::map<std::string, std::pair<const SourceFile*, uint64_t>> lying;
    for (const auto& member : package.getMembers()) {
        ASSERT_NE(member.second.file(), nullptr) << member.first << " is held in memory";
        lying[member.first] = {member.second.file(), member.second.offset()};
    }
    EXPECT_EQ(lying["prim.bin"].first->path(), path("p.zip")) << "a stored member is read in place";
    EXPECT_NE(lying["tee.bin"].first->path(), path("p.zip")) << "a deflated one from its extraction";

    ASSERT_TRUE(SignImagesInZip(package, {"def_otp", "boot", "", ""}));
    for (const auto& member : package.getMembers()) {
        if (member.first == "boot.bin") {
            // The signed image is the only member whose bytes were changed, and it is now held in
            // memory.
            EXPECT_EQ(member.second.file(), nullptr) << "signed, it is held";
            continue;
        }
        // Every other member still points at the same file and offset it had before signing.
        EXPECT_EQ(std::make_pair(member.second.file(), member.second.offset()), lying[member.first]) << member.first;
    }
    ASSERT_TRUE(package.SaveZipFile(path("p.zip"), ""));
    // unzip -tq checks every member's CRC in the saved archive.
    run("unzip -tq p.zip");
    ImagePackage saved;
    ASSERT_TRUE(saved.LoadZipFile(path("p.zip"), "", true));
    FileMap after = files_of(saved);
    EXPECT_NE(after["boot.bin"], before["boot.bin"]);
    // boot.bin changed; once it is put back, every other member must be byte for byte what was
    // loaded.
    after["boot.bin"] = before["boot.bin"];
    EXPECT_EQ(after, before);
}

// An imported file is read when the package is saved: one that changed size since
// fails the save, which leaves no package behind.
TEST_F(ImagePackageTest, AnImportedFileThatShrinksFailsTheSave)
{
    write("src/config.yaml", CONFIG);
    write("src/boot", random_bytes(0x800, 1));
    ImagePackage package;
    ASSERT_TRUE(importFiles(package, {path("src")}));
    // The file shrinks from 0x800 to 0x400 bytes after it was imported and before the save reads
    // it.
    ASSERT_EQ(truncate(path("src/boot").c_str(), 0x400), 0);
    std::string out = console([&] { EXPECT_FALSE(package.SaveZipFile(path("p.zip"), "")); });
    EXPECT_NE(out.find("Can't save " + path("p.zip") + ": boot: " + path("src/boot") + " can't be read"),
              std::string::npos)
        << out;
    // The failed save leaves no p.zip and no partial file behind.
    EXPECT_EQ(listing(), std::vector<std::string>{"src"});
}

TEST_F(ImagePackageTest, ImportRules)
{
    ImagePackage package;
    // A regular file given where a directory is expected is refused.
    write("plain", std::string("x"));
    std::string out = console([&] { EXPECT_FALSE(importFiles(package, {path("plain")})); });
    EXPECT_EQ(out, path("plain") + " is not a directory.\n");

    // Nothing to start from: no package loaded and no config.yaml in the directory.
    write("bare/boot", random_bytes(10, 1));
    out = console([&] { EXPECT_FALSE(importFiles(package, {path("bare")})); });
    // The refused import added none of the directory's files.
    EXPECT_TRUE(files_of(package).empty());
    EXPECT_NE(out.find("There is no config.yaml in " + path("bare") + "."), std::string::npos) << out;

    // Same base name twice: refused, nothing silently dropped.
    write("twice/config.yaml", CONFIG);
    write("twice/a/boot", random_bytes(10, 1));
    write("twice/b/boot", random_bytes(10, 2));
    out = console([&] { EXPECT_FALSE(importFiles(package, {path("twice")})); });
    EXPECT_NE(out.find(path("twice/a/boot") + " and " + path("twice/b/boot") + " have the same name"), std::string::npos)
        << out;

    // A name no member may carry: refused in one line, printed once, with its control
    // character shown escaped.
    write("odd/config.yaml", CONFIG);
    // Byte 0x01 in the file name is a control character.
    write("odd/bad\x01name", random_bytes(10, 3));
    out = console([&] { EXPECT_FALSE(importFiles(package, {path("odd")})); });
    // The message shows that byte as the four characters \x01, and it is the whole output.
    EXPECT_EQ(out, path("odd/bad\\x01name") + " can't be a member of the package: its name is not a safe file name.\n");
}

TEST_F(ImagePackageTest, ImportFollowsLinksButNotCycles)
{
    write("tree/config.yaml", CONFIG);
    write("tree/bin/boot", random_bytes(0x800, 1));
    write("elsewhere/prim", random_bytes(0x100, 2));
    // The symlinked directory is followed, so prim from elsewhere is imported.
    fs::create_directory_symlink(path("elsewhere"), path("tree/linked"));
    // bin/up leads back to tree, so following it without a check would never end.
    fs::create_directory_symlink("..", path("tree/bin/up"));  // a cycle back to tree
    // A named pipe is not a regular file: it is reported and skipped, and the import still
    // succeeds.
    ASSERT_EQ(mkfifo(path("tree/pipe").c_str(), 0600), 0);

    ImagePackage package;
    bool ok = false;
    std::string out = console([&] { ok = importFiles(package, {path("tree")}); });
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(names_of(package), (std::vector<std::string>{"boot", "config.yaml", "prim"}));
    EXPECT_NE(out.find("Skip " + path("tree/pipe") + ": it is not a regular file."), std::string::npos) << out;
    // Index 1 is prim, the second partition in CONFIG.
    ASSERT_TRUE(package.getPartitions()[1].has_image());
    EXPECT_EQ(package.getPartitions()[1].bytes.size(), 0x100u);

    // Into a package that has partitions already: every file again, then one parse.
    write("update/prim", random_bytes(0x200, 3));
    // update has no config.yaml, but the package already has partitions, so the import is accepted
    // and the partitions are parsed again.
    ASSERT_TRUE(importFiles(package, {path("update")}));
    EXPECT_EQ(package.getPartitions()[1].bytes.size(), 0x200u);
}

TEST_F(ImagePackageTest, CombineAndCompare)
{
    make_zip("base.zip", {{"config.yaml", bytes_of(CONFIG)}, {"boot", random_bytes(16, 1)}});
    make_zip("other.zip", {{"extra.bin", random_bytes(8, 2)}});
    make_zip("shared.zip", {{"boot", random_bytes(32, 3)}, {"extra.bin", random_bytes(8, 4)}});

    ImagePackage package;
    ASSERT_TRUE(package.LoadZipFile(path("base.zip"), "", true));
    auto before = files_of(package);
    // With no member name in common, combineZip returns kPackageNothingShared and leaves the
    // package unchanged.
    EXPECT_EQ(combineZip(package, {path("other.zip")}), kPackageNothingShared);
    EXPECT_EQ(files_of(package), before);
    std::string out = console([&] { EXPECT_EQ(combineZip(package, {path("missing.zip")}), kPackageNotLoaded); });
    // boot is shared, so combining succeeds: boot takes shared.zip's bytes and extra.bin is added.
    EXPECT_EQ(combineZip(package, {path("shared.zip")}), 0);
    EXPECT_EQ(names_of(package), (std::vector<std::string>{"boot", "config.yaml", "extra.bin"}));
    Bytes boot;
    package.getFile("boot", boot);
    EXPECT_EQ(boot, random_bytes(32, 3));

    // This returns 0 although base.zip's boot is 16 bytes and the package's is 32, so image
    // contents are not what compareZip reports here.
    EXPECT_EQ(compareZip(package, {path("base.zip")}), 0);
    std::string moved = CONFIG;
    // The 10 characters of boot's load_addr value are replaced.
    moved.replace(moved.find("0x20000000"), 10, "0x20000100");
    make_zip("moved.zip", {{"config.yaml", bytes_of(moved)}});
    out = console([&] { EXPECT_EQ(compareZip(package, {path("moved.zip")}), kPackagePartitionDiffers); });
    EXPECT_EQ(out, "Partition [boot] differs in load_addr: 0x20000000 here, 0x20000100 in " + path("moved.zip") +
                       ".\n");
    std::string grown = CONFIG;
    // The first "size: 0x8000" belongs to prim, because boot's size is 0x1000.
    grown.replace(grown.find("size: 0x8000"), 12, "size: 0x9000");
    make_zip("grown.zip", {{"config.yaml", bytes_of(grown)}});
    out = console([&] { EXPECT_EQ(compareZip(package, {path("grown.zip")}), kPackagePartitionDiffers); });
    EXPECT_EQ(out, "Partition [prim] differs in size: 0x00008000 here, 0x00009000 in " + path("grown.zip") + ".\n");
    // prim matches, new exists only there and boot only here, so no partition present in both
    // packages differs.
    std::string fewer = "chip: c\npartitions:\n  - {name: prim, address: 0x10001000, size: 0x8000}\n  - {name: new, address: 0, size: 1}\n";
    make_zip("fewer.zip", {{"config.yaml", bytes_of(fewer)}});
    EXPECT_EQ(compareZip(package, {path("fewer.zip")}), 0) << "partitions only one package has are not compared";
    // A package that does not load or parse is named.
    out = console([&] { EXPECT_EQ(compareZip(package, {path("other.zip")}), kPackageNotLoaded); });
    EXPECT_NE(out.find("There is no config.yaml in the package."), std::string::npos) << out;
    out = console([&] { EXPECT_EQ(compareZip(package, {path("missing.zip")}), kPackageNotLoaded); });
    EXPECT_NE(out.find("Can't load " + path("missing.zip")), std::string::npos) << out;
}
