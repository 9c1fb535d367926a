// The C interface against the C++ interface: the same set of an existing key
// and the same get of one key, on two stores of the same content (tmpfs),
// the two sides of each repetition run one right after the other
// (bench/Fixtures.cpp). The C side goes through persistence_c.h alone.
//
//   persistence_capi_bench [--quick] [--repetitions=N] [--memory-root=DIR]
//                          [google benchmark options]
//
// scripts/bench-capi.sh runs it and prints the ratios.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Bench.h"
#include "persistence/capi/persistence_c.h"
#include "persistence/persistence.h"

namespace bench {
namespace {

constexpr int kKeys = 10000;
constexpr int kFirstRound = 10;  // above round 0, which the stores are filled with

int pick(int full, int quick) { return settings().quick ? quick : full; }

// A fresh value round for each set, so that every set changes its row.
int takeRounds(const std::string& store, int count) {
    static std::map<std::string, int> next;
    int& slot = next.emplace(store, kFirstRound).first->second;
    const int first = slot;
    slot += count;
    return first;
}

struct Texts {
    std::vector<std::string> keys;
    std::vector<std::string> values;
};

Texts setTexts(const std::string& store, benchmark::IterationCount iterations) {
    const int count = static_cast<int>(iterations);
    const int first = takeRounds(store, count);
    Texts texts;
    for (const int index : walk(kKeys, count, static_cast<unsigned>(first))) {
        texts.keys.push_back(keyOf("key-", index));
        texts.values.push_back(valueOf(index, first + static_cast<int>(texts.keys.size())));
    }
    return texts;
}

std::vector<std::string> getKeys(const std::string& stream, benchmark::IterationCount iterations) {
    std::vector<std::string> keys;
    for (const int index : walk(kKeys, static_cast<int>(iterations),
                                static_cast<unsigned>(takeRounds("get " + stream, 1))))
        keys.push_back(keyOf("key-", index));
    return keys;
}

KeyValueSchema& cppSchema(const std::string& dir) {
    static std::map<std::string, std::unique_ptr<KeyValueSchema>> open;
    auto& slot = open[dir];
    if (!slot) slot = openLibrary(dir, true);
    return *slot;
}

// Stops the run with the error of a failed C call.
bool failed(benchmark::State& state, pst_status status, pst_error* error) {
    if (status == PST_OK) return false;
    state.SkipWithError(pst_error_message(error, nullptr));
    pst_error_destroy(error);
    return true;
}

pst_schema* cSchema(benchmark::State& state, const std::string& dir) {
    static std::map<std::string, pst_schema*> open;  // for the whole process
    pst_schema*& slot = open[dir];
    if (slot != nullptr) return slot;
    pst_error* error = nullptr;
    pst_map* values = nullptr;
    pst_status status = pst_map_create(&values, &error);
    if (status == PST_OK)
        status = pst_map_set(values, "Directories/VarPath", PST_NUL_TERMINATED, dir.data(),
                             dir.size(), &error);
    if (status == PST_OK) status = pst_config_use_values(PST_CONFIG_SYSTEM, values, &error);
    pst_map_destroy(values);
    if (status == PST_OK)
        status = pst_schema_open_local(kSchemaName, PST_NUL_TERMINATED, kDomainId,
                                       PST_NUL_TERMINATED, kAppId, PST_NUL_TERMINATED, kUserId,
                                       PST_NUL_TERMINATED, nullptr, &slot, &error);
    return failed(state, status, error) ? nullptr : slot;
}

void cSet(benchmark::State& state, const std::string& dir) {
    pst_schema* schema = cSchema(state, dir);
    if (schema == nullptr) return;
    const Texts texts = setTexts(dir, state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) {
        pst_error* error = nullptr;
        const std::string& key = texts.keys[i];
        const std::string& value = texts.values[i++];
        const pst_status status =
            pst_schema_set_text(schema, key.data(), key.size(), value.data(), value.size(), &error);
        if (failed(state, status, error)) break;
    }
}

void cppSet(benchmark::State& state, const std::string& dir) {
    KeyValueSchema& schema = cppSchema(dir);
    const Texts texts = setTexts(dir, state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) schema.set(texts.keys[i], texts.values[i]), ++i;
}

// A get and a look at the value it found, on both sides.
void cGet(benchmark::State& state, const std::string& dir) {
    pst_schema* schema = cSchema(state, dir);
    if (schema == nullptr) return;
    const std::vector<std::string> keys = getKeys(dir, state.max_iterations);
    std::size_t i = 0;
    for (auto _ : state) {
        pst_error* error = nullptr;
        pst_entries* entries = nullptr;
        const std::string& key = keys[i++];
        const pst_status status = pst_schema_get(schema, key.data(), key.size(), &entries, &error);
        if (failed(state, status, error)) break;
        std::size_t length = 0;
        benchmark::DoNotOptimize(pst_entry_serialized(pst_entries_at(entries, 0), &length));
        benchmark::DoNotOptimize(length);
        pst_entries_destroy(entries);
    }
}

void cppGet(benchmark::State& state, const std::string& dir) {
    KeyValueSchema& schema = cppSchema(dir);
    const std::vector<std::string> keys = getKeys(dir, state.max_iterations);
    std::vector<Schema::internal_proxy> out;
    std::size_t i = 0;
    for (auto _ : state) {
        out.clear();
        schema.get(keys[i++], out);
        benchmark::DoNotOptimize(out.front().value.data());
        benchmark::DoNotOptimize(out.front().value.size());
    }
}

void registerAll() {
    // Four stores of the same content: each side of each row has its own
    // file and connection, as the rows of bench/StoreBench.cpp do.
    const auto store = [](const char* name) {
        return [name] { return libraryStore(name, kKeys, false); };
    };
    const auto setC = store("capi-set-c"), setCpp = store("capi-set-cpp");
    const auto getC = store("capi-get-c"), getCpp = store("capi-get-cpp");
    schedule({"C1|c", [=](benchmark::State& s) { cSet(s, setC()); }, pick(10000, 1000),
              benchmark::kMicrosecond, 1, 0});
    schedule({"C1|cpp", [=](benchmark::State& s) { cppSet(s, setCpp()); }, pick(10000, 1000),
              benchmark::kMicrosecond, 1, 0});
    schedule({"C2|c", [=](benchmark::State& s) { cGet(s, getC()); }, pick(100000, 10000),
              benchmark::kMicrosecond, 1, 0});
    schedule({"C2|cpp", [=](benchmark::State& s) { cppGet(s, getCpp()); }, pick(100000, 10000),
              benchmark::kMicrosecond, 1, 0});
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    using namespace bench;
    Settings& s = settings();
    s.memoryRoot = "/dev/shm/persistence-capi-bench";
    s.program = argv[0];
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string value;
        if (std::strcmp(argv[i], "--quick") == 0)
            s.quick = true;
        else if (takeOption(argv[i], "--repetitions", value))
            s.repetitions = std::stoi(value);
        else if (takeOption(argv[i], "--memory-root", value))
            s.memoryRoot = value;
        else
            rest.push_back(argv[i]);
    }
    s.diskRoot = s.memoryRoot;
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    registerAll();
    registerScheduled();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
