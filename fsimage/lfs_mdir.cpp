/*
 * Reads one metadata pair from the device and rebuilds its entries, tail and global-state delta by
 * replaying tags. lfs_mdir_fetch reads both blocks and tries the newer revision first, falling
 * back to the other. lfs_mdir_parse_block walks the tags of each commit. It holds every tag back
 * until the commit's CRC matches, then applies them in order through apply_tag, which hands
 * splices, entry fields, user attributes and tails to the helpers above it.
 */
#include "fsimage/lfs_mdir.h"

#include <algorithm>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"

namespace {

// Ids are 10 bits and 0x3FF names no entry, so a pair never lists more entries.
constexpr size_t kMaxEntries = LFS_ID_NONE;

// Grows the list so that a tag for an id past the end creates blank entries. For example, with 2
// entries, a tag for id 4 makes 5 entries, and ids 2 and 3 stay empty. Ids from kMaxEntries up
// give nullptr and are ignored.
lfs_mdir_entry_t* entry_at(lfs_mdir_t& m, uint32_t id)
{
    if (id >= kMaxEntries) return nullptr;
    if (m.entries.size() <= id) m.entries.resize(id + 1);
    return &m.entries[id];
}

// A create inserts a blank entry at id and moves later ids up by one. A delete removes the entry
// at id and moves later ids down by one, so tags that follow in the same commit see the shifted
// numbering.
void apply_splice(lfs_mdir_t& m, uint32_t type, uint32_t id)
{
    if (id >= kMaxEntries) return;
    if (type == LFS_TYPE_CREATE) {
        if (m.entries.size() < id) m.entries.resize(id);
        if (m.entries.size() < kMaxEntries) m.entries.insert(m.entries.begin() + id, lfs_mdir_entry_t());
    } else if (type == LFS_TYPE_DELETE && id < m.entries.size()) {
        m.entries.erase(m.entries.begin() + id);
    }
}

// Attributes are keyed by type. A later value replaces an earlier one in place, which keeps the
// order in which types were first set, and a deletion removes the type.
void apply_attr(lfs_mdir_entry_t& e, uint8_t type, ByteCursor data, bool deleted)
{
    auto it = std::find_if(e.attrs.begin(), e.attrs.end(), [&](const auto& a) { return a.first == type; });
    if (deleted) {
        if (it != e.attrs.end()) e.attrs.erase(it);
        return;
    }
    const size_t len = data.remaining();
    const uint8_t* bytes = data.take(len);
    std::vector<uint8_t> value(bytes, bytes + len);
    if (it != e.attrs.end()) {
        it->second = std::move(value);
    } else {
        e.attrs.emplace_back(type, std::move(value));
    }
}

// One tag of a valid commit with a cursor over its data (empty when deleted).
void apply_tag(lfs_mdir_t& m, uint32_t tag, ByteCursor data)
{
    const uint32_t type = lfs_tag_type(tag);
    const uint32_t id = lfs_tag_id(tag);
    // A deleted tag still reaches the switch, with empty data, so it clears the field it names.
    const bool deleted = lfs_tag_len(tag) == LFS_LEN_DELETED;
    const size_t len = data.remaining();
    const uint8_t* bytes = data.take(len);
    switch (lfs_tag_kind(tag)) {
    case LFS_KIND_SPLICE:
        apply_splice(m, type, id);
        return;
    case LFS_KIND_NAME:
    case LFS_KIND_STRUCT:
    case LFS_KIND_USERATTR: {
        lfs_mdir_entry_t* e = entry_at(m, id);
        if (e == nullptr) return;
        if (lfs_tag_kind(tag) == LFS_KIND_USERATTR) {
            apply_attr(*e, static_cast<uint8_t>(lfs_tag_chunk(tag)), ByteCursor(bytes, len), deleted);
        } else if (lfs_tag_kind(tag) == LFS_KIND_NAME) {
            e->name_type = deleted ? 0 : type;
            e->name.assign(reinterpret_cast<const char*>(bytes), len);
        } else {
            e->struct_type = deleted ? 0 : type;
            e->struct_data.assign(bytes, bytes + len);
        }
        return;
    }
    case LFS_KIND_TAIL: {
        ByteCursor pair(bytes, len);
        // The tail is set only when both little-endian words could be read. A deleted tail clears
        // has_tail whatever its data holds.
        const uint32_t first = pair.u32le();
        const uint32_t second = pair.u32le();
        if (deleted) {
            m.has_tail = false;
        } else if (pair.ok()) {
            m.has_tail = true;
            m.split = type == LFS_TYPE_HARDTAIL;
            m.tail[0] = first;
            m.tail[1] = second;
        }
        return;
    }
    default:
        // A later move-state tag overwrites the gstate delta of an earlier one.
        if (type == LFS_TYPE_MOVESTATE) ByteCursor(bytes, len).copy(m.gstate, sizeof(m.gstate));
        return;  // FCRC and unknown tags change nothing
    }
}

}  // namespace

bool lfs_mdir_parse_block(const std::vector<uint8_t>& block, lfs_mdir_t& out)
{
    // Each tag of the open commit, with the block offset of its data, is kept until the commit's
    // CRC tag proves the commit whole.
    struct Pending {
        uint32_t tag;
        size_t data;
    };
    ByteCursor cur(block);
    out.rev = cur.u32le();
    if (!cur.ok()) return false;
    // Only the first commit's CRC covers the revision word, because crc is reset to the seed after
    // every commit.
    uint32_t crc = lfs_crc(0xFFFFFFFF, block.data(), 4);
    uint32_t prev = 0xFFFFFFFF;
    std::vector<Pending> pending;
    bool valid = false;
    while (cur.has(4)) {
        const uint8_t* raw = cur.take(4);
        // Tags are stored big-endian, each XORed with the tag before it. The first tag is XORed
        // with all ones.
        const uint32_t tag = get_be32(raw) ^ prev;
        if (tag & 0x80000000u) break;  // nothing was written here
        // The dsize of a tag counts its own 4 bytes.
        const uint32_t data_len = lfs_tag_dsize(tag) - 4;
        if (!cur.has(data_len)) break;  // runs off the block
        crc = lfs_crc(crc, raw, 4);
        if (lfs_tag_is_crc(tag)) {
            // A bad or short CRC ends the walk. Its pending tags are dropped, while earlier
            // commits stay applied.
            if (data_len < 4 || cur.u32le() != crc) break;  // torn or damaged commit
            for (const Pending& p : pending) {
                ByteCursor data(block);
                data.seek(p.data);
                apply_tag(out, p.tag, data.sub(lfs_tag_dsize(p.tag) - 4));
            }
            pending.clear();
            valid = true;
            // The low chunk bit of the CRC tag sets bit 31 of the next XOR base, so the first tag
            // of the next commit decodes with its top bit clear only if it was written for this
            // commit.
            prev = tag ^ ((lfs_tag_chunk(tag) & 1u) << 31);
            cur.skip(data_len - 4);
            crc = 0xFFFFFFFF;
        } else {
            pending.push_back({tag, cur.pos()});
            crc = lfs_crc(crc, cur.take(data_len), data_len);
            prev = tag;
        }
    }
    return valid;
}

int lfs_mdir_fetch(const LfsDevice& dev, uint32_t a, uint32_t b, lfs_mdir_t& out)
{
    if (!dev.valid_block(a) || !dev.valid_block(b)) return LFS_ERR_CORRUPT;
    std::vector<uint8_t> blocks[2];
    for (int i = 0; i < 2; ++i) {
        int rc = dev.read_block(i == 0 ? a : b, blocks[i]);
        if (rc < 0) return rc;
    }
    // The newer revision is tried first. If its block holds no valid commit, the older block is
    // used instead.
    const bool second_first = lfs_rev_newer(ByteCursor(blocks[1]).u32le(), ByteCursor(blocks[0]).u32le());
    for (int i = 0; i < 2; ++i) {
        const int which = second_first ? 1 - i : i;
        // A fresh mdir for each attempt leaves out untouched unless a block parses.
        lfs_mdir_t m;
        if (!lfs_mdir_parse_block(blocks[which], m)) continue;
        m.pair[0] = a;
        m.pair[1] = b;
        m.current = which == 0 ? a : b;
        out = std::move(m);
        return LFS_ERR_OK;
    }
    return LFS_ERR_CORRUPT;
}
