#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "persistence/dao/DaoTypes.h"

// The decoded records of recently read keys, least recently used out.
//
// Two bounds: each entry is charged the number of records it holds (at least
// 1) and its bytes (bytesOf); neither sum ever exceeds its capacity. An entry
// larger than either whole capacity is not kept. An entry capacity of 0 keeps
// nothing; kNoBound leaves a sum unbounded.
//
// The cache knows nothing of the database: its owner says when an entry is
// no longer true (erase, clear). Not thread-safe: its owner serializes it.
class ReadCache {
public:
    static constexpr std::size_t kNoBound = SIZE_MAX;
    // The bytes an entry is charged for each record and for itself besides
    // its texts: about what its heap blocks and the cache's own cost.
    static constexpr std::size_t kRecordOverhead = 64;
    static constexpr std::size_t kEntryOverhead = 128;

    explicit ReadCache(std::size_t capacity, std::size_t byteCapacity = kNoBound)
        : capacity_(capacity), byteCapacity_(byteCapacity) {}

    // The records cached for key, or null; a hit makes the entry the most
    // recently used. The pointer is valid until the next change of the cache.
    const std::vector<DaoRecord>* find(const std::string& key);
    // Keeps records for key (replacing what it had), evicting the least
    // recently used entries until the charges fit.
    void put(const std::string& key, std::vector<DaoRecord> records);
    void erase(const std::string& key);
    void clear();
    // Whether records for key, were they put now, would fit beside every
    // entry held, with no eviction.
    bool fitsBeside(const std::string& key, const std::vector<DaoRecord>& records) const;

    // The bytes an entry of key and records is charged.
    static std::size_t bytesOf(const std::string& key, const std::vector<DaoRecord>& records);

    std::size_t capacity() const { return capacity_; }
    std::size_t byteCapacity() const { return byteCapacity_; }
    std::size_t charge() const { return charge_; }
    std::size_t bytes() const { return bytes_; }
    std::size_t entries() const { return index_.size(); }

private:
    struct Entry {
        std::string key;
        std::vector<DaoRecord> records;
        std::size_t charge;
        std::size_t bytes;
    };
    using Order = std::list<Entry>;  // most recently used first

    static std::size_t chargeOf(const std::vector<DaoRecord>& records);
    void drop(Order::iterator entry);

    std::size_t capacity_;
    std::size_t byteCapacity_;
    std::size_t charge_ = 0;
    std::size_t bytes_ = 0;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
};
