#include "diffengine/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The machine is shared: a few threads cover the parts worth splitting.
constexpr size_t kMostThreads = 4;

}  // namespace

size_t diff_threads()
{
    static const size_t threads = std::max<size_t>(1, std::min<size_t>(kMostThreads, std::thread::hardware_concurrency()));
    return threads;
}

void run_parallel(size_t count, const std::function<void(size_t)>& fn)
{
    const size_t threads = std::min(diff_threads(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
                next = count;
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers: the caller does the rest.
    }
    work();
    for (std::thread& h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
}
