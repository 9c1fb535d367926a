// For reference only: the same workloads on LevelDB, so that a reader sees
// what a user might pick instead. Sets that the store commits one by one are
// synchronous writes here.

#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/write_batch.h>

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

std::string fill(const std::string& name, int keys, bool onDisk) {
    const std::string dir = freshFolder("leveldb-" + name, onDisk);
    std::unique_ptr<leveldb::DB> db = openDb(dir);
    leveldb::WriteBatch batch;
    for (int i = 0; i < keys; ++i) batch.Put(keyOf("key-", i), valueOf(i, 0));
    db->Write(leveldb::WriteOptions(), &batch);
    return dir;
}

leveldb::DB& shared(const std::string& dir) {
    static std::map<std::string, std::unique_ptr<leveldb::DB>> open;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    auto& slot = open[dir];
    if (!slot) slot = openDb(dir);
    return *slot;
}

void syncedSets(benchmark::State& state, leveldb::DB& db, int keys, int offset) {
    std::vector<std::string> k, v;
    for (int index : walk(keys, 4096)) k.push_back(keyOf("key-", offset + index)), v.push_back(valueOf(index, 1));
    leveldb::WriteOptions sync;
    sync.sync = true;
    std::size_t i = 0;
    for (auto _ : state) {
        db.Put(sync, k[i], v[i]);
        if (++i == k.size()) i = 0;
    }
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
                 [=](benchmark::State& s) { syncedSets(s, shared(db10k), 10000, 0); });
    // As many repetitions as the library's disk rows, whose ratios take it.
    registerPair("W1d", quick ? 16 : 100, benchmark::kMicrosecond,
                 [=](benchmark::State& s) { syncedSets(s, shared(dbDisk), 10000, 0); }, 1,
                 quick ? 30 : 20);
    registerPair("W2", quick ? 200 : 5000, benchmark::kMicrosecond, [=](benchmark::State& s) {
        static int counter = 0;
        leveldb::DB& db = shared(dbNew);
        leveldb::WriteOptions sync;
        sync.sync = true;
        for (auto _ : s) {
            ++counter;
            db.Put(sync, keyOf("new-", counter), valueOf(counter, 0));
        }
    });
    registerPair("W3", quick ? 1 : 3, benchmark::kMillisecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db10k);
        std::vector<std::string> k, v;
        for (int i = 0; i < 10000; ++i) k.push_back(keyOf("key-", i)), v.push_back(valueOf(i, 2));
        leveldb::WriteOptions sync;
        sync.sync = true;
        for (auto _ : s) {
            leveldb::WriteBatch batch;
            for (std::size_t i = 0; i < k.size(); ++i) batch.Put(k[i], v[i]);
            db.Write(sync, &batch);
        }
    });
    registerPair("W4", quick ? 4000 : 100000, benchmark::kMicrosecond, [=](benchmark::State& s) {
        leveldb::DB& db = shared(db100k);
        std::vector<std::string> k;
        for (int index : walk(100000, 4096)) k.push_back(keyOf("key-", index));
        std::string value;
        std::size_t i = 0;
        for (auto _ : s) {
            db.Get(leveldb::ReadOptions(), k[i], &value);
            benchmark::DoNotOptimize(value.data());
            if (++i == k.size()) i = 0;
        }
    });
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
        [=](benchmark::State& s) { syncedSets(s, shared(dbThreads), 1000, s.thread_index() * 1000); },
        8);
}

}  // namespace bench
