/*
 * Collects the workloads in a process-wide list, hands them to Google Benchmark in interleaved
 * rounds, and makes the keys, values and filled store folders they run on. Workloads are scheduled
 * first; registerScheduled has to follow the last of them, as it registers what the list holds at
 * that moment. Keys, values and draws depend only on their arguments, so the sides of a comparison
 * can get equal data. A store folder is made at its first request and remembered by name, so the
 * root folders in the settings must be set before that.
 */
#include <cstring>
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
    // The family is the name up to its first '-', '@' or '|': "W1d-wal|library" belongs to "W1d".
    // A stable sort keeps the scheduled order within a family, and so the sides of a row next to
    // each other. Families compare as text, so "W10" comes before "W2".
    std::stable_sort(scheduled().begin(), scheduled().end(),
                     [&](const Scheduled& a, const Scheduled& b) { return family(a.name) < family(b.name); });
    int rounds = 0;
    for (Scheduled& entry : scheduled()) {
        // Stored back into the entry, because the round loop below compares against the resolved
        // number.
        if (entry.repetitions <= 0) entry.repetitions = settings().repetitions;
        rounds = std::max(rounds, entry.repetitions);
    }
    const auto add = [](const Scheduled& entry, const std::string& name) {
        auto* b = benchmark::RegisterBenchmark(name.c_str(), entry.run);
        // One repetition per registration, as the rounds do the repeating; a higher number would
        // run a row's repetitions back to back and separate the paired sides.
        b->Iterations(entry.iterations)->UseRealTime()->Unit(entry.unit)->Repetitions(1);
        if (entry.threads > 1) b->Threads(entry.threads);
    };
    // First a round that the table leaves out: the first run of a workload
    // meets a store just made and cold caches (a cached get's first run took
    // twenty times as long as the next ones), and would be one of the few
    // repetitions that a ratio's median is taken from.
    for (const Scheduled& entry : scheduled()) {
        Scheduled warmUp = entry;
        // Captures its own copy of run, since Google Benchmark calls it long after this loop has
        // ended. The flag makes recordLatencies drop the samples of this run.
        warmUp.run = [run = entry.run](benchmark::State& state) {
            settings().warmingUp = true;
            run(state);
            settings().warmingUp = false;
        };
        add(warmUp, entry.name + kWarmUpMark);
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Scheduled& entry : scheduled()) {
            // With rows of 10 and 20 repetitions there are 20 rounds, and the shorter row is left
            // out from round index 10 on.
            if (round < entry.repetitions) add(entry, entry.name);
        }
    }
}

// Padding to seven digits makes text order equal number order up to 9999999: index 42 with "key-"
// gives "key-0000042".
std::string keyOf(const std::string& prefix, int index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%07d", index);
    return prefix + buffer;
}

// keys must be above 0, as it is the divisor. If counter 5 draws 1234, the key is
// "key-0001234.n5", which sorts after "key-0001234" and before "key-0001235"; the counter at the
// end keeps new keys distinct.
std::string newKeyOf(int keys, int counter) {
    // splitmix64 of the counter: a fixed, well spread draw.
    std::uint64_t z = static_cast<std::uint64_t>(counter) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return keyOf("key-", static_cast<int>(z % static_cast<std::uint64_t>(keys))) + ".n" +
           std::to_string(counter);
}

std::string valueOf(int index, int round) {
    return "value " + std::to_string(index) + "/" + std::to_string(round);
}

std::string sizedValue(int index, int round, std::size_t size) {
    // One text of words, cut to size after a head that names the value.
    static const std::string body = [] {
        // The fixed seed gives the same body in every process, and the static builds it once, even
        // when several threads ask first.
        std::mt19937 rng(4242);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<int> length(1, 9);
        std::uniform_int_distribution<int> rare(0, 199);
        std::string text;
        std::size_t line = 0;
        while (text.size() < (1u << 17)) {
            const int n = length(rng);
            for (int i = 0; i < n; ++i) text += static_cast<char>(letter(rng));
            const int r = rare(rng);
            if (r == 0) text += " & ";
            else if (r == 1) text += " <b> ";
            else if (r == 2) text += "\xC3\xA9";  // U+00E9
            // A line breaks after the word that takes it past 72 bytes; line holds the offset
            // where the current one starts.
            text += text.size() - line > 72 ? '\n' : ' ';
            if (text.back() == '\n') line = text.size();
        }
        return text;
    }();
    std::string text = valueOf(index, round) + ": ";
    // size must exceed the head: "value 3/0: " has 11 bytes, so 11 throws and 12 leaves one byte
    // of body. The upper limit is the head plus the whole body.
    if (text.size() >= size || size - text.size() > body.size()) throw std::invalid_argument("value size");
    text.append(body, 0, size - text.size());
    // Never end inside a two-byte letter.
    if (static_cast<unsigned char>(text.back()) == 0xC3) text.back() = '.';
    return text;
}

std::vector<int> shuffled(int keys, unsigned seed) {
    std::vector<int> order(static_cast<std::size_t>(keys));
    for (int i = 0; i < keys; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

void recordLatencies(benchmark::State& state, const std::string& row, const std::vector<double>& samples) {
    static std::map<std::string, std::vector<double>> pools;
    static std::mutex lock;
    // Returns before the pool is touched, so warm-up samples never reach a percentile.
    if (settings().warmingUp) return;
    std::lock_guard<std::mutex> guard(lock);
    std::vector<double>& pool = pools[row];
    pool.insert(pool.end(), samples.begin(), samples.end());
    // The counters describe the whole pool so far, so the row's last repetition carries the
    // figures for all of them. Sorting a copy leaves the pool in arrival order.
    std::vector<double> sorted = pool;
    std::sort(sorted.begin(), sorted.end());
    // With no samples, size() - 1 in the rank below would wrap around.
    if (sorted.empty()) return;
    const auto at = [&](double q) {
        // Rounds to the nearest rank: for 101 samples, 0.99 * 100 + 0.5 is 99.5, cut to index 99,
        // the second largest.
        const std::size_t rank = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
        return sorted[rank];
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["p999_us"] = at(0.999);
    state.counters["samples"] = static_cast<double>(sorted.size());
}

// Draws may repeat, unlike those of shuffled; keys must be at least 1 for the range to be valid.
std::vector<int> walk(int keys, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(0, keys - 1);
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int& index : order) index = any(rng);
    return order;
}

std::string freshFolder(const std::string& name, bool onDisk) {
    // name has to be relative, because joining an absolute path would discard the root, and the
    // folder is deleted with all its content.
    const std::filesystem::path dir =
        std::filesystem::path(onDisk ? settings().diskRoot : settings().memoryRoot) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::unique_ptr<KeyValueSchema> openLibrary(const std::string& dir, bool autoFlush,
                                            const StoreConfig& config, const std::string& name) {
    StoreConfig values = config;
    // Set after the copy, so dir wins over a path in config. The values are handed over before
    // initLocal, which is given no folder itself.
    values["Directories/VarPath"] = dir;
    ConfigService::useValues(ConfigService::SYSTEM, values);
    std::map<std::string, std::string> properties{
        {KeyValueSchema::AUTO_FLUSH,
         autoFlush ? KeyValueSchema::ENABLE_PROPERTY : KeyValueSchema::DISABLE_PROPERTY}};
    return std::make_unique<KeyValueSchema>(
        PersistentManager::initLocal(name, kDomainId, kAppId, kUserId, properties));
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

std::string libraryStore(const std::string& name, int keys, bool onDisk, const Fill& fill) {
    const std::string id = "lib-" + name;
    // Held through the whole fill, so a second thread asking for the same name waits and then
    // finds the finished folder. Only the name is looked up: a later call with other keys or fill
    // gets the first store.
    std::lock_guard<std::mutex> guard(madeLock());
    auto found = made().find(id);
    if (found != made().end()) return found->second;
    const std::string dir = freshFolder(id, onDisk);
    openLibrary(dir, true).reset();  // creates the file and registers the schema
    populate(dir, keys, fill);
    // Recorded only after the fill, so a failed attempt is not reused and the next call starts
    // from an emptied folder.
    made()[id] = dir;
    return dir;
}

std::string baselineStore(const std::string& name, int keys, bool onDisk, const Fill& fill) {
    const std::string id = "base-" + name;
    std::lock_guard<std::mutex> guard(madeLock());
    auto found = made().find(id);
    if (found != made().end()) return found->second;
    const std::string dir = freshFolder(id, onDisk);
    // Has to precede populate, which opens only an existing file and throws when the schema is not
    // registered.
    createBaselineFile(dir);
    populate(dir, keys, fill);
    made()[id] = dir;
    return dir;
}

bool takeOption(const char* arg, const char* name, std::string& value) {
    const std::size_t length = std::strlen(name);
    // The '=' must follow the name at once, so "--repetitionsX=5" is not taken for
    // "--repetitions". "--repetitions=" matches with an empty value.
    if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
    value = arg + length + 1;
    return true;
}

}  // namespace bench
