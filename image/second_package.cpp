/*
 * Merges a second package into the loaded one, or compares the partitions they share. Each entry
 * point loads the second package with an empty password into a local ImagePackage that lasts only
 * for the call. combineZip first needs at least one member name in common. It then checks every
 * member of the other package before copying any, so a failed check leaves the loaded package
 * unchanged. compareZip also parses the other package's config and stops at the first differing
 * field of the first shared partition that differs.
 */
#include "image/second_package.h"

#include "app/console.h"
#include "app/terminal_text.h"

int combineZip(ImagePackage& package, const second_package_request_t& request)
{
    const std::string& path = request.path;
    ImagePackage other;
    if (!other.Load(path, "")) return kPackageNotLoaded;
    const MemberMap& members = package.getMembers();
    bool shared = false;
    // Only names are compared, so a member counts as shared even when its bytes differ; once one
    // is found, || skips the remaining count lookups.
    for (const auto& member : other.getMembers()) shared = shared || members.count(member.first) != 0;
    if (!shared) return kPackageNothingShared;
    // The members are copied into the package as they are: each is read through first,
    // so that none carries damage into it.
    for (const auto& member : other.getMembers()) {
        Status sound = member.second.check();
        if (!sound) {
            MSG_ERROR("Can't load %s: %s: %s", path.c_str(), shown_text(member.first).c_str(), sound.reason.c_str());
            return kPackageNotLoaded;
        }
    }
    // Reached only after every member passed check, so a damaged member never leaves the loaded
    // package half merged.
    for (const auto& member : other.getMembers()) package.setFile(member.first, member.second);
    return 0;
}

int compareZip(const ImagePackage& package, const second_package_request_t& request)
{
    const std::string& path = request.path;
    // Load rather than LoadZipFile: a missing package is then named like a damaged one.
    ImagePackage other;
    if (!other.Load(path, "") || !other.parseConfig(true)) return kPackageNotLoaded;
    // A partition found only in the other package is skipped through getPartition's false. A
    // partition found only in this one is never visited.
    for (const PartitionInfo& theirs : other.getPartitions()) {
        PartitionInfo mine;
        if (!package.getPartition(theirs.name, mine)) continue;
        // The fields are compared in table order. For example, Start 0x1000 here and 0x2000 there
        // reports address and returns before load_addr is looked at.
        const struct {
            const char* field;
            uint32_t here, there;
        } fields[] = {{"address", mine.Start, theirs.Start},
                      {"load_addr", mine.load_addr, theirs.load_addr},
                      {"size", mine.Size, theirs.Size}};
        for (const auto& f : fields) {
            if (f.here == f.there) continue;
            MSG_ERROR("Partition [%s] differs in %s: 0x%08x here, 0x%08x in %s.", theirs.name.c_str(), f.field,
                      f.here, f.there, path.c_str());
            return kPackagePartitionDiffers;
        }
    }
    return 0;
}
