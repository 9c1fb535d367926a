#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "persistence/dao/DAOCommand.h"
#include "persistence/dao/DaoTypes.h"
#include "sqlite/dao/ReadCache.h"
#include "sqlite/store/DataVersion.h"

struct sqlite3;

// The read cache of a DAO together with its coherence check, as one unit:
// the decoded records of get (ReadCache) and the look at whether another
// connection or process committed since the last get (DataVersion). What a
// read returns is the same with and without it.
//
// Admission: while the cache has room, every key read is kept. Once it is
// full, a key is kept only when it was read before, not long ago (a table of
// the hashes of recent misses says so), so that keys drawn from a store far
// larger than the cache, which would seldom be read again, do not each pay
// for their copy and for another key's eviction.
//
// Rest: when other connections' commits empty the cache before it serves
// any key it kept (a writer elsewhere commits more often than keys come
// back), it keeps no key for the next 64 misses, then for twice as many
// each time this happens again (up to 4096), and for 64 again once it
// served a key between two such emptyings. A rest changes only what is
// kept, never what a get returns.
//
// Off until start(); used by its DAO alone, under the DAO's lock.
class CachedReads {
public:
    // Keeps up to entries records and about bytes bytes of them (0: no such
    // bound), checked against connection's commits. False (and off) when both
    // are 0 or the check cannot be prepared.
    bool start(sqlite3* connection, std::size_t entries, std::size_t bytes = 0);
    void stop() noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(cache_); }

    // The records cached for key, or null. Before a cached key is served, a
    // look at the file says whether another connection committed since the
    // previous look, and then everything is dropped (a key that is not
    // cached needs no look: it is read from the file). The pointer is valid
    // until the next change of the cache.
    const std::vector<DaoRecord>* find(const std::string& key);
    void put(const std::string& key, const std::vector<DaoRecord>& records);
    // Drops what a change set may replace, before it runs: its keys, or
    // everything for a command that reaches beyond its key.
    void forget(const std::vector<DAOCommand>& commands);

    // For tests: the cache (null while off) and its check.
    const ReadCache* cache() const noexcept { return cache_.get(); }
    const DataVersion& version() const noexcept { return version_; }

private:
    // Whether key missed before, since its slot last held another key.
    bool missedBefore(const std::string& key);

    std::unique_ptr<ReadCache> cache_;
    DataVersion version_;
    std::vector<std::size_t> recentMisses_;  // hashes, a power of two of them
    // Keys served since the cache was last emptied by another connection's
    // commit; the length of the next rest, and the misses left of this one.
    std::size_t served_ = 0;
    std::size_t rest_ = 0;
    std::size_t restLeft_ = 0;
};
