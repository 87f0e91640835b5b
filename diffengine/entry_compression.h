// Entries' payloads compressed beside the work on the entries after them, and taken
// into the queue in entry order: the queue ends up as compressing each entry in turn
// would leave it, and a payload that does not fit the room left when its turn comes
// fails as it would have then.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "diffengine/lzo_codec.h"
#include "diffengine/parallel.h"
#include "diffengine/piece_plan.h"

class payload_compressor;

// One entry's payload, from its build to its place in the queue.
struct entry_slot_t {
    std::unique_ptr<uint8_t[]> payload;  // left unset beyond what is written
    uint64_t capacity = 0;
    uint64_t payload_len = 0;
    uint8_t type = 0;
    uint8_t kept = 0;                    // pieces of the entry
    payload_compressor* compressor = nullptr;   // while its compression is under way
    bool compressed = false;             // guarded by the compressor's lock
    lzo_scratch_t packed;                // the compressed bytes, until they are placed
    uint64_t clen = 0;
    int rc = kDiffOk;

    // Room for a payload of up to `bytes`; false without memory.
    bool reserve(uint64_t bytes);
};

// One compressor's work area and the payloads waiting for it, compressed in turn on
// one helper: the entries after them need not wait for a payload to be compressed
// before the next can be handed over.
class payload_compressor {
public:
    // Queues the slot's payload; a helper takes the queue when it was idle (the
    // caller's thread when work over text_bytes is not worth one).
    void add(entry_slot_t* slot, int64_t text_bytes);
    // Returns once the slot's payload is compressed.
    void wait(entry_slot_t* slot);
    size_t queued() const;
    bool compressed(const entry_slot_t* slot) const;

private:
    void run();

    lzo_memory_t memory_;
    mutable std::mutex lock_;
    std::condition_variable compressed_;
    std::deque<entry_slot_t*> queue_;   // not yet compressed, in entry order
    bool running_ = false;
    async_task task_;
};

class entry_compressions {
public:
    // Up to `depth` payloads waiting at once (at least 1); more than one compressor
    // only while payloads hardly shrink, `compressors` at most.
    entry_compressions(que_t* que, size_t depth, size_t compressors);

    // A slot for the next entry's payload; when every slot is busy the oldest
    // compression is taken into the queue first. kDiffOk, or that one's failure.
    int next_slot(entry_slot_t** slot);
    // Hands the slot's payload to a compressor (the caller compresses it when work
    // over text_bytes is not worth a helper); when `depth` payloads are waiting the
    // oldest is taken into the queue first. kDiffOk, or that one's failure.
    int start(entry_slot_t* slot, int64_t text_bytes);
    bool pending() const { return !pending_.empty(); }
    size_t waiting() const { return pending_.size(); }
    // Whether the oldest compression under way is done.
    bool oldest_done() const;
    // The most the compressions under way, but the `newest` last started, can add to
    // the queue's payload bytes without failing.
    uint64_t pending_bound(size_t newest = 0) const;
    // What the compressions under way will likely add, going by how much the last
    // payload taken in shrank.
    uint64_t pending_guess() const;
    // Takes the oldest compression under way into the queue. kDiffOk, or
    // kDiffErrNoFit / kDiffFail after its message when it failed.
    int take_oldest();
    // Takes every compression under way into the queue, in order.
    int drain();
    // Drops the compression last started, once it is done.
    void discard_newest();

private:
    que_t* que_;
    size_t depth_;
    std::vector<std::unique_ptr<entry_slot_t>> slots_;
    std::deque<entry_slot_t*> pending_;
    // Each has its own work area, which takes memory only once it is used.
    std::vector<std::unique_ptr<payload_compressor>> compressors_;
    // The last payloads taken in that shrank by less than two thirds, in a row.
    size_t hard_in_a_row_ = 0;
    // The last payload taken in: its length and its compressed length.
    uint64_t last_payload_ = 2, last_compressed_ = 1;
};
