// The store's workloads, each run twice in one process: through the library's
// exported API ("library") and as the same statements on SQLite's C interface
// ("baseline"). Names are "<workload>|<side>"; scripts/bench.sh reads the
// medians from the JSON report and prints the table.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Bench.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/platform/ConfigService.h"

#ifdef BENCH_WITH_LEVELDB
namespace bench {
void registerLevelDbReference();
}
#endif

namespace bench {
namespace {

constexpr std::int32_t kStringType = 5;  // the type code of a string value

int pick(int full, int quick) { return settings().quick ? quick : full; }

// The settings of the WAL rows: the file in WAL mode with synchronous FULL;
// the cached rows add a read cache of 8,192 entries, more than the hot set of
// the gets that walk one (kWalkLength keys), far fewer than the keys of the
// stores that the uniform gets draw from.
const StoreConfig kWal{{"Database/JournalMode", "WAL"}};
const StoreConfig kWalCached{{"Database/JournalMode", "WAL"}, {"Database/ReadCacheEntries", "8192"}};
const StoreConfig kCached{{"Database/ReadCacheEntries", "8192"}};

// One schema object per folder, flush mode, settings, schema name and tag
// (rows that must not share a schema object's cache name tags of their own).
KeyValueSchema& librarySchema(const std::string& dir, bool autoFlush, const StoreConfig& config = {},
                              const std::string& name = kSchemaName, const std::string& tag = {}) {
    static std::map<std::string, std::unique_ptr<KeyValueSchema>> open;
    std::string id = dir + (autoFlush ? "|auto" : "|manual") + "|" + name + "|" + tag;
    for (const auto& setting : config) id += "|" + setting.first + "=" + setting.second;
    auto& slot = open[id];
    if (!slot) slot = openLibrary(dir, autoFlush, config, name);
    return *slot;
}

RawStore& baseline(const std::string& dir, bool writeAheadLog = false) {
    static std::map<std::string, std::unique_ptr<RawStore>> open;
    auto& slot = open[dir];
    if (!slot) slot = std::make_unique<RawStore>(dir, writeAheadLog);
    return *slot;
}

struct Texts {
    std::vector<std::string> keys;
    std::vector<std::string> values;  // plain value texts
};

constexpr int kWalkLength = 4096;

// A set that stores the value a row already holds changes no page, and its
// commit writes nothing: no journal, no sync. So every set of a benchmark
// writes a value that its store has not held before: the value's round is a
// number that each set of a store (or of one thread's keys in a store) takes
// anew. Both sides take the same sequence, since each side has stores of its
// own.
constexpr int kFirstRound = 10;  // above round 0, which the stores are filled with

int takeRounds(const std::string& store, int count) {
    static std::map<std::string, int> next;
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    int& slot = next.emplace(store, kFirstRound).first->second;
    const int first = slot;
    slot += count;
    return first;
}

// The value text of a set: small (valueOf) or of valueSize bytes.
std::string valueText(int index, int round, std::size_t valueSize) {
    return valueSize == 0 ? valueOf(index, round) : sizedValue(index, round, valueSize);
}

// The texts of iterations sets of keys drawn uniformly from the store's keys
// (key numbers plus offset); each set a round of its own. The draws are
// seeded by the first round, so that each repetition draws anew and both
// sides draw alike.
Texts setTexts(const std::string& store, int keys, int offset, benchmark::IterationCount iterations,
               std::size_t valueSize = 0) {
    const std::size_t count = static_cast<std::size_t>(iterations);
    const int first = takeRounds(store, static_cast<int>(count));
    const std::vector<int> order = walk(keys, static_cast<int>(count), static_cast<unsigned>(first));
    Texts texts;
    texts.keys.reserve(count);
    texts.values.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        const int index = offset + order[n];
        texts.keys.push_back(keyOf("key-", index));
        texts.values.push_back(valueText(index, first + static_cast<int>(n), valueSize));
    }
    return texts;
}

// Times each run of op, for rows that show percentiles (row non-empty).
template <typename Op>
void timedLoop(benchmark::State& state, const std::string& row, Op op) {
    if (row.empty()) {
        std::size_t i = 0;
        for (auto _ : state) op(i++);
        return;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        op(i++);
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    recordLatencies(state, row, samples);
}

// ---- W1, W1d and the scale rows: auto-flush set of an existing key ----

// row: the name under which the times of the sets are pooled for the
// percentiles, empty for none; valueSize as for valueText.
void librarySetExisting(benchmark::State& state, std::string dir, int keys,
                        const StoreConfig& config = {}, const std::string& row = {},
                        std::size_t valueSize = 0) {
    KeyValueSchema& schema = librarySchema(dir, true, config);
    const Texts texts = setTexts(dir, keys, 0, state.max_iterations, valueSize);
    timedLoop(state, row, [&](std::size_t i) { schema.set(texts.keys[i], texts.values[i]); });
}

void baselineSetExisting(benchmark::State& state, std::string dir, int keys,
                         bool writeAheadLog = false, const std::string& row = {},
                         std::size_t valueSize = 0) {
    RawStore& raw = baseline(dir, writeAheadLog);
    const Texts texts = setTexts(dir, keys, 0, state.max_iterations, valueSize);
    timedLoop(state, row, [&](std::size_t i) { raw.set(texts.keys[i], texts.values[i], kStringType); });
}

// ---- W9, W9d: auto-flush set of an existing key while another process watches ----

void librarySetWatched(benchmark::State& state, std::string dir, int keys, const StoreConfig& config = {}) {
    // The file gets its mode from this side's first open, before the watcher opens it.
    librarySchema(dir, true, config);
    const WatcherProcess watcher(dir);
    librarySetExisting(state, dir, keys, config);
}

// ---- W2: auto-flush set of a new key ----

// New keys fall beside keys drawn uniformly from the store's (newKeyOf).
Texts newKeys(int& counter, int count) {
    Texts texts;
    for (int n = 0; n < count; ++n, ++counter) {
        texts.keys.push_back(newKeyOf(10000, counter));
        texts.values.push_back(valueOf(counter, 0));
    }
    return texts;
}

void librarySetNew(benchmark::State& state, std::string dir) {
    static int counter = 0;
    KeyValueSchema& schema = librarySchema(dir, true);
    const Texts texts = newKeys(counter, static_cast<int>(state.max_iterations));
    std::size_t i = 0;
    for (auto _ : state) schema.set(texts.keys[i], texts.values[i]), ++i;
}

void baselineSetNew(benchmark::State& state, std::string dir) {
    static int counter = 0;
    RawStore& raw = baseline(dir);
    const Texts texts = newKeys(counter, static_cast<int>(state.max_iterations));
    std::size_t i = 0;
    for (auto _ : state) raw.set(texts.keys[i], texts.values[i], kStringType), ++i;
}

// ---- W3: AUTO_FLUSH "NO", 10,000 sets then one flush ----

constexpr int kBatch = 10000;

// One batch of texts per iteration: every key of the store once, in an order
// shuffled anew for each batch, each set a round of its own.
std::vector<Texts> batchTexts(const std::string& store, benchmark::IterationCount iterations) {
    std::vector<Texts> batches;
    for (benchmark::IterationCount n = 0; n < iterations; ++n) {
        const int first = takeRounds(store, kBatch);
        Texts texts;
        for (const int index : shuffled(kBatch, static_cast<unsigned>(first))) {
            texts.keys.push_back(keyOf("key-", index));
            texts.values.push_back(valueOf(index, first + static_cast<int>(texts.keys.size())));
        }
        batches.push_back(std::move(texts));
    }
    return batches;
}

void libraryBatch(benchmark::State& state, std::string dir) {
    KeyValueSchema& schema = librarySchema(dir, false);
    const std::vector<Texts> batches = batchTexts(dir, state.max_iterations);
    std::size_t round = 0;
    for (auto _ : state) {
        const Texts& t = batches[round++];
        for (std::size_t i = 0; i < t.keys.size(); ++i) schema.set(t.keys[i], t.values[i]);
        schema.flush();
    }
}

void baselineBatch(benchmark::State& state, std::string dir) {
    RawStore& raw = baseline(dir);
    const std::vector<Texts> batches = batchTexts(dir, state.max_iterations);
    std::vector<RawStore::Pending> pending;
    std::size_t round = 0;
    for (auto _ : state) {
        const Texts& t = batches[round++];
        pending.clear();
        for (std::size_t i = 0; i < t.keys.size(); ++i)
            pending.push_back({&t.keys[i], &t.values[i], kStringType, raw.version(t.keys[i])});
        raw.changeSet(pending);
    }
}

// ---- W4, W10, W12 and the scale rows: get of one key ----

// The keys of a run of gets: one uniform draw over the store's keys per
// iteration, seeded anew for each repetition of stream (the same sequence on
// each side that names a stream of its own), or the hot set: a walk over
// kWalkLength keys, passed over again and again.
enum class Keys { Uniform, HotSet };

std::vector<std::string> getKeys(const std::string& stream, int keys, Keys draw,
                                 benchmark::IterationCount iterations) {
    const std::vector<int> order =
        draw == Keys::HotSet
            ? walk(keys, kWalkLength)
            : walk(keys, static_cast<int>(iterations), static_cast<unsigned>(takeRounds("get " + stream, 1)));
    std::vector<std::string> texts;
    texts.reserve(order.size());
    for (const int index : order) texts.push_back(keyOf("key-", index));
    return texts;
}

// Another schema of the same file, which sets one of its own 100 keys to a
// new value before every tenth get of a reader (the set itself not timed).
struct Writer {
    KeyValueSchema* schema = nullptr;
    int sets = 0;
    void maybeSet(benchmark::State& state, std::size_t get) {
        if (schema == nullptr || get % 10 != 9) return;
        state.PauseTiming();
        schema->set(keyOf("w-", sets % 100), valueOf(sets, 1));
        ++sets;
        state.ResumeTiming();
    }
};
constexpr char kWriterSchema[] = "bench-writer";

// stream names the draws of the keys; the schema object is the one that the
// sets of the same store use (so that no commit of another connection makes
// it read its pages again, as the baseline's one connection never has to),
// unless tag names one of its own.
void libraryGet(benchmark::State& state, std::string dir, int keys, const StoreConfig& config = {},
                Keys draw = Keys::Uniform, const std::string& stream = "library",
                KeyValueSchema* writer = nullptr, const std::string& tag = {}) {
    KeyValueSchema& schema = librarySchema(dir, true, config, kSchemaName, tag);
    const std::vector<std::string> texts = getKeys(dir + " " + stream, keys, draw, state.max_iterations);
    Writer write{writer};
    std::vector<Schema::internal_proxy> out;
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        schema.get(texts[i % texts.size()], out);
        benchmark::DoNotOptimize(out.data());
        write.maybeSet(state, i++);
    }
    if (out.size() != 1) state.SkipWithError("get found no value");
}

void baselineGet(benchmark::State& state, std::string dir, int keys) {
    RawStore& raw = baseline(dir);
    const std::vector<std::string> texts = getKeys(dir + " baseline", keys, Keys::Uniform, state.max_iterations);
    std::vector<Row> out;
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        raw.get(texts[i++], out);
        benchmark::DoNotOptimize(out.data());
    }
    if (out.size() != 1) state.SkipWithError("get found no value");
}

// The caller's decodeString of values that get returned, 16 of them in turn.
void libraryDecode(benchmark::State& state, std::string dir, int keys) {
    KeyValueSchema& schema = librarySchema(dir, true);
    std::vector<std::string> values;
    for (const std::string& key : getKeys(dir + " decode", keys, Keys::Uniform, 16)) {
        std::vector<Schema::internal_proxy> out;
        schema.get(key, out);
        values.push_back(out.at(0).value);
    }
    std::size_t bytes = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string text = Schema::decodeString(values[i++ % values.size()]);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    benchmark::DoNotOptimize(bytes);
}

// ---- W5: getAll ----

void libraryGetAll(benchmark::State& state, std::string dir, int keys) {
    KeyValueSchema& schema = librarySchema(dir, true);
    std::size_t found = 0;
    for (auto _ : state) {
        const std::vector<Schema::internal_proxy> all = schema.getAll();
        found = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    if (found != static_cast<std::size_t>(keys)) state.SkipWithError("getAll lost entries");
}

// The same entries visited one at a time (each entry's texts touched, as a
// caller that keeps nothing would).
void libraryStream(benchmark::State& state, std::string dir, int keys) {
    KeyValueSchema& schema = librarySchema(dir, true);
    std::size_t found = 0;
    for (auto _ : state) {
        std::size_t count = 0;
        std::size_t bytes = 0;
        schema.visitAll([&](const Schema::internal_proxy& entry) {
            ++count;
            bytes += entry.key.size() + entry.value.size();
        });
        benchmark::DoNotOptimize(bytes);
        found = count;
    }
    if (found != static_cast<std::size_t>(keys)) state.SkipWithError("visitAll lost entries");
}

void baselineGetAll(benchmark::State& state, std::string dir, int keys) {
    RawStore& raw = baseline(dir);
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<Row> all;
        raw.getAll(all);
        found = all.size();
        benchmark::DoNotOptimize(all.data());
    }
    if (found != static_cast<std::size_t>(keys)) state.SkipWithError("getAll lost entries");
}

// ---- W6: starts-with query, limit 10 ----

std::vector<std::string> prefixes() {
    // "key-00" and three digits: the keys of one block of a hundred.
    std::vector<std::string> out;
    for (int index : walk(1000, 256)) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "key-00%03d", index);
        out.push_back(buffer);
    }
    return out;
}

void libraryQuery(benchmark::State& state, std::string dir) {
    KeyValueSchema& schema = librarySchema(dir, true);
    const std::vector<std::string> texts = prefixes();
    std::size_t i = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto keys = schema.query(texts[i], Schema::STARTS_WITH, Schema::NO_SORT, 10);
        found = keys.size();
        benchmark::DoNotOptimize(keys.data());
        if (++i == texts.size()) i = 0;
    }
    if (found != 10) state.SkipWithError("query did not find 10 keys");
}

void baselineQuery(benchmark::State& state, std::string dir) {
    RawStore& raw = baseline(dir);
    const std::vector<std::string> texts = prefixes();
    std::vector<std::string> keys;
    std::size_t i = 0;
    for (auto _ : state) {
        keys.clear();
        raw.queryStartsWith(texts[i], keys);
        benchmark::DoNotOptimize(keys.data());
        if (++i == texts.size()) i = 0;
    }
    if (keys.size() != 10) state.SkipWithError("query did not find 10 keys");
}

// ---- W7: constructing a schema object on an existing file ----

void libraryConstruct(benchmark::State& state, std::string dir) {
    ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", dir}});
    for (auto _ : state) {
        KeyValueSchema schema = PersistentManager::initLocal(kSchemaName, kDomainId, kAppId, kUserId);
        benchmark::DoNotOptimize(&schema);
    }
}

void baselineConstruct(benchmark::State& state, std::string dir) {
    for (auto _ : state) RawStore::openAndClose(dir);
}

// ---- W8: 8 threads, each its own schema object and keys ----

constexpr int kThreads = 8;
constexpr int kKeysPerThread = 1000;

template <typename Store, typename Open>
Store& perThread(std::vector<std::unique_ptr<Store>>& stores, std::mutex& lock, int thread,
                 Open open) {
    std::lock_guard<std::mutex> guard(lock);
    if (stores.empty()) stores.resize(kThreads);
    auto& slot = stores[static_cast<std::size_t>(thread)];
    if (!slot) slot = open();
    return *slot;
}

Texts threadTexts(const std::string& dir, int thread, benchmark::IterationCount iterations) {
    return setTexts(dir + "#" + std::to_string(thread), kKeysPerThread, thread * kKeysPerThread, iterations);
}

void libraryThreads(benchmark::State& state, std::string dir) {
    static std::vector<std::unique_ptr<KeyValueSchema>> schemas;
    static std::mutex lock;
    KeyValueSchema& schema = perThread(schemas, lock, state.thread_index(),
                                       [&] { return openLibrary(dir, true); });
    const Texts texts = threadTexts(dir, state.thread_index(), state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) schema.set(texts.keys[i], texts.values[i]), ++i;
}

void baselineThreads(benchmark::State& state, std::string dir) {
    static std::vector<std::unique_ptr<RawStore>> stores;
    static std::mutex lock;
    RawStore& raw = perThread(stores, lock, state.thread_index(),
                              [&] { return std::make_unique<RawStore>(dir); });
    const Texts texts = threadTexts(dir, state.thread_index(), state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) raw.set(texts.keys[i], texts.values[i], kStringType), ++i;
}

// ---- registration ----

// Repetitions are many and short (bench.sh asks for 10; 15 in quick mode, each
// about a third of a full one's length at most, since the median of a few
// short pairs moved by more than a tenth from one quick run to the next), and
// run in rounds among all the others, so that a slow spell of the machine
// meets both sides alike and the medians hold. repetitions, when given,
// replaces the run's number for one workload.
// A workload that only the library runs; the table compares it with another
// row (LevelDB's, or another library row).
template <typename Lib>
void single(const std::string& workload, int iterations, Lib lib,
            benchmark::TimeUnit unit = benchmark::kMicrosecond, int repetitions = 0) {
    schedule({workload + "|library", lib, iterations, unit, 1, repetitions});
}

// Both sides of a workload; their repetitions run in pairs (registerScheduled).
// repetitions, when given, replaces the run's number for one workload.
template <typename Lib, typename Base>
void pair(const std::string& workload, int iterations, Lib lib, Base base,
          benchmark::TimeUnit unit = benchmark::kMicrosecond, int threads = 1,
          int repetitions = 0) {
    schedule({workload + "|library", lib, iterations, unit, threads, repetitions});
    schedule({workload + "|baseline", base, iterations, unit, threads, repetitions});
}

// Stores are made on first use, so a filtered run makes only what it needs.
void registerAll() {
    const int small = 1000;
    const int medium = 10000;
    const int large = 100000;
    const int huge = 1000000;

    const auto lib10k = [=] { return libraryStore("10k", medium, false); };
    const auto base10k = [=] { return baselineStore("10k", medium, false); };
    pair("W1", pick(10000, 300), [=](benchmark::State& s) { librarySetExisting(s, lib10k(), medium); },
         [=](benchmark::State& s) { baselineSetExisting(s, base10k(), medium); });

    const auto libDisk = [=] { return libraryStore("10k-disk", medium, true); };
    const auto baseDisk = [=] { return baselineStore("10k-disk", medium, true); };
    // A durable commit waits for the disk, whose delays vary far more than
    // the work around them: twice as many repetitions (in quick mode 30, the
    // number at which two quick runs in a row agreed on the disk rows).
    pair("W1d", pick(100, 16),
         [=](benchmark::State& s) { librarySetExisting(s, libDisk(), medium, {}, "W1d|library"); },
         [=](benchmark::State& s) { baselineSetExisting(s, baseDisk(), medium, false, "W1d|baseline"); },
         benchmark::kMicrosecond, 1, pick(20, 30));

    // The cost of being watched: the same set with and without a watch of
    // the schema in another process, both on the library.
    const auto libWatched = [=] { return libraryStore("10k-watched", medium, false); };
    const auto libAlone = [=] { return libraryStore("10k-alone", medium, false); };
    pair("W9", pick(10000, 300), [=](benchmark::State& s) { librarySetWatched(s, libWatched(), medium); },
         [=](benchmark::State& s) { librarySetExisting(s, libAlone(), medium); });
    const auto libWatchedDisk = [=] { return libraryStore("10k-watched-disk", medium, true); };
    const auto libAloneDisk = [=] { return libraryStore("10k-alone-disk", medium, true); };
    pair("W9d", pick(100, 16), [=](benchmark::State& s) { librarySetWatched(s, libWatchedDisk(), medium); },
         [=](benchmark::State& s) { librarySetExisting(s, libAloneDisk(), medium); }, benchmark::kMicrosecond, 1,
         pick(20, 30));
    // A schema of the size that settings usually have, and the 10k schema
    // with the file in WAL mode, where the watcher's reads hold off no writer.
    const auto libWatchedSmall = [=] { return libraryStore("100-watched", 100, false); };
    const auto libAloneSmall = [=] { return libraryStore("100-alone", 100, false); };
    pair("W9s", pick(10000, 300), [=](benchmark::State& s) { librarySetWatched(s, libWatchedSmall(), 100); },
         [=](benchmark::State& s) { librarySetExisting(s, libAloneSmall(), 100); });
    const auto libWatchedWal = [=] { return libraryStore("10k-watched-wal", medium, false); };
    const auto libAloneWal = [=] { return libraryStore("10k-alone-wal", medium, false); };
    pair("W9-wal", pick(10000, 1000),
         [=](benchmark::State& s) { librarySetWatched(s, libWatchedWal(), medium, kWal); },
         [=](benchmark::State& s) { librarySetExisting(s, libAloneWal(), medium, kWal); });

    const auto libNew = [=] { return libraryStore("new", medium, false); };
    const auto baseNew = [=] { return baselineStore("new", medium, false); };
    pair("W2", pick(5000, 200), [=](benchmark::State& s) { librarySetNew(s, libNew()); },
         [=](benchmark::State& s) { baselineSetNew(s, baseNew()); });

    // The batch has stores of its own: on the library side its schema object
    // (AUTO_FLUSH "NO") is a second connection, and its commits would make the
    // W1 connection reload its cache, which the baseline's single connection
    // never has to.
    const auto libBatch = [=] { return libraryStore("10k-batch", medium, false); };
    const auto baseBatch = [=] { return baselineStore("10k-batch", medium, false); };
    // In quick mode a repetition is a single batch: as many repetitions as in
    // a full run.
    pair("W3", pick(3, 1), [=](benchmark::State& s) { libraryBatch(s, libBatch()); },
         [=](benchmark::State& s) { baselineBatch(s, baseBatch()); }, benchmark::kMillisecond, 1,
         pick(0, 10));

    const auto lib100k = [=] { return libraryStore("100k", large, false); };
    const auto base100k = [=] { return baselineStore("100k", large, false); };
    pair("W4", pick(100000, 2700), [=](benchmark::State& s) { libraryGet(s, lib100k(), large); },
         [=](benchmark::State& s) { baselineGet(s, base100k(), large); });
    pair("W5", pick(10, 1), [=](benchmark::State& s) { libraryGetAll(s, lib100k(), large); },
         [=](benchmark::State& s) { baselineGetAll(s, base100k(), large); }, benchmark::kMillisecond);
    pair("W6", pick(50, 3), [=](benchmark::State& s) { libraryQuery(s, lib100k()); },
         [=](benchmark::State& s) { baselineQuery(s, base100k()); });

    pair("W7", pick(1500, 70), [=](benchmark::State& s) { libraryConstruct(s, lib10k()); },
         [=](benchmark::State& s) { baselineConstruct(s, base10k()); });

    // Eight writers on one file wait for each other in the busy handler,
    // which sleeps for milliseconds at a time: the repetitions vary widely,
    // so twice as many of them (40 in quick mode, where they are shortest).
    const auto libThreads = [=] { return libraryStore("threads", kThreads * kKeysPerThread, false); };
    const auto baseThreads = [=] { return baselineStore("threads", kThreads * kKeysPerThread, false); };
    pair("W8", pick(1500, 200), [=](benchmark::State& s) { libraryThreads(s, libThreads()); },
         [=](benchmark::State& s) { baselineThreads(s, baseThreads()); }, benchmark::kMicrosecond,
         kThreads, pick(20, 40));

    // Growth with the store: the same set and get at one thousand and one
    // million keys.
    const auto lib1k = [=] { return libraryStore("1k", small, false); };
    const auto base1k = [=] { return baselineStore("1k", small, false); };
    const auto lib1m = [=] { return libraryStore("1m", huge, false); };
    const auto base1m = [=] { return baselineStore("1m", huge, false); };
    pair("W1@1k", pick(10000, 300), [=](benchmark::State& s) { librarySetExisting(s, lib1k(), small); },
         [=](benchmark::State& s) { baselineSetExisting(s, base1k(), small); });
    pair("W1@1m", pick(10000, 300), [=](benchmark::State& s) { librarySetExisting(s, lib1m(), huge); },
         [=](benchmark::State& s) { baselineSetExisting(s, base1m(), huge); });
    pair("W4@1k", pick(100000, 2700), [=](benchmark::State& s) { libraryGet(s, lib1k(), small); },
         [=](benchmark::State& s) { baselineGet(s, base1k(), small); });
    pair("W4@1m", pick(100000, 2700), [=](benchmark::State& s) { libraryGet(s, lib1m(), huge); },
         [=](benchmark::State& s) { baselineGet(s, base1m(), huge); });

    // The opt-in settings: the file in WAL mode, the read cache, streaming.
    const auto libWal = [=] { return libraryStore("10k-wal", medium, false); };
    const auto baseWal = [=] { return baselineStore("10k-wal", medium, false); };
    pair("W1-wal", pick(10000, 1000),
         [=](benchmark::State& s) { librarySetExisting(s, libWal(), medium, kWal); },
         [=](benchmark::State& s) { baselineSetExisting(s, baseWal(), medium, true); });
    const auto libDiskWal = [=] { return libraryStore("10k-disk-wal", medium, true); };
    const auto baseDiskWal = [=] { return baselineStore("10k-disk-wal", medium, true); };
    pair("W1d-wal", pick(100, 16),
         [=](benchmark::State& s) { librarySetExisting(s, libDiskWal(), medium, kWal, "W1d-wal|library"); },
         [=](benchmark::State& s) { baselineSetExisting(s, baseDiskWal(), medium, true, "W1d-wal|baseline"); },
         benchmark::kMicrosecond, 1, pick(20, 30));
    const auto lib100kWal = [=] { return libraryStore("100k-wal", large, false); };
    // The hot set: the gets walk 4,096 keys of the 100,000 again and again.
    single("W4-cached", pick(100000, 2700),
           [=](benchmark::State& s) { libraryGet(s, lib100kWal(), large, kWalCached, Keys::HotSet, "hot", nullptr, "hot"); });
    single("W5-stream", pick(10, 1), [=](benchmark::State& s) { libraryStream(s, lib100k(), large); },
           benchmark::kMillisecond);
    // The same visit of a store filled in key order, where rows lie in the
    // order of the key index.
    const auto lib100kOrdered = [=] { return libraryStore("100k-ordered", large, false, {FillOrder::KeyOrder}); };
    schedule({"W5-order|library", [=](benchmark::State& s) { libraryStream(s, lib100k(), large); }, pick(10, 1),
              benchmark::kMillisecond, 1, 0});
    schedule({"W5-order|ordered", [=](benchmark::State& s) { libraryStream(s, lib100kOrdered(), large); },
              pick(10, 1), benchmark::kMillisecond, 1, 0});

    // The read cache where it cannot hold the store: uniform gets with and
    // without it, on the same file (two schema objects, two connections).
    const auto cachePair = [&](const std::string& workload, int iterations, std::function<std::string()> store,
                               int keys, const StoreConfig& with, const StoreConfig& without) {
        schedule({workload + "|library", [=](benchmark::State& s) { libraryGet(s, store(), keys, with); },
                  iterations, benchmark::kMicrosecond, 1, 0});
        schedule({workload + "|nocache",
                  [=](benchmark::State& s) { libraryGet(s, store(), keys, without, Keys::Uniform, "nocache"); },
                  iterations, benchmark::kMicrosecond, 1, 0});
    };
    const auto lib1mWal = [=] { return libraryStore("1m-wal", huge, false); };
    cachePair("W10", pick(100000, 4000), lib100kWal, large, kWalCached, kWal);
    cachePair("W10@1m", pick(100000, 4000), lib1mWal, huge, kWalCached, kWal);
    cachePair("W10-journal", pick(50000, 2000), lib100k, large, kCached, {});
    // The hot set again, while another schema of the same file commits once
    // per 10 gets; on a store of its own, so that its commits meet no other row.
    const auto lib100kWriter = [=] { return libraryStore("100k-wal-writer", large, false); };
    const auto writer = [=]() -> KeyValueSchema* {
        return &librarySchema(lib100kWriter(), true, kWal, kWriterSchema);
    };
    schedule({"W10-writer|library",
              [=](benchmark::State& s) {
                  libraryGet(s, lib100kWriter(), large, kWalCached, Keys::HotSet, "writer", writer(), "writer");
              },
              pick(50000, 2000), benchmark::kMicrosecond, 1, 0});
    schedule({"W10-writer|nocache",
              [=](benchmark::State& s) {
                  libraryGet(s, lib100kWriter(), large, kWal, Keys::HotSet, "writer-nocache", writer(), "writer");
              },
              pick(50000, 2000), benchmark::kMicrosecond, 1, 0});

    // Values of 100 bytes, 4 KB and 64 KB: set of an existing key and get,
    // and the caller's decodeString of what get returned.
    struct Size {
        const char* tag;
        std::size_t bytes;
        int keys;
        int sets;
        int gets;
    };
    for (const Size& size : {Size{"100", 100, 1000, pick(5000, 300), pick(50000, 2000)},
                             Size{"4k", 4096, 1000, pick(3000, 200), pick(20000, 1000)},
                             Size{"64k", 65536, 256, pick(500, 40), pick(3000, 150)}}) {
        const std::string name = std::string("values-") + size.tag;
        const Fill fill{FillOrder::Shuffled, size.bytes};
        const int keys = size.keys;
        const std::size_t bytes = size.bytes;
        const auto lib = [=] { return libraryStore(name, keys, false, fill); };
        const auto base = [=] { return baselineStore(name, keys, false, fill); };
        pair(std::string("W11@") + size.tag, size.sets,
             [=](benchmark::State& s) { librarySetExisting(s, lib(), keys, {}, {}, bytes); },
             [=](benchmark::State& s) { baselineSetExisting(s, base(), keys, false, {}, bytes); });
        pair(std::string("W12@") + size.tag, size.gets,
             [=](benchmark::State& s) { libraryGet(s, lib(), keys); },
             [=](benchmark::State& s) { baselineGet(s, base(), keys); });
        if (bytes > 100)
            single(std::string("W12-decode@") + size.tag, size.gets,
                   [=](benchmark::State& s) { libraryDecode(s, lib(), keys); });
    }
    // W6's query with enough iterations for a run of microseconds: the
    // library answers it along the key index, against LevelDB's prefix seek.
    single("W6-fast", pick(5000, 200), [=](benchmark::State& s) { libraryQuery(s, lib100k()); });
}

// Peak memory mode: one getAll of the store in dir, in a process of its own;
// the caller reads the process's peak resident set.
int runMemory(const std::string& side, const std::string& dir) {
    std::size_t entries = 0;
    if (side == "library") {
        std::unique_ptr<KeyValueSchema> schema = openLibrary(dir, true);
        const std::vector<Schema::internal_proxy> all = schema->getAll();
        entries = all.size();
    } else if (side == "stream") {
        std::unique_ptr<KeyValueSchema> schema = openLibrary(dir, true);
        schema->visitAll([&](const Schema::internal_proxy& entry) {
            entries += entry.value.empty() ? 0 : 1;
        });
    } else if (side == "empty") {
        // The process alone: what the other sides' peaks are measured above.
        entries = 0;
    } else if (side == "baseline") {
        RawStore raw(dir);
        std::vector<Row> all;
        raw.getAll(all);
        entries = all.size();
    } else {
        std::cerr << "unknown side " << side << "\n";
        return 2;
    }
    std::cout << "entries " << entries << "\n";
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Settings& s = settings();
    s.memoryRoot = "/dev/shm/persistence-bench";
    s.diskRoot = "bench-data";
    std::string memorySide;
    std::string memoryDir;
    s.program = argv[0];
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (std::strcmp(argv[i], "--quick") == 0) {
            s.quick = true;
        } else if (takeOption(argv[i], "--repetitions", value)) {
            s.repetitions = std::stoi(value);
        } else if (takeOption(argv[i], "--memory-root", value)) {
            s.memoryRoot = value;
        } else if (takeOption(argv[i], "--disk-root", value)) {
            s.diskRoot = value;
        } else if (takeOption(argv[i], "--peak-memory", value)) {
            const std::size_t colon = value.find(':');
            memorySide = value.substr(0, colon);
            memoryDir = colon == std::string::npos ? std::string() : value.substr(colon + 1);
        } else if (takeOption(argv[i], "--watch-writer", value)) {
            return runWatchWriter(value);
        } else if (takeOption(argv[i], "--watch-reader", value)) {
            return runWatchReader(value);
        } else if (takeOption(argv[i], "--populate", value)) {
            // --populate=side:dir:count makes the store a peak memory run reads.
            const std::size_t first = value.find(':');
            const std::size_t second = value.rfind(':');
            const std::string side = value.substr(0, first);
            const std::string dir = value.substr(first + 1, second - first - 1);
            const int count = std::stoi(value.substr(second + 1));
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            if (side == "library")
                openLibrary(dir, true).reset();
            else
                createBaselineFile(dir);
            populate(dir, count);
            return 0;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (!memorySide.empty()) return runMemory(memorySide, memoryDir);

    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    registerAll();
    registerWatchBenchmarks();
#ifdef BENCH_WITH_LEVELDB
    registerLevelDbReference();
#endif
    registerScheduled();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
