#include "sqlite/dao/CachedReads.h"

#include <algorithm>
#include <functional>

namespace {

// The slots of the table of recent misses: about as many as the cache holds
// entries (one per 256 bytes when only bytes are bounded), within bounds.
constexpr std::size_t kFewestSlots = 1024;
constexpr std::size_t kMostSlots = 1u << 20;
constexpr std::size_t kBytesPerSlot = 256;

// The misses after which a cache that another connection's commits emptied
// before it served any key takes keys again: at first, and at most.
constexpr std::size_t kFirstRest = 64;
constexpr std::size_t kLongestRest = 4096;

std::size_t slotsFor(std::size_t entries, std::size_t bytes) {
    const std::size_t wanted = entries != 0 ? entries : bytes / kBytesPerSlot;
    std::size_t slots = kFewestSlots;
    while (slots < wanted && slots < kMostSlots) slots *= 2;
    return slots;
}

}  // namespace

bool CachedReads::start(sqlite3* connection, std::size_t entries, std::size_t bytes) {
    stop();
    if ((entries == 0 && bytes == 0) || !version_.arm(connection, true)) return false;
    cache_ = std::make_unique<ReadCache>(entries != 0 ? entries : ReadCache::kNoBound,
                                         bytes != 0 ? bytes : ReadCache::kNoBound);
    recentMisses_.assign(slotsFor(entries, bytes), 0);
    served_ = 0;
    rest_ = kFirstRest;
    restLeft_ = 0;
    // The first look: what the file holds now is what later looks compare with.
    version_.changedSinceLastLook();
    return true;
}

void CachedReads::stop() noexcept {
    cache_.reset();
    version_.disarm();
    recentMisses_.clear();
    recentMisses_.shrink_to_fit();
}

bool CachedReads::missedBefore(const std::string& key) {
    const std::size_t hash = std::hash<std::string>{}(key) | 1;  // 0 marks an empty slot
    std::size_t& slot = recentMisses_[hash & (recentMisses_.size() - 1)];
    if (slot == hash) {
        slot = 0;
        return true;
    }
    slot = hash;
    return false;
}

const std::vector<DaoRecord>* CachedReads::find(const std::string& key) {
    // A key that is not cached is read from the file, which is as new as it
    // gets: only a cached one needs the look. Another connection's commit may
    // have changed any key: then everything goes.
    const std::vector<DaoRecord>* cached = cache_->find(key);
    if (cached == nullptr) return nullptr;
    if (!version_.changedSinceLastLook()) {
        ++served_;
        return cached;
    }
    cache_->clear();
    // Emptied before it served a key since it was last emptied: the copies
    // it kept were all lost. It rests for a while, longer each time.
    if (served_ == 0) {
        restLeft_ = rest_;
        rest_ = std::min(2 * rest_, kLongestRest);
    } else {
        rest_ = kFirstRest;
    }
    served_ = 0;
    return nullptr;
}

void CachedReads::put(const std::string& key, const std::vector<DaoRecord>& records) {
    if (restLeft_ > 0) {
        --restLeft_;
        return;
    }
    if (cache_->fitsBeside(key, records) || missedBefore(key)) cache_->put(key, records);
}

void CachedReads::forget(const std::vector<DAOCommand>& commands) {
    for (const DAOCommand& command : commands) {
        if (command.type == DAOCommand::SET || command.type == DAOCommand::REMOVE) {
            cache_->erase(command.key);
        } else {
            cache_->clear();
            return;
        }
    }
}
