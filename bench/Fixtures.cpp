#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "Bench.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/platform/ConfigService.h"

namespace bench {

const char* const kSchemaName = "bench";
const char* const kDomainId = "7";
const char* const kAppId = "app";
const char* const kUserId = "user";
const char* const kDeviceId = "LOCAL_DEVICE";
const char* const kWarmUpMark = " (warm-up)";

Settings& settings() {
    static Settings value;
    return value;
}

namespace {
std::vector<Scheduled>& scheduled() {
    static std::vector<Scheduled> entries;
    return entries;
}
}  // namespace

void schedule(Scheduled entry) { scheduled().push_back(std::move(entry)); }

void registerScheduled() {
    // Within a round, the rows of one family ("W1d", "W1d-wal", "W1d@1m") run
    // together, so that a row compared with another family member or with
    // LevelDB's run of it meets the same state of the machine too.
    const auto family = [](const std::string& name) { return name.substr(0, name.find_first_of("-@|")); };
    std::stable_sort(scheduled().begin(), scheduled().end(),
                     [&](const Scheduled& a, const Scheduled& b) { return family(a.name) < family(b.name); });
    int rounds = 0;
    for (Scheduled& entry : scheduled()) {
        if (entry.repetitions <= 0) entry.repetitions = settings().repetitions;
        rounds = std::max(rounds, entry.repetitions);
    }
    const auto add = [](const Scheduled& entry, const std::string& name) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), entry.run);
        b->Iterations(entry.iterations)->UseRealTime()->Unit(entry.unit)->Repetitions(1);
        if (entry.threads > 1) b->Threads(entry.threads);
    };
    // First a round that the table leaves out: the first run of a workload
    // meets a store just made and cold caches (a cached get's first run took
    // twenty times as long as the next ones), and would be one of the few
    // repetitions that a ratio's median is taken from.
    for (const Scheduled& entry : scheduled()) add(entry, entry.name + kWarmUpMark);
    for (int round = 0; round < rounds; ++round) {
        for (const Scheduled& entry : scheduled()) {
            if (round < entry.repetitions) add(entry, entry.name);
        }
    }
}

std::string keyOf(const std::string& prefix, int index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%07d", index);
    return prefix + buffer;
}

std::string valueOf(int index, int round) {
    return "value " + std::to_string(index) + "/" + std::to_string(round);
}

std::vector<int> walk(int keys, int count) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> any(0, keys - 1);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int& index : order) index = any(rng);
    return order;
}

std::string freshFolder(const std::string& name, bool onDisk) {
    const std::filesystem::path dir =
        std::filesystem::path(onDisk ? settings().diskRoot : settings().memoryRoot) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::unique_ptr<KeyValueSchema> openLibrary(const std::string& dir, bool autoFlush,
                                            const StoreConfig& config) {
    StoreConfig values = config;
    values["Directories/VarPath"] = dir;
    ConfigService::useValues(ConfigService::SYSTEM, values);
    std::map<std::string, std::string> properties{
        {KeyValueSchema::AUTO_FLUSH,
         autoFlush ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY}};
    return std::make_unique<KeyValueSchema>(
        PersistentManager::initLocal(kSchemaName, kDomainId, kAppId, kUserId, properties));
}

namespace {
std::map<std::string, std::string>& made() {
    static std::map<std::string, std::string> folders;
    return folders;
}

// Threads of one benchmark may ask for their store at the same time.
std::mutex& madeLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

std::string libraryStore(const std::string& name, int keys, bool onDisk, const std::string& prefix) {
    const std::string id = "lib-" + name;
    std::lock_guard<std::mutex> guard(madeLock());
    auto found = made().find(id);
    if (found != made().end()) return found->second;
    const std::string dir = freshFolder(id, onDisk);
    openLibrary(dir, true).reset();  // creates the file and registers the schema
    populate(dir, keys, prefix);
    made()[id] = dir;
    return dir;
}

std::string baselineStore(const std::string& name, int keys, bool onDisk, const std::string& prefix) {
    const std::string id = "base-" + name;
    std::lock_guard<std::mutex> guard(madeLock());
    auto found = made().find(id);
    if (found != made().end()) return found->second;
    const std::string dir = freshFolder(id, onDisk);
    createBaselineFile(dir);
    populate(dir, keys, prefix);
    made()[id] = dir;
    return dir;
}

}  // namespace bench
