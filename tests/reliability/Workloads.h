#pragma once

// Names and values shared by the reliability tests and the worker program
// they start, so that both sides agree on what a change set looks like.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace reliability {

inline const std::string kDomain = "reliability";
inline const std::string kApp = "app";
inline const std::string kUser = "user";

// Crash writer: change set n sets kCrashKeys integer keys and one long text
// to n, moves the marker key from marker(n - 1) to marker(n) and, every
// kCrashRemoveAllEvery-th set, starts with a removeAll instead of the move.
inline const std::string kCrashSchema = "crash";
constexpr int kCrashKeys = 6;
constexpr long kCrashRemoveAllEvery = 7;
inline const std::string kCrashBlobKey = "blob";

inline std::string crashKey(int i) { return "k" + std::to_string(i); }
inline std::string crashMarker(long n) { return "m" + std::to_string(n); }
// About 3000 bytes, so that a change set spans several pages.
inline std::string crashBlob(long n) {
    const std::string unit = std::to_string(n) + ";";
    std::string out;
    while (out.size() < 3000) out += unit;
    return out;
}

// Contention workers: every thread writes keys of its own in a schema object
// of its own, keys of its own through a copy of one schema shared by all
// threads of its process, and appends to one key of a multi-valued schema
// that every thread of every process writes.
inline const std::string kOwnSchema = "contention-own";
inline const std::string kSharedSchema = "contention-shared";
inline const std::string kMultiSchema = "contention-multi";
inline const std::string kMultiKey = "log";
constexpr int kOwnKeysPerThread = 4;

inline std::string writerId(int process, int thread) {
    return "p" + std::to_string(process) + "t" + std::to_string(thread);
}
inline std::string ownKey(int process, int thread, int slot) {
    return writerId(process, thread) + "k" + std::to_string(slot);
}
inline std::string multiValue(int process, int thread, long iteration) {
    return writerId(process, thread) + "i" + std::to_string(iteration);
}

// Store settings of the suites' runs, the same for a test and its workers:
// "default" none (the file as it is made by default), "cache" the read cache,
// "wal" the write-ahead log (synchronous FULL), "wal-normal" the log with
// synchronous NORMAL, "wal-cache" the log (FULL) and the read cache. A
// worker takes its mode from the variable kStoreModeVariable.
inline const char* const kStoreModeVariable = "RELIABILITY_STORE_MODE";
inline std::map<std::string, std::string> storeConfig(const std::string& folder, const std::string& mode) {
    std::map<std::string, std::string> config{{"Directories/VarPath", folder}};
    if (mode == "cache" || mode == "wal-cache") config["Database/ReadCacheEntries"] = "256";
    if (mode == "wal" || mode == "wal-normal" || mode == "wal-cache") config["Database/JournalMode"] = "WAL";
    if (mode == "wal-normal") config["Database/Synchronous"] = "NORMAL";
    return config;
}

// Coherence: a writer sets kCoherenceKey of kCoherenceSchema to each number
// that it reads, then prints it.
inline const std::string kCoherenceSchema = "coherence";
inline const std::string kCoherenceKey = "value";

// Long run: a writer makes kLongRunKeys keys of the schema kLongRunSchema take
// values of about kLongRunValueBytes bytes, one auto-flushed set at a time.
inline const std::string kLongRunSchema = "long-run";
constexpr int kLongRunKeys = 200;
constexpr std::size_t kLongRunValueBytes = 600;

// An integer from the environment, or fallback when unset or not a number.
inline long envLong(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end != nullptr && *end == '\0') ? value : fallback;
}

}  // namespace reliability
