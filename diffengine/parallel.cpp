#include "diffengine/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef __linux__
#include <sched.h>
#endif
#include <vector>

namespace {

// How long a thread watches for what it waits on before it sleeps: waking a sleeping
// thread takes longer than many of the parts.
constexpr std::chrono::microseconds kWatch{200};

void pause_briefly()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until ready() or kWatch has passed; ready() then.
template <typename Ready>
bool watch_for(Ready ready)
{
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (int spins = 1; !ready(); ++spins) {
        if (spins % 64 == 0 && std::chrono::steady_clock::now() > until) return ready();
        pause_briefly();
    }
    return true;
}

}  // namespace

// One call of run_parallel or one async_task: its parts are taken one by one by
// whoever comes first.
struct job_t {
    const std::function<void(size_t)>* fn;
    size_t count;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex lock;
    std::condition_variable finished;
    std::atomic<bool> sleeper{false};   // the caller waits on `finished`
    std::exception_ptr failure;

    // Takes and runs parts until none is left.
    void work()
    {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                (*fn)(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
            }
            if (done.fetch_add(1) + 1 == count && sleeper.load()) {
                std::lock_guard<std::mutex> hold(lock);
                finished.notify_all();
            }
        }
    }
    // Helps, then waits for the parts others took; rethrows a failure.
    void complete()
    {
        work();
        if (!watch_for([&] { return done.load() == count; })) {
            std::unique_lock<std::mutex> hold(lock);
            sleeper.store(true);
            finished.wait(hold, [&] { return done.load() == count; });
        }
        if (failure) std::rethrow_exception(failure);
    }
};

namespace {

// Past six threads the parts of an update get too small to gain more, and a
// machine is often shared: the rest of the processors stay free.
constexpr size_t kMostThreads = 6;
// Texts below this length are handled on the caller's thread alone: splitting the
// work costs more than it saves. Work beside the caller's own pays off sooner.
constexpr int64_t kThreadedText = 1 << 10;
constexpr int64_t kOverlapText = 1 << 10;
// Blocks from this size on are mapped on their own.
constexpr int kOwnMapping = 128 * 1024;

// Helper threads started once and kept: a caller never waits for a thread to start,
// only for the parts already taken to end, so that on a busy machine a late helper
// costs nothing. Jobs wait in a list, so a long one (an entry's compression) and the
// short ones posted after it (the parts of an update) are all taken. A helper that
// ends its work watches for the next job for a moment before it sleeps: the parts of
// one update follow each other closely, and waking a sleeping thread takes longer
// than many of them.
class worker_pool {
public:
    explicit worker_pool(size_t helpers)
    {
        diff_allocator_setup();
        try {
            for (size_t k = 0; k < helpers; ++k) threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // Fewer helpers: callers do the rest.
        }
    }
    ~worker_pool()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        posted_.fetch_add(1);
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void post(const std::shared_ptr<job_t>& job)
    {
        bool sleepers;
        {
            std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(job);
            posted_.fetch_add(1);
            sleepers = sleeping_ > 0;
        }
        if (sleepers) wake_.notify_all();
    }

private:
    // The first job with parts left, or null; jobs without are dropped.
    std::shared_ptr<job_t> take()
    {
        std::lock_guard<std::mutex> hold(lock_);
        while (!jobs_.empty() && jobs_.front()->next.load() >= jobs_.front()->count) jobs_.pop_front();
        return jobs_.empty() ? nullptr : jobs_.front();
    }

    void serve()
    {
        for (;;) {
            const uint64_t seen = posted_.load();
            if (std::shared_ptr<job_t> job = take()) {
                job->work();
                continue;
            }
            watch_for([&] { return posted_.load() != seen; });
            std::unique_lock<std::mutex> hold(lock_);
            if (stop_) return;
            if (posted_.load() != seen) continue;
            ++sleeping_;
            wake_.wait(hold, [&] { return stop_ || posted_.load() != seen; });
            --sleeping_;
            if (stop_) return;
        }
    }

    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<job_t>> jobs_;
    std::atomic<uint64_t> posted_{0};
    int sleeping_ = 0;
    bool stop_ = false;
};

worker_pool& helpers()
{
    static worker_pool pool(diff_threads() - 1);
    return pool;
}

}  // namespace

void diff_allocator_setup()
{
#ifdef __GLIBC__
    static const bool done = [] {
        // Large blocks go to and come back from the system directly: by default the
        // threshold for that rises after the first such block is freed, and the
        // blocks freed then stay in the heap, adding to the peak memory of every
        // later step, on one thread as on many.
        mallopt(M_MMAP_THRESHOLD, kOwnMapping);
        // Helpers allocate little: one arena for all keeps no memory per thread.
        mallopt(M_ARENA_MAX, 1);
        return true;
    }();
    (void)done;
#endif
}

// Helpers beyond the processors allowed would only take turns with the caller.
size_t usable_processors()
{
#ifdef __linux__
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<size_t>(CPU_COUNT(&allowed));
#endif
    return std::thread::hardware_concurrency();
}

size_t diff_threads()
{
    static const size_t threads = std::max<size_t>(1, std::min<size_t>(kMostThreads, usable_processors()));
    return threads;
}

bool diff_worth_threads(int64_t bytes)
{
    return bytes >= kThreadedText && diff_threads() > 1;
}

bool diff_worth_overlap(int64_t bytes)
{
    return bytes >= kOverlapText && diff_threads() > 1;
}

void run_parallel(size_t count, int64_t text_bytes, const std::function<void(size_t)>& fn)
{
    if (count <= 1 || !diff_worth_threads(text_bytes)) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    auto job = std::make_shared<job_t>();
    job->fn = &fn;
    job->count = count;
    helpers().post(job);
    job->complete();
}

async_task::~async_task()
{
    if (!job_) return;
    try {
        finish();
    } catch (...) {
        // The owner did not ask for the result.
    }
}

void async_task::start(std::function<void()> fn, int64_t text_bytes)
{
    fn_ = std::move(fn);
    if (!diff_worth_overlap(text_bytes)) {
        fn_();
        return;
    }
    part_ = [this](size_t) { fn_(); };
    job_ = std::make_shared<job_t>();
    job_->fn = &part_;
    job_->count = 1;
    helpers().post(job_);
}

void async_task::help()
{
    if (job_) job_->work();
}

void async_task::finish()
{
    if (!job_) return;
    const std::shared_ptr<job_t> job = std::move(job_);
    job->complete();
}
