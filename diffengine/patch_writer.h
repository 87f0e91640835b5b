// The generate side's patch writer: it has the entries planned, checks the header
// against the engine's limits and assembles header, piece table and payloads.
#pragma once

#include <cstdint>

#include "diffengine/diff_common.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_plan.h"

// Plans and encodes every entry, then writes the patch into the image record's
// output buffer. kDiffOk, kDiffFail, or a code of 10 or more passed up from the limits.
int diff_packet_build(diff_images_t* img, diff_settings_t* set, lcs_t* lcs);
// Header length for the queue: header, extra header, entries and sub-images.
int diff_get_head_len(const que_t& que, uint64_t* dhlen, uint64_t extra_len, uint64_t hdr_len);
// Generator's check of a header it built: kDiffOk, kDiffFail (magic, version) or
// kDiffErrHeader (limits).
int diff_packet_check(const diff_hdr_t& h);
