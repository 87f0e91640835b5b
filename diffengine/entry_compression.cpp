#include "diffengine/entry_compression.h"

#include <algorithm>
#include <new>

#include "diffengine/diff_log.h"

bool entry_slot_t::reserve(uint64_t bytes)
{
    if (capacity >= bytes) return true;
    payload.reset(new (std::nothrow) uint8_t[bytes]);
    capacity = payload ? bytes : 0;
    return payload != nullptr;
}

entry_compressions::entry_compressions(que_t* que, size_t in_flight) : que_(que)
{
    // One slot more than may be under way: the entry being built. Slots and the
    // compressor's memories take memory only once they are used.
    in_flight = std::max<size_t>(in_flight, 1);
    for (size_t k = 0; k <= in_flight; ++k) slots_.push_back(std::make_unique<entry_slot_t>());
    for (size_t k = 0; k < in_flight; ++k) {
        memories_.push_back(std::make_unique<lzo_memory_t>());
        free_memories_.push_back(memories_.back().get());
    }
}

int entry_compressions::next_slot(entry_slot_t** slot)
{
    for (;;) {
        for (const auto& s : slots_) {
            if (std::find(pending_.begin(), pending_.end(), s.get()) == pending_.end()) {
                *slot = s.get();
                return kDiffOk;
            }
        }
        const int rc = take_oldest();
        if (rc != kDiffOk) return rc;
    }
}

int entry_compressions::start(entry_slot_t* slot, int64_t text_bytes)
{
    // Payloads that hardly shrink take the compressor longest: while they come one
    // after the other, more than one is compressed at a time.
    const size_t allowed = hard_in_a_row_ >= 2 ? memories_.size() : 1;
    while (free_memories_.empty() || pending_.size() >= allowed) {
        const int rc = take_oldest();
        if (rc != kDiffOk) return rc;
    }
    pending_.push_back(slot);
    slot->lzo = free_memories_.back();
    free_memories_.pop_back();
    slot->compression.start([slot] { slot->rc = compress_to_scratch(slot->payload.get(), slot->payload_len, slot->lzo, &slot->clen); },
                            text_bytes);
    return kDiffOk;
}

uint64_t entry_compressions::pending_bound() const
{
    uint64_t bound = 0;
    for (const entry_slot_t* s : pending_) bound += s->payload_len + s->payload_len / 16 + 67;
    return std::min(bound, que_->buf_len2());
}

uint64_t entry_compressions::pending_guess() const
{
    uint64_t guess = 0;
    for (const entry_slot_t* s : pending_) guess += s->payload_len * last_compressed_ / last_payload_;
    return guess;
}

int entry_compressions::drain()
{
    while (!pending_.empty()) {
        const int rc = take_oldest();
        if (rc != kDiffOk) return rc;
    }
    return kDiffOk;
}

int entry_compressions::take_oldest()
{
    entry_slot_t* s = pending_.front();
    pending_.pop_front();
    s->compression.finish();
    int rc = s->rc;
    if (rc == kDiffOk)
        rc = place_compressed(que_->buf.get() + que_->buf_len1, s->clen, que_->buf_len2() - que_->buf_len1, *s->lzo);
    free_memories_.push_back(s->lzo);
    if (rc == kDiffErrNoFit) {
        DIFF_LINE_E("diff size larger than newfilesize ,maybe not need diff\r");
        pending_.clear();
        return kDiffErrNoFit;
    }
    if (rc != kDiffOk) {
        DIFF_LOG_E("err compress diff piece start:%d,round:%d\r\n", static_cast<int>(que_->pairs.size()), s->kept);
        pending_.clear();
        return kDiffFail;
    }
    que_->pairs.push_back(pair_t{s->type, static_cast<uint32_t>(s->clen), static_cast<uint32_t>(s->payload_len),
                                 static_cast<uint32_t>(que_->buf_len1), s->kept});
    que_->buf_len1 += s->clen;
    hard_in_a_row_ = s->clen * 3 > s->payload_len ? hard_in_a_row_ + 1 : 0;
    if (s->payload_len > 0) {
        last_payload_ = s->payload_len;
        last_compressed_ = s->clen;
    }
    return kDiffOk;
}
