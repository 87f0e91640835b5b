// The package's partition records: their images, lookup by name, and the checks and
// comparisons over them.
#include <algorithm>

#include "app/console.h"
#include "image/image_package.h"
#include "image/partition_table.h"

// Views the member's bytes in place, keeping the status code on failure but adding the partition's
// name to the reason.
Status PartitionInfo::image(const uint8_t** out) const
{
    Status st = bytes.view(out);
    if (!st) return refusal(st.code, "Can't read the image of [%s]: %s", name.c_str(), st.reason.c_str());
    return st;
}

// Scans the records of the last parse and copies the first one with that name into out; out is
// left untouched when no record has the name.
bool ImagePackage::getPartition(const std::string& name, PartitionInfo& out) const
{
    for (const PartitionInfo& part : m_model.partitions) {
        if (part.name == name) {
            out = part;
            return true;
        }
    }
    return false;
}

// Only the first record with the name is considered: an image it already holds is kept, and a name
// that matches no record changes nothing.
void ImagePackage::setImageIfNone(const std::string& partition, const MemberBytes& bytes)
{
    for (PartitionInfo& part : m_model.partitions) {
        if (part.name != partition) continue;
        if (!part.has_image()) part.bytes = bytes;
        return;
    }
}

// Every pair is compared, so the work grows with the square of the count. Any duplicate name ends
// the check at once, before the overlap pass runs.
int checkPartitions(const std::vector<PartitionInfo>& parts)
{
    for (size_t i = 0; i < parts.size(); ++i) {
        for (size_t j = i + 1; j < parts.size(); ++j) {
            if (parts[i].name == parts[j].name) {
                MSG_ERROR("There is duplicate name[%s] found in partition.", parts[i].name.c_str());
                return kPartitionDuplicateName;
            }
        }
    }
    bool conflict = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartitionInfo& a = parts[i];
        for (size_t j = i + 1; j < parts.size(); ++j) {
            const PartitionInfo& b = parts[j];
            // 64-bit ends: a partition reaching the top of the 32-bit space does not wrap.
            uint64_t lo = std::max(a.Start, b.Start);
            uint64_t hi = std::min(uint64_t{a.Start} + a.Size, uint64_t{b.Start} + b.Size);
            if (lo < hi && a.storage.index == b.storage.index) {
                MSG_ERROR("Partition [%s] and [%s] address are conflict.", a.name.c_str(), b.name.c_str());
                conflict = true;
            }
        }
    }
    return conflict ? kPartitionOverlap : 0;
}

// The counts are compared first. Then each new name is looked up among the old records, and only
// Start and Size must match: storage and the other fields are not compared.
int comparePartitionTable(const std::vector<PartitionInfo>& old_parts, const std::vector<PartitionInfo>& new_parts)
{
    if (new_parts.size() != old_parts.size()) {
        MSG_ERROR("The partition number is not same. old[%ld],new[%ld]", static_cast<long>(old_parts.size()),
                  static_cast<long>(new_parts.size()));
        return kPartitionTableDiffers;
    }
    for (const PartitionInfo& theirs : new_parts) {
        auto mine = std::find_if(old_parts.begin(), old_parts.end(),
                                 [&](const PartitionInfo& p) { return p.name == theirs.name; });
        if (mine == old_parts.end()) {
            MSG_ERROR("Can't find [%s] partition in first images zip file.", theirs.name.c_str());
            return kPartitionTableDiffers;
        }
        if (mine->Size != theirs.Size || mine->Start != theirs.Start) {
            MSG_ERROR("The partiton [%s]'s start or size is different between first and second images zip file.",
                      theirs.name.c_str());
            return kPartitionTableDiffers;
        }
    }
    return 0;
}
