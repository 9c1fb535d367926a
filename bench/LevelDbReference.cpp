// For reference only: the same workloads on LevelDB, so that a reader sees
// what a user might pick instead. Sets that the store commits one by one are
// synchronous writes here.

#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Bench.h"

namespace bench {
namespace {

std::unique_ptr<leveldb::DB> openDb(const std::string& dir) {
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, dir, &db);
    if (!status.ok()) throw std::runtime_error(status.ToString());
    return std::unique_ptr<leveldb::DB>(db);
}

// The keys in the stores' shuffled order, in batches of a thousand, then
// compacted: the state a store settles in once written.
std::string fill(const std::string& name, int keys, bool onDisk, std::size_t valueSize = 0) {
    const std::string dir = freshFolder("leveldb-" + name, onDisk);
    std::unique_ptr<leveldb::DB> db = openDb(dir);
    leveldb::WriteBatch batch;
    for (const int i : shuffled(keys, 20261226)) {
        batch.Put(keyOf("key-", i), valueSize == 0 ? valueOf(i, 0) : sizedValue(i, 0, valueSize));
        if (batch.ApproximateSize() > (1u << 20)) db->Write(leveldb::WriteOptions(), &batch), batch.Clear();
    }
    db->Write(leveldb::WriteOptions(), &batch);
    db->CompactRange(nullptr, nullptr);
    return dir;
}

// A repetition's seed: its number, counted per run name.
unsigned nextSeed(const std::string& run) {
    static std::map<std::string, unsigned> next;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    return next.emplace(run, 10).first->second++;
}

// Gets of keys drawn uniformly from the store's (keys of it).
void uniformGets(benchmark::State& state, leveldb::DB& db, const std::string& run, int keys) {
    std::vector<std::string> k;
    for (int index : walk(keys, static_cast<int>(state.max_iterations), nextSeed(run)))
        k.push_back(keyOf("key-", index));
    std::string value;
    std::size_t i = 0;
    for (auto _ : state) {
        db.Get(leveldb::ReadOptions(), k[i++], &value);
        benchmark::DoNotOptimize(value.data());
    }
    if (value.empty()) state.SkipWithError("get found no value");
}

leveldb::DB& shared(const std::string& dir) {
    static std::map<std::string, std::unique_ptr<leveldb::DB>> open;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = open[dir];
    if (!slot) slot = openDb(dir);
    return *slot;
}

// Synchronous puts of keys drawn uniformly from the store's (keys of it, plus
// offset); row non-empty pools their times for the percentiles.
void syncedSets(benchmark::State& state, leveldb::DB& db, const std::string& run, int keys, int offset,
                const std::string& row = {}, std::size_t valueSize = 0) {
    std::vector<std::string> k, v;
    const unsigned seed = nextSeed(run + "/" + std::to_string(offset));
    int round = static_cast<int>(seed) * 1000000;
    for (int index : walk(keys, static_cast<int>(state.max_iterations), seed)) {
        k.push_back(keyOf("key-", offset + index));
        v.push_back(valueSize == 0 ? valueOf(index, ++round) : sizedValue(index, ++round, valueSize));
    }
    leveldb::WriteOptions sync;
    sync.sync = true;
    std::vector<double> samples;
    std::size_t i = 0;
    for (auto _ : state) {
        if (row.empty()) {
            db.Put(sync, k[i], v[i]);
        } else {
            const auto start = std::chrono::steady_clock::now();
            db.Put(sync, k[i], v[i]);
            samples.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        ++i;
    }
    if (!row.empty()) recordLatencies(state, row, samples);
}

void registerPair(const std::string& name, int iterations, benchmark::TimeUnit unit,
                  std::function<void(benchmark::State&)> run, int threads = 1, int repetitions = 0) {
    schedule({name + "|leveldb", std::move(run), iterations, unit, threads, repetitions});
}

}  // namespace

void registerLevelDbReference() {
    const bool quick = settings().quick;
    const std::string db10k = fill("10k", 10000, false);
    const std::string dbDisk = fill("10k-disk", 10000, true);
    const std::string db100k = fill("100k", 100000, false);
    const std::string dbNew = fill("new", 10000, false);
    const std::string dbThreads = fill("threads", 8000, false);

    registerPair("W1", quick ? 300 : 10000, benchmark::kMicrosecond,
                 [=](benchmark::State& s) { syncedSets(s, shared(db10k), "W1", 10000, 0); });
    // As many repetitions as the library's disk rows, whose ratios take it.
    registerPair("W1d", quick ? 16 : 100, benchmark::kMicrosecond,
                 [=](benchmark::State& s) { syncedSets(s, shared(dbDisk), "W1d", 10000, 0, "W1d|leveldb"); }, 1,
                 quick ? 30 : 20);
    registerPair("W2", quick ? 200 : 5000, benchmark::kMicrosecond, [=](benchmark::State& s) {
        static int counter = 0;
        leveldb::DB& db = shared(dbNew);
        leveldb::WriteOptions sync;
        sync.sync = true;
        for (auto _ : s) {
            ++counter;
            db.Put(sync, newKeyOf(10000, counter), valueOf(counter, 0));
        }
    });
    registerPair("W3", quick ? 1 : 3, benchmark::kMillisecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db10k);
        std::vector<std::string> k, v;
        for (int i : shuffled(10000, nextSeed("W3"))) k.push_back(keyOf("key-", i)), v.push_back(valueOf(i, 2));
        leveldb::WriteOptions sync;
        sync.sync = true;
        for (auto _ : s) {
            leveldb::WriteBatch batch;
            for (std::size_t i = 0; i < k.size(); ++i) batch.Put(k[i], v[i]);
            db.Write(sync, &batch);
        }
    });
    registerPair("W4", quick ? 4000 : 100000, benchmark::kMicrosecond,
                 [=](benchmark::State& s) { uniformGets(s, shared(db100k), "W4", 100000); });
    const std::string db1m = fill("1m", 1000000, false);
    registerPair("W10@1m", quick ? 4000 : 100000, benchmark::kMicrosecond,
                 [=](benchmark::State& s) { uniformGets(s, shared(db1m), "W10@1m", 1000000); });
    registerPair("W5", quick ? 1 : 10, benchmark::kMillisecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db100k);
        for (auto _ : s) {
            std::vector<std::pair<std::string, std::string>> all;
            std::unique_ptr<leveldb::Iterator> it(db.NewIterator(leveldb::ReadOptions()));
            for (it->SeekToFirst(); it->Valid(); it->Next())
                all.emplace_back(it->key().ToString(), it->value().ToString());
            benchmark::DoNotOptimize(all.data());
        }
    });
    // The scan as a visit does it: each entry's texts touched, nothing kept.
    registerPair("W5-stream", quick ? 1 : 10, benchmark::kMillisecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db100k);
        for (auto _ : s) {
            std::size_t bytes = 0;
            std::unique_ptr<leveldb::Iterator> it(db.NewIterator(leveldb::ReadOptions()));
            for (it->SeekToFirst(); it->Valid(); it->Next()) bytes += it->key().size() + it->value().size();
            benchmark::DoNotOptimize(bytes);
        }
    });
    registerPair("W6", quick ? 200 : 500, benchmark::kMicrosecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db100k);
        std::vector<std::string> prefixes;
        for (int index : walk(1000, 256)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "key-00%03d", index);
            prefixes.push_back(buffer);
        }
        std::size_t i = 0;
        for (auto _ : s) {
            std::vector<std::string> keys;
            std::unique_ptr<leveldb::Iterator> it(db.NewIterator(leveldb::ReadOptions()));
            for (it->Seek(prefixes[i]); it->Valid() && keys.size() < 10 && it->key().starts_with(prefixes[i]); it->Next())
                keys.push_back(it->key().ToString());
            benchmark::DoNotOptimize(keys.data());
            if (++i == prefixes.size()) i = 0;
        }
    });
    const std::string dbOpen = fill("open", 10000, false);
    registerPair("W7", quick ? 70 : 1500, benchmark::kMicrosecond, [=](benchmark::State& s) {
        for (auto _ : s) benchmark::DoNotOptimize(openDb(dbOpen).get());
    });
    registerPair(
        "W8", quick ? 200 : 1500, benchmark::kMicrosecond,
        [=](benchmark::State& s) { syncedSets(s, shared(dbThreads), "W8", 1000, s.thread_index() * 1000); },
        8);
    // Values of 100 bytes, 4 KB and 64 KB, as the library's W11 and W12 rows.
    struct Size {
        const char* tag;
        std::size_t bytes;
        int keys;
        int sets;
        int gets;
    };
    for (const Size& size : {Size{"100", 100, 1000, quick ? 300 : 5000, quick ? 2000 : 50000},
                             Size{"4k", 4096, 1000, quick ? 200 : 3000, quick ? 1000 : 20000},
                             Size{"64k", 65536, 256, quick ? 40 : 500, quick ? 150 : 3000}}) {
        const std::string db = fill(std::string("values-") + size.tag, size.keys, false, size.bytes);
        const int keys = size.keys;
        const std::size_t bytes = size.bytes;
        const std::string tag = size.tag;
        registerPair("W11@" + tag, size.sets, benchmark::kMicrosecond,
                     [=](benchmark::State& s) { syncedSets(s, shared(db), "W11@" + tag, keys, 0, {}, bytes); });
        registerPair("W12@" + tag, size.gets, benchmark::kMicrosecond,
                     [=](benchmark::State& s) { uniformGets(s, shared(db), "W12@" + tag, keys); });
    }
}

}  // namespace bench
