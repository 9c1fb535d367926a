#pragma once

// What a store written by the crash workload (Workloads.h) holds, read the
// way a caller reads it: the number of the one change set it holds, whole.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Workloads.h"
#include "persistence/persistence.h"

namespace reliability {

// The number of the change set that the crash schema holds, read through
// schema: 0 for none.
inline long storedChangeSet(KeyValueSchema& schema) {
    if (!schema.exist(crashKey(0))) return 0;
    std::vector<Schema::internal_proxy> out;
    schema.get(crashKey(0), out);
    return static_cast<long>(Schema::decodeInt(out.at(0).value));
}

// Writes and flushes change set n of the crash workload (Workloads.h).
inline void writeCrashChangeSet(KeyValueSchema& schema, long n) {
    if (n % kCrashRemoveAllEvery == 0)
        schema.removeAll();
    else if (n > 1)
        schema.remove(crashMarker(n - 1));
    for (int i = 0; i < kCrashKeys; ++i) schema.set(crashKey(i), static_cast<std::int64_t>(n));
    schema.set(kCrashBlobKey, crashBlob(n));
    schema.set(crashMarker(n), static_cast<std::int64_t>(n));
    schema.flush();
}

// The number of the change set that the crash schema of the store holds, 0
// when empty. Any other content adds a description to problem (and gives -1
// when not even the first key is there).
inline long storedCrashChangeSet(std::string& problem) {
    std::map<std::string, std::string> props{{KeyValueSchema::AUTO_FLUSH, "NO"}};
    KeyValueSchema schema = PersistentManager::initLocal(kCrashSchema, kDomain, kApp, kUser, props);
    std::map<std::string, std::string> entries;
    for (const auto& e : schema.getAll()) {
        if (!entries.emplace(e.key, e.value).second) problem += "key " + e.key + " twice; ";
    }
    if (entries.empty()) return 0;
    const auto k0 = entries.find(crashKey(0));
    if (k0 == entries.end()) {
        problem += "no " + crashKey(0) + "; ";
        return -1;
    }
    const long n = static_cast<long>(Schema::decodeInt(k0->second));
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kCrashKeys; ++i) expected[crashKey(i)] = Schema::encodeInt(n);
    expected[kCrashBlobKey] = Schema::encodeString(crashBlob(n));
    expected[crashMarker(n)] = Schema::encodeInt(n);
    if (entries != expected) {
        problem += "content is not change set " + std::to_string(n) + " whole:";
        for (const auto& e : entries) problem += " " + e.first;
        problem += "; ";
    }
    return n;
}

}  // namespace reliability
