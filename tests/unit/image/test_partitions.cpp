/*
 * Checks how ImagePackage reads the partition list of config.yaml: duplicate names, overlapping
 * address ranges on one storage, exact lookup by name, and comparing two partition tables. parse
 * stores a config made of the fixed HEAD and the given partition lines, runs parseConfig(true),
 * and returns its result along with everything it printed; count tallies printed messages. Each
 * case builds a fresh package, so no parse sees partitions from an earlier one.
 */
#include "image/image_package.h"
#include "image/partition_table.h"
#include "package_fixture.h"

namespace {

// Every test config starts with this chip and two storages; a partition's index picks the storage,
// and index 1 is sd, as LookupIsExact checks.
const std::string HEAD = "chip: c\nstorages:\n  - {name: spinor, sector: 4096}\n  - {name: sd, block: 512}\npartitions:\n";

struct Parsed {
    bool ok;
    std::string out;
};

Parsed parse(ImagePackage& package, const std::string& partitions)
{
    package.setFile("config.yaml", bytes_of(HEAD + partitions));
    // Starts as failure with no output, and is filled only after the parse.
    Parsed result{false, ""};
    ::testing::internal::CaptureStdout();
    result.ok = package.parseConfig(true);
    result.out = ::testing::internal::GetCapturedStdout();
    return result;
}

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Searches again from one past each hit, so overlapping occurrences count: 'aa' occurs twice
    // in 'aaa'.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(Partitions, DuplicatesAndOverlaps)
{
    const std::string dup = "There is duplicate name[";
    const std::string conflict = "address are conflict.";
    // Ranges are half-open: a at 0 with size 0x1000 ends where b at 0x1000 begins, so there is no
    // conflict, while size 0x1001 overlaps by one byte. Three 0x3000-long ranges at 0, 0x1000 and
    // 0x2000 overlap pairwise, giving 3 conflicts. A different index or a zero size gives none.
    struct Case {
        const char* partitions;
        size_t duplicates;
        size_t conflicts;
    } cases[] = {
        // duplicates are reported once and end the check before any overlap
        {"  - {name: a, index: 0, address: 0, size: 0x100}\n  - {name: a, index: 0, address: 0, size: 0x100}\n", 1, 0},
        {"  - {name: a, index: 0, address: 0, size: 0x1000}\n  - {name: b, index: 0, address: 0x1000, size: 0x1000}\n", 0, 0},
        {"  - {name: a, index: 0, address: 0, size: 0x1001}\n  - {name: b, index: 0, address: 0x1000, size: 0x1000}\n", 0, 1},
        {"  - {name: a, index: 0, address: 0, size: 0x3000}\n  - {name: b, index: 0, address: 0x1000, size: 0x3000}\n"
         "  - {name: c, index: 0, address: 0x2000, size: 0x3000}\n", 0, 3},
        {"  - {name: a, index: 0, address: 0, size: 0x1000}\n  - {name: b, index: 1, address: 0, size: 0x1000}\n", 0, 0},
        {"  - {name: a, index: 0, address: 0x800, size: 0}\n  - {name: b, index: 0, address: 0, size: 0x1000}\n", 0, 0},
        // a ends at 4 GiB; its end must not wrap to 0
        {"  - {name: a, index: 0, address: 0xFFFFFF00, size: 0x100}\n  - {name: b, index: 0, address: 0xFFFFFF80, size: 0x10}\n",
         0, 1},
    };
    // In the last case 0xFFFFFF00 + 0x100 is 2^32, which 32-bit arithmetic would wrap to 0; b at
    // 0xFFFFFF80 lies inside a, so exactly one conflict must be found.
    for (const Case& c : cases) {
        ImagePackage package;
        Parsed p = parse(package, c.partitions);
        // Parsing succeeds only when neither a duplicate nor an overlap is reported.
        EXPECT_EQ(p.ok, c.duplicates == 0 && c.conflicts == 0) << c.partitions;
        EXPECT_EQ(count(p.out, dup), c.duplicates) << c.partitions << p.out;
        EXPECT_EQ(count(p.out, conflict), c.conflicts) << c.partitions << p.out;
    }
    ImagePackage package;
    // The conflict message names both partitions, a before b.
    Parsed p = parse(package, "  - {name: a, index: 0, address: 0, size: 0x1001}\n  - {name: b, index: 0, address: 0x1000, size: 1}\n");
    EXPECT_NE(p.out.find("Partition [a] and [b] address are conflict."), std::string::npos) << p.out;
}

TEST(Partitions, LookupIsExact)
{
    ImagePackage package;
    // verify: y is read as true.
    ASSERT_TRUE(parse(package, "  - {name: boot, index: 0, address: 0x100, size: 0x10, load_addr: 0x200, verify: y}\n"
                               "  - {name: data, index: 1, address: 0, size: 0x20}\n")
                    .ok);
    PartitionInfo info;
    info.name = "untouched";
    EXPECT_FALSE(package.getPartition("Boot", info));
    EXPECT_FALSE(package.getPartition("boo", info));
    // Failed lookups leave info as it was; matching is case-sensitive and on the whole name, not a
    // prefix.
    EXPECT_EQ(info.name, "untouched");
    ASSERT_TRUE(package.getPartition("boot", info));
    EXPECT_EQ(info.Start, 0x100u);
    EXPECT_EQ(info.Size, 0x10u);
    EXPECT_EQ(info.load_addr, 0x200u);
    EXPECT_TRUE(info.verify);
    ASSERT_TRUE(package.getPartition("data", info));
    // index 1 selects the second storage, sd.
    EXPECT_EQ(info.storage.index, 1u);
    EXPECT_EQ(info.storage.type, STORAGE_SD);
}

TEST(Partitions, CompareTables)
{
    ImagePackage old_package;
    ASSERT_TRUE(parse(old_package, "  - {name: a, index: 0, address: 0, size: 0x10}\n  - {name: b, index: 0, address: 0x10, size: 0x10}\n").ok);
    std::vector<PartitionInfo> mine = old_package.getPartitions();

    // Order does not matter: partitions are matched by name.
    std::vector<PartitionInfo> reordered = {mine[1], mine[0]};
    EXPECT_EQ(comparePartitionTable(mine, reordered), 0);

    std::vector<PartitionInfo> changed = mine;
    changed[1].load_addr = 0x999;  // only name, start and size count
    EXPECT_EQ(comparePartitionTable(mine, changed), 0);

    struct Case {
        std::vector<PartitionInfo> other;
        const char* message;
    };
    std::vector<Case> cases;
    // A different count, a name missing from the first table, a moved start and a grown size each
    // fail with their own message.
    cases.push_back({{mine[0]}, "The partition number is not same. old[2],new[1]"});
    std::vector<PartitionInfo> renamed = mine;
    renamed[1].name = "c";
    cases.push_back({renamed, "Can't find [c] partition in first images zip file."});
    std::vector<PartitionInfo> moved = mine;
    moved[1].Start = 0x20;
    cases.push_back({moved, "The partiton [b]'s start or size is different between first and second images zip file."});
    std::vector<PartitionInfo> grown = mine;
    grown[0].Size = 0x11;
    cases.push_back({grown, "The partiton [a]'s start or size is different between first and second images zip file."});
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        // Every mismatch returns kPartitionTableDiffers; the printed message tells which kind.
        EXPECT_EQ(comparePartitionTable(mine, c.other), kPartitionTableDiffers) << c.message;
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}
