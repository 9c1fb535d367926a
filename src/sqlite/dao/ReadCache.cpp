#include "sqlite/dao/ReadCache.h"

#include <algorithm>

const std::vector<DaoRecord>* ReadCache::find(const std::string& key) {
    const auto found = index_.find(key);
    if (found == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, found->second);
    return &found->second->records;
}

void ReadCache::put(const std::string& key, std::vector<DaoRecord> records) {
    erase(key);
    const std::size_t charge = std::max<std::size_t>(1, records.size());
    if (charge > capacity_) return;
    while (charge_ + charge > capacity_) drop(std::prev(order_.end()));
    order_.push_front(Entry{key, std::move(records), charge});
    index_.emplace(key, order_.begin());
    charge_ += charge;
}

void ReadCache::erase(const std::string& key) {
    const auto found = index_.find(key);
    if (found != index_.end()) drop(found->second);
}

void ReadCache::clear() {
    index_.clear();
    order_.clear();
    charge_ = 0;
}

void ReadCache::drop(Order::iterator entry) {
    charge_ -= entry->charge;
    index_.erase(entry->key);
    order_.erase(entry);
}
