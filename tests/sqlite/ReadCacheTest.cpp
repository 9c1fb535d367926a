#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/dao/ReadCache.h"

namespace {

std::vector<DaoRecord> records(int count, const std::string& value = "v") {
    std::vector<DaoRecord> out;
    for (int i = 0; i < count; ++i) out.push_back(DaoRecord{"k", value + std::to_string(i), i});
    return out;
}

bool holds(ReadCache& cache, const std::string& key) { return cache.find(key) != nullptr; }

TEST(ReadCacheTest, HitGivesWhatWasPutAndAPutReplacesIt) {
    ReadCache cache(8);
    EXPECT_EQ(nullptr, cache.find("a"));
    cache.put("a", records(2, "x"));
    ASSERT_TRUE(holds(cache, "a"));
    EXPECT_EQ("x1", cache.find("a")->at(1).value);
    EXPECT_EQ(1, cache.find("a")->at(1).version);
    cache.put("a", records(1, "y"));
    ASSERT_EQ(1u, cache.find("a")->size());
    EXPECT_EQ("y0", cache.find("a")->at(0).value);
    EXPECT_EQ(1u, cache.charge());
}

TEST(ReadCacheTest, LeastRecentlyUsedGoesFirstAndAHitCountsAsUse) {
    ReadCache cache(3);
    cache.put("a", records(1));
    cache.put("b", records(1));
    cache.put("c", records(1));
    ASSERT_TRUE(holds(cache, "a"));  // a is now the most recently used
    cache.put("d", records(1));      // evicts b
    EXPECT_TRUE(holds(cache, "a"));
    EXPECT_FALSE(holds(cache, "b"));
    EXPECT_TRUE(holds(cache, "c"));
    EXPECT_TRUE(holds(cache, "d"));
    EXPECT_EQ(3u, cache.charge());
}

TEST(ReadCacheTest, ChargesAreRecordCountsAndNeverExceedTheCapacity) {
    struct Case {
        const char* name;
        std::size_t capacity;
        std::vector<int> sizes;  // records of keys k0, k1, ... put in order
        std::vector<bool> kept;  // which keys are held afterwards
        std::size_t charge;
    };
    const Case cases[] = {
        {"empty list charged one", 2, {0, 0, 0}, {false, true, true}, 2},
        {"large entry evicts several", 4, {1, 1, 1, 3}, {false, false, true, true}, 4},
        {"entry above capacity not kept", 4, {1, 5}, {true, false}, 1},
        {"capacity zero keeps nothing", 0, {1, 0}, {false, false}, 0},
        {"exact fit", 3, {2, 1}, {true, true}, 3},
    };
    for (const Case& c : cases) {
        ReadCache cache(c.capacity);
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            cache.put("k" + std::to_string(i), records(c.sizes[i]));
        for (std::size_t i = 0; i < c.kept.size(); ++i)
            EXPECT_EQ(c.kept[i], cache.find("k" + std::to_string(i)) != nullptr) << c.name << ", key " << i;
        EXPECT_EQ(c.charge, cache.charge()) << c.name;
        EXPECT_LE(cache.charge(), c.capacity) << c.name;
    }
}

// The byte bound beside the entry bound: each entry is charged its texts and
// a fixed overhead per record and per entry, the least recently used go until
// both sums fit, and an entry larger than the byte capacity is not kept.
TEST(ReadCacheTest, BytesAreBoundedBesideEntries) {
    const std::vector<DaoRecord> hundred{DaoRecord{"k", std::string(100, 'x'), 0}};
    const std::size_t each = ReadCache::bytesOf("k0", hundred);
    EXPECT_EQ(ReadCache::kEntryOverhead + 2 + ReadCache::kRecordOverhead + 1 + 100, each);
    ReadCache cache(ReadCache::kNoBound, 3 * each);
    for (int i = 0; i < 3; ++i) cache.put("k" + std::to_string(i), hundred);
    EXPECT_EQ(3 * each, cache.bytes());
    EXPECT_FALSE(cache.fitsBeside("k3", hundred));
    EXPECT_TRUE(holds(cache, "k0"));  // k1 is now the least recently used
    cache.put("k3", hundred);
    EXPECT_FALSE(holds(cache, "k1"));
    EXPECT_TRUE(holds(cache, "k0"));
    EXPECT_LE(cache.bytes(), cache.byteCapacity());
    cache.put("big", std::vector<DaoRecord>{DaoRecord{"big", std::string(3 * each, 'y'), 0}});
    EXPECT_FALSE(holds(cache, "big"));
    EXPECT_EQ(3u, cache.entries());
    cache.erase("k0");
    EXPECT_TRUE(cache.fitsBeside("k4", hundred));
    // Both bounds at once: the entry bound evicts first here.
    ReadCache both(2, 10 * each);
    for (int i = 0; i < 3; ++i) both.put("k" + std::to_string(i), hundred);
    EXPECT_EQ(2u, both.entries());
    EXPECT_EQ(2 * each, both.bytes());
    both.clear();
    EXPECT_EQ(0u, both.bytes());
}

TEST(ReadCacheTest, EraseAndClearForgetEntriesAndTheirCharge) {
    ReadCache cache(10);
    cache.put("a", records(3));
    cache.put("b", records(2));
    cache.erase("a");
    cache.erase("missing");
    EXPECT_FALSE(holds(cache, "a"));
    EXPECT_EQ(2u, cache.charge());
    cache.clear();
    EXPECT_FALSE(holds(cache, "b"));
    EXPECT_EQ(0u, cache.charge());
    EXPECT_EQ(0u, cache.entries());
    cache.put("c", records(10));
    EXPECT_TRUE(holds(cache, "c"));
}

}  // namespace
