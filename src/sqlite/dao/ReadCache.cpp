/*
 * Keeps entries in a list ordered by last use, with a map from key to list position, so lookup,
 * promotion and eviction need no scan. charge_ and bytes_ are running sums over the list, and
 * drop() keeps both containers and both sums in step.
 */
#include "sqlite/dao/ReadCache.h"

#include <algorithm>

// An empty result still costs 1, so cached misses count against the capacity too.
std::size_t ReadCache::chargeOf(const std::vector<DaoRecord>& records) {
    return std::max<std::size_t>(1, records.size());
}

std::size_t ReadCache::bytesOf(const std::string& key, const std::vector<DaoRecord>& records) {
    std::size_t bytes = kEntryOverhead + key.size();
    for (const DaoRecord& record : records) bytes += kRecordOverhead + record.key.size() + record.value.size();
    return bytes;
}

const std::vector<DaoRecord>* ReadCache::find(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    // Splicing relinks the node without copying it, so the iterator stored in index_ stays valid.
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->records;
}

bool ReadCache::fitsBeside(const std::string& key, const std::vector<DaoRecord>& records) const {
    return charge_ + chargeOf(records) <= capacity_ && bytes_ + bytesOf(key, records) <= byteCapacity_;
}

void ReadCache::put(const std::string& key, std::vector<DaoRecord> records) {
    // The old entry goes first: its charges must not count against the new one, and stale records
    // must not survive when the new ones are too large to keep.
    erase(key);
    const std::size_t charge = chargeOf(records);
    const std::size_t bytes = bytesOf(key, records);
    if (charge > capacity_ || bytes > byteCapacity_) return;
    while (charge_ + charge > capacity_ || bytes_ + bytes > byteCapacity_) drop(std::prev(order_.end()));
    order_.push_front(Entry{key, std::move(records), charge, bytes});
    index_.emplace(key, order_.begin());
    charge_ += charge;
    bytes_ += bytes;
}

void ReadCache::erase(const std::string& key) {
    const auto found = index_.find(key);
    if (found != index_.end()) drop(found->second);
}

void ReadCache::clear() {
    index_.clear();
    order_.clear();
    charge_ = 0;
    bytes_ = 0;
}

void ReadCache::drop(Order::iterator entry) {
    charge_ -= entry->charge;
    bytes_ -= entry->bytes;
    // The index goes first, because the key passed to it lives in the list node.
    index_.erase(entry->key);
    order_.erase(entry);
}
