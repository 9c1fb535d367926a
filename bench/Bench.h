#pragma once

// Shared pieces of the store benchmarks: run settings, store folders, key and
// value texts, and the baseline that runs the store's statements directly on
// SQLite's C interface.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class KeyValueSchema;

namespace bench {

struct Settings {
    bool quick = false;
    std::atomic<bool> warmingUp{false};  // during the warm-up round, which the table leaves out
    int repetitions = 10;    // rounds of every workload unless it asks for more
    std::string memoryRoot;  // tmpfs folder for the in-memory workloads
    std::string diskRoot;    // folder on the working disk
    std::string program;     // this benchmark program, for its child runs
};
Settings& settings();

// The runs of one side of a workload ("W1|library", "W1|baseline",
// "W1|leveldb"), each repetition one run of iterations iterations.
struct Scheduled {
    std::string name;
    std::function<void(benchmark::State&)> run;
    int iterations;
    benchmark::TimeUnit unit;
    int threads;
    int repetitions;  // 0: settings().repetitions
};
void schedule(Scheduled entry);
// Registers every scheduled run in rounds: round r runs the r-th repetition of
// every workload, its sides one right after the other, so that the library
// and the baseline of one repetition meet the same state of the machine and
// the ratio of each pair can be taken. Before them, one warm-up round runs
// every workload once under its name followed by kWarmUpMark.
void registerScheduled();

// Takes "NAME=VALUE" from a command-line argument: true, and value set, when
// arg is that option.
bool takeOption(const char* arg, const char* name, std::string& value);
extern const char* const kWarmUpMark;

// Identity of the benchmark schema; the same for both sides.
extern const char* const kSchemaName;
extern const char* const kDomainId;
extern const char* const kAppId;
extern const char* const kUserId;
extern const char* const kDeviceId;  // the device id of a local schema

std::string keyOf(const std::string& prefix, int index);
std::string valueOf(int index, int round);
// The key of the counter-th new key of a set into a store of keys keys: it
// follows a key drawn uniformly from the store's, and no other key is it.
std::string newKeyOf(int keys, int counter);
// A value text of exactly size bytes that no other (index, round) has: text
// of words and lines, mostly ASCII, with now and then a character that XML
// escapes (&, <) and a two-byte UTF-8 letter, as texts that users keep are.
std::string sizedValue(int index, int round, std::size_t size);
// count keys drawn uniformly from 0..keys-1 by a generator seeded with seed,
// the same for every side that draws with that seed.
std::vector<int> walk(int keys, int count, unsigned seed = 12345);
// The numbers 0..keys-1 in an order shuffled with seed.
std::vector<int> shuffled(int keys, unsigned seed);

// How a store is filled: its keys in a shuffled order (the same for every
// store, so the rows of a table come in the same order on each side) or in
// key order; the values small (valueOf) or of valueSize bytes (sizedValue).
enum class FillOrder { Shuffled, KeyOrder };
struct Fill {
    FillOrder order = FillOrder::Shuffled;
    std::size_t valueSize = 0;
};

// Folders holding one populated data.bin each, made once per process.
// The library folder is created through the library (file and registration)
// and then filled with rows; the baseline folder gets the same tables from
// the same creation texts. Both hold `keys` keys named keyOf("key-", i).
std::string libraryStore(const std::string& name, int keys, bool onDisk, const Fill& fill = {});
std::string baselineStore(const std::string& name, int keys, bool onDisk, const Fill& fill = {});

// Per-operation times of a row, pooled over its repetitions (the warm-up
// left out): appends samples (microseconds) to the row's pool and puts the
// pool's median, 99th and 99.9th percentiles and size into the run's
// counters p50_us, p99_us, p999_us and samples, which the table prints.
void recordLatencies(benchmark::State& state, const std::string& row,
                     const std::vector<double>& samples);

// Store settings of the library's configuration beside Directories/VarPath.
using StoreConfig = std::map<std::string, std::string>;

// A schema object on the store in folder dir (Directories/VarPath = dir),
// with the store settings of config; the benchmark schema unless name says
// another.
std::unique_ptr<KeyValueSchema> openLibrary(const std::string& dir, bool autoFlush,
                                            const StoreConfig& config = {},
                                            const std::string& name = kSchemaName);

// The notice delay of a watch (WatchBench.cpp): its benchmarks, and the child
// run that writes the commits (--watch-writer=dir:commits).
void registerWatchBenchmarks();
int runWatchWriter(const std::string& dirAndCommits);

// A second process that watches the benchmark schema of the store in dir
// while this object lives (--watch-reader=dir).
class WatcherProcess {
public:
    explicit WatcherProcess(const std::string& dir);
    ~WatcherProcess();
    WatcherProcess(const WatcherProcess&) = delete;
    WatcherProcess& operator=(const WatcherProcess&) = delete;

private:
    std::string dir_;
};
int runWatchReader(const std::string& dir);

// One row as the baseline reads it.
struct Row {
    std::string key;
    std::string text;
    std::int32_t type = 0;
    std::int32_t version = 0;
};

// The baseline: one connection, every statement prepared once, with the same
// texts, bindings and sequence per operation as the store uses.
class RawStore {
public:
    // writeAheadLog: the connection puts the file into WAL mode with the
    // same statements as the library's "Database/JournalMode" = "WAL", and
    // reserves the log's space as the library does.
    explicit RawStore(const std::string& dir, bool writeAheadLog = false);
    ~RawStore();
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    // Auto-flush set of one single-valued key: version lookup, update, and an
    // insert when the update changed nothing.
    void set(const std::string& key, const std::string& text, std::int32_t type);
    // The version lookup alone (what a set does before the value is kept).
    std::int32_t version(const std::string& key);
    // A change set of several sets in one transaction.
    struct Pending {
        const std::string* key;
        const std::string* text;
        std::int32_t type;
        std::int32_t version;
    };
    void changeSet(const std::vector<Pending>& pending);

    void get(const std::string& key, std::vector<Row>& out);
    // As the library reads a whole schema: a sample of the table's rows, then
    // one pass over the table where the schema's rows are a third of the
    // sample or more, getAll's statement otherwise.
    void getAll(std::vector<Row>& out);
    void queryStartsWith(const std::string& prefix, std::vector<std::string>& keys);

    // What constructing a schema object on an existing file does to SQLite:
    // open, look the schema up, read its metadata, prepare every statement,
    // then finalize and close.
    static void openAndClose(const std::string& dir);

private:
    void write(const std::string& key, const std::string& text, std::int32_t type,
               std::int32_t version);

    sqlite3* db = nullptr;
    int schemaId = 0;
    sqlite3_stmt* selectKey = nullptr;
    sqlite3_stmt* selectAll = nullptr;
    sqlite3_stmt* sampleRows = nullptr;
    sqlite3_stmt* scanAll = nullptr;
    sqlite3_stmt* update = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* query = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
};

// Fills the folder's data.bin (schema already registered) with keys.
void populate(const std::string& dir, int keys, const Fill& fill = {});

// Creates data.bin in dir as the store creates a new file, and registers the
// benchmark schema in it.
void createBaselineFile(const std::string& dir);

// The folder for name under the memory or disk root, emptied.
std::string freshFolder(const std::string& name, bool onDisk);

}  // namespace bench
