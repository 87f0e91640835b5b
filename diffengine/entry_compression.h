// Entries' payloads compressed beside the work on the entries after them, and taken
// into the queue in entry order: the queue ends up as compressing each entry in turn
// would leave it, and a payload that does not fit the room left when its turn comes
// fails as it would have then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "diffengine/lzo_codec.h"
#include "diffengine/parallel.h"
#include "diffengine/piece_plan.h"

// One entry's payload, from its build to its place in the queue.
struct entry_slot_t {
    std::unique_ptr<uint8_t[]> payload;  // left unset beyond what is written
    uint64_t capacity = 0;
    uint64_t payload_len = 0;
    uint8_t type = 0;
    uint8_t kept = 0;                    // pieces of the entry
    lzo_memory_t* lzo = nullptr;         // while its compression is under way
    uint64_t clen = 0;
    int rc = kDiffOk;
    async_task compression;

    // Room for a payload of up to `bytes`; false without memory.
    bool reserve(uint64_t bytes);
};

class entry_compressions {
public:
    // At most `in_flight` compressions under way at once (at least 1), more than one
    // only while payloads hardly shrink.
    entry_compressions(que_t* que, size_t in_flight);

    // A slot for the next entry's payload; when every slot is busy the oldest
    // compression is taken into the queue first. kDiffOk, or that one's failure.
    int next_slot(entry_slot_t** slot);
    // Starts compressing the slot's payload beside the caller (on the caller's thread
    // when work over text_bytes is not worth a helper); when every compressor is busy
    // the oldest compression is taken into the queue first. kDiffOk, or that one's
    // failure.
    int start(entry_slot_t* slot, int64_t text_bytes);
    bool pending() const { return !pending_.empty(); }
    // The most the compressions under way can add to the queue's payload bytes without
    // failing.
    uint64_t pending_bound() const;
    // What the compressions under way will likely add, going by how much the last
    // payload taken in shrank.
    uint64_t pending_guess() const;
    // Takes every compression under way into the queue, in order. kDiffOk, or
    // kDiffErrNoFit / kDiffFail after the message of the first that failed.
    int drain();

private:
    int take_oldest();

    que_t* que_;
    std::vector<std::unique_ptr<entry_slot_t>> slots_;
    std::deque<entry_slot_t*> pending_;
    // The compressor's memory, one for each compression that may be under way.
    std::vector<std::unique_ptr<lzo_memory_t>> memories_;
    std::vector<lzo_memory_t*> free_memories_;
    // The last payloads taken in that shrank by less than two thirds, in a row.
    size_t hard_in_a_row_ = 0;
    // The last payload taken in: its length and its compressed length.
    uint64_t last_payload_ = 2, last_compressed_ = 1;
};
