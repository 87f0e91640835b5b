/*
 * Compresses entry payloads on helper threads while later entries are built, then places the
 * results into the queue in the order they were started. entry_compressions owns depth+1 reusable
 * slots and a FIFO of pending slots. start hands a slot to a compressor, and take_oldest waits for
 * the front slot, copies its bytes after the queue's used payload and records a pair. Each
 * payload_compressor drains its own queue with at most one run at a time. Its lock guards that
 * queue, the running flag and every slot's compressed flag.
 */
#include "diffengine/entry_compression.h"

#include <algorithm>
#include <new>

#include "diffengine/diff_log.h"

bool entry_slot_t::reserve(uint64_t bytes)
{
    // The buffer only grows. When it must, the old payload is dropped rather than copied, and a
    // failed allocation leaves capacity 0 so that the next call tries again.
    if (capacity >= bytes) return true;
    payload.reset(new (std::nothrow) uint8_t[bytes]);
    capacity = payload ? bytes : 0;
    return payload != nullptr;
}

void payload_compressor::add(entry_slot_t* slot, int64_t text_bytes)
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        slot->compressor = this;
        slot->compressed = false;
        queue_.push_back(slot);
        // A run already draining this queue will reach the new slot, so only an idle compressor
        // starts a run.
        if (running_) return;
        running_ = true;
    }
    // The run before has left its queue; it may not have returned yet.
    task_.finish();
    task_.start([this] { run(); }, text_bytes);
}

void payload_compressor::run()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!queue_.empty()) {
        entry_slot_t* s = queue_.front();
        // The lock is released while compressing so that add, queued and compressed can proceed.
        // The slot stays at the front until it is done, so queued still counts it.
        hold.unlock();
        s->rc = compress_to_scratch(s->payload.get(), s->payload_len, &memory_, &s->packed, &s->clen);
        hold.lock();
        queue_.pop_front();
        s->compressed = true;
        compressed_.notify_all();
    }
    // This is cleared under the same lock that add checks, so a slot added later either is seen by
    // this loop or starts a new run.
    running_ = false;
}

void payload_compressor::wait(entry_slot_t* slot)
{
    // No helper may have been free to take the run: then it is done here.
    task_.help();
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate guards against wakeups for other slots, since notify_all wakes every waiter on
    // this compressor.
    compressed_.wait(hold, [&] { return slot->compressed; });
}

size_t payload_compressor::queued() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size();
}

bool payload_compressor::compressed(const entry_slot_t* slot) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return slot->compressed;
}

entry_compressions::entry_compressions(que_t* que, size_t depth, size_t compressors)
    : que_(que), depth_(std::max<size_t>(depth, 1))
{
    // One slot more than may be waiting: the entry being built.
    for (size_t k = 0; k <= depth_; ++k) slots_.push_back(std::make_unique<entry_slot_t>());
    for (size_t k = 0; k < std::max<size_t>(compressors, 1); ++k)
        compressors_.push_back(std::make_unique<payload_compressor>());
}

int entry_compressions::next_slot(entry_slot_t** slot)
{
    for (;;) {
        for (const auto& s : slots_) {
            // A slot is free when it is not pending. start keeps at most depth_ pending out of
            // depth_+1 slots, so one is normally free without taking any.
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
    while (pending_.size() >= depth_) {
        const int rc = take_oldest();
        if (rc != kDiffOk) return rc;
    }
    // Payloads that hardly shrink take the compressor longest: while they come one
    // after the other, they are shared among the compressors.
    const size_t allowed = hard_in_a_row_ >= 2 ? compressors_.size() : 1;
    payload_compressor* to = compressors_[0].get();
    for (size_t k = 1; k < allowed; ++k)
        if (compressors_[k]->queued() < to->queued()) to = compressors_[k].get();
    pending_.push_back(slot);
    to->add(slot, text_bytes);
    return kDiffOk;
}

uint64_t entry_compressions::pending_bound(size_t newest) const
{
    uint64_t bound = 0;
    for (size_t k = 0; k + newest < pending_.size(); ++k) {
        const uint64_t len = pending_[k]->payload_len;
        // This is the same worst-case growth as get_decompress_buf_size. For example, a 1600-byte
        // payload counts as 1600+100+67 = 1767, and the sum is capped at buf_len2().
        bound += len + len / 16 + 67;
    }
    return std::min(bound, que_->buf_len2());
}

bool entry_compressions::oldest_done() const
{
    return !pending_.empty() && pending_.front()->compressor->compressed(pending_.front());
}

uint64_t entry_compressions::pending_guess() const
{
    uint64_t guess = 0;
    // Each payload is scaled by the last ratio, multiplying before dividing. For example, 1000
    // bytes after a 400-of-1000 result gives 400; before any result the ratio is 1/2.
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

void entry_compressions::discard_newest()
{
    entry_slot_t* s = pending_.back();
    // The wait keeps the compressor from writing into the slot after it becomes reusable.
    s->compressor->wait(s);
    pending_.pop_back();
}

int entry_compressions::take_oldest()
{
    entry_slot_t* s = pending_.front();
    pending_.pop_front();
    s->compressor->wait(s);
    int rc = s->rc;
    if (rc == kDiffOk)
        rc = place_compressed(que_->buf.get() + que_->buf_len1, s->clen, que_->buf_len2() - que_->buf_len1, s->packed);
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
    // A compressed length over a third counts as hard. For example, 1000 to 400 extends the run,
    // while 1000 to 300 resets it to 0.
    hard_in_a_row_ = s->clen * 3 > s->payload_len ? hard_in_a_row_ + 1 : 0;
    // Empty payloads leave the ratio alone, so last_payload_ never becomes 0 as the divisor in
    // pending_guess.
    if (s->payload_len > 0) {
        last_payload_ = s->payload_len;
        last_compressed_ = s->clen;
    }
    return kDiffOk;
}
