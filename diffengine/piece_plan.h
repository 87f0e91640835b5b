// The entries that rebuild the new image in place: the pieces taken in the table's
// rebuild order (piece_table.h), grouped within the RAM budget, each entry computed
// against the working copy as the device will hold it at that moment, compressed
// and queued for the patch writer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "diffengine/diff_common.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_table.h"
#include "diffengine/suffix_match.h"

// The entries planned so far, with their compressed payloads back to back in entry
// order; the patch writer turns them into a patch. Capacities are the number of
// pieces of the new image.
struct que_t {
    std::vector<pair_t> pairs;
    std::vector<pair_pimg_t> pimgs;     // sub-image records of all entries, in order
    uint64_t capacity = 0;              // entries and sub-images alike
    std::unique_ptr<uint8_t[]> buf;     // payloads, buf_size bytes, left unset until written
    uint64_t buf_size = 0;
    uint64_t buf_len1 = 0;              // payload bytes stored so far
    uint64_t buf_len2() const { return buf_size; }
};

// Builds the piece reference table (match collection and ordering unless in
// compression-only mode); null on failure.
lcs_t* diff_lcs_build(diff_images_t* img, diff_settings_t* set);

// Plans, encodes and compresses every entry into the queue. kDiffOk, kDiffFail or
// kDiffErrNoFit.
int diff_build_entries(diff_images_t* img, diff_settings_t* set, lcs_t* lcs, que_t* que);
