/*
 * Holds one poll interval for the whole process, 20 ms until set, that threads can read and set
 * without a lock.
 */
#include "dao/WatchSource.h"

#include <atomic>

namespace {
constexpr std::chrono::milliseconds::rep kDefaultPollIntervalMs = 20;
constexpr std::chrono::milliseconds::rep kMinPollIntervalMs = 1;

std::atomic<std::chrono::milliseconds::rep>& pollIntervalMs() {
    // Made on first use, so it works during static initialisation too.
    static std::atomic<std::chrono::milliseconds::rep> value{kDefaultPollIntervalMs};
    return value;
}
}  // namespace

std::chrono::milliseconds watchPollInterval() noexcept {
    // Relaxed order is enough: the number guards no other data.
    return std::chrono::milliseconds(pollIntervalMs().load(std::memory_order_relaxed));
}

void setWatchPollInterval(std::chrono::milliseconds interval) noexcept {
    // Values below the minimum are raised to it: 0 and -5 both become 1.
    const auto ms = interval.count() < kMinPollIntervalMs ? kMinPollIntervalMs : interval.count();
    pollIntervalMs().store(ms, std::memory_order_relaxed);
}
