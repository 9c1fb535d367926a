#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "persistence/dao/DaoTypes.h"

// The decoded records of recently read keys, least recently used out.
//
// Each entry is charged the number of records it holds (at least 1); the sum
// of the charges never exceeds the capacity. An entry larger than the whole
// capacity is not kept. A capacity of 0 keeps nothing.
//
// The cache knows nothing of the database: its owner says when an entry is
// no longer true (erase, clear). Not thread-safe: its owner serializes it.
class ReadCache {
public:
    explicit ReadCache(std::size_t capacity) : capacity_(capacity) {}

    // The records cached for key, or null; a hit makes the entry the most
    // recently used. The pointer is valid until the next change of the cache.
    const std::vector<DaoRecord>* find(const std::string& key);
    // Keeps records for key (replacing what it had), evicting the least
    // recently used entries until the charges fit.
    void put(const std::string& key, std::vector<DaoRecord> records);
    void erase(const std::string& key);
    void clear();

    std::size_t capacity() const { return capacity_; }
    std::size_t charge() const { return charge_; }
    std::size_t entries() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        std::vector<DaoRecord> records;
        std::size_t charge;
    };
    using Order = std::list<Entry>;  // most recently used first

    void drop(Order::iterator entry);

    std::size_t capacity_;
    std::size_t charge_ = 0;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
};
