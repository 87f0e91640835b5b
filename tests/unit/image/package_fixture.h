// Test frame of the image package tests: a scratch directory per case and the signing
// state reset before it; the repository's example package.
#pragma once

#include <filesystem>
#include <string>

#include "image/image_package.h"
#include "image/package_manifests.h"
#include "security/security_state.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"
#include "unit/support/source_tree.h"
#include "unit/zip/member_view.h"

// The repository's examples/package directory.
inline std::string example_package_dir()
{
    return source_path("examples/package");
}

// Every member of the package with its bytes, read as getFile reads them.
inline FileMap files_of(const ImagePackage& package)
{
    FileMap files;
    for (const auto& member : package.getMembers()) {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(package.getFile(member.first, bytes)) << member.first;
        files[member.first] = bytes;
    }
    return files;
}

// The pkey partition GeneratePKeyFile makes of the package's keys: every key but the
// built-in def_otp, in list order. A package without a pkey partition is given a
// config.yaml holding only that partition first.
inline Bytes pkey_partition_of(ImagePackage& package)
{
    PartitionInfo part;
    if (!package.getPartition("pkey", part)) {
        package.setFile("config.yaml",
                        bytes_of("chip: c\npartitions:\n  - {name: pkey, address: 0x10000000, size: 0x1000}\n"));
        EXPECT_TRUE(package.parseConfig(true));
    }
    EXPECT_TRUE(GeneratePKeyFile(package));
    Bytes list;
    EXPECT_TRUE(package.getFile("pkey", list));
    return list;
}

// The pkey partition of no keys: its magic and its own size.
inline const Bytes EMPTY_PKEY_LIST = {0x4F, 0xC0, 0xE2, 0xEC, 8, 0, 0, 0};

class PackageTest : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        reset_security_state();
    }
};
