// The program that the reliability tests start in child processes.
//
//   reliability_worker crash-writer <folder>
//       Writes change sets of the crash workload (Workloads.h) to the store in
//       <folder> for ever, continuing from what the store holds, and prints
//       "ready <n>" once open, then the number of every change set whose
//       flush returned. The test kills it at random moments.
//
//   reliability_worker contend <folder> <process> <threads> <iterations> <fresh>
//       Prints "ready", waits for a line on its input, then runs <threads>
//       threads: all of them first create the schema <fresh> at once, then
//       each runs the contention workload. Prints "ops <n>" and exits 0, or
//       writes what failed to standard error and exits 1.
//
//   reliability_worker echo-writer <folder>
//       Prints "ready", then for every number n on its input sets
//       kCoherenceKey to n (every tenth n removes the key first, in a flush of
//       its own) and prints n once the set has returned. Exits 0 at the end of
//       its input.
//
//   reliability_worker long-writer <folder> <sets>
//       Prints "ready", waits for a line, then makes <sets> auto-flushed sets
//       of the long-run workload and prints "done".
//
//   reliability_worker first-open <folder> <process>
//       Prints "ready", waits for a line on its input, then opens the schema
//       kSharedSchema (the store's first use when <folder> is empty) and
//       stores one value. Exits 0, or 1 after writing what failed.

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CrashState.h"
#include "Workloads.h"
#include "persistence/persistence.h"

using namespace reliability;

namespace {

void writeOut(const std::string& line) {
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n <= 0) std::_Exit(3);
        done += static_cast<std::size_t>(n);
    }
}

void useFolder(const std::string& folder) {
    const char* mode = std::getenv(kStoreModeVariable);
    ConfigService::useValues(ConfigService::SYSTEM, storeConfig(folder, mode != nullptr ? mode : "default"));
}


int crashWriter(const std::string& folder) {
    useFolder(folder);
    std::map<std::string, std::string> props{{KeyValueSchema::AUTO_FLUSH, "NO"}};
    KeyValueSchema schema = PersistentManager::initLocal(kCrashSchema, kDomain, kApp, kUser, props);
    long n = storedChangeSet(schema);
    writeOut("ready " + std::to_string(n));
    for (;;) {
        ++n;
        writeCrashChangeSet(schema, n);
        writeOut(std::to_string(n));
    }
}

class Barrier {
public:
    explicit Barrier(int count) : count_(count) {}
    void arriveAndWait() {
        std::unique_lock<std::mutex> guard(mutex_);
        const int generation = generation_;
        if (++arrived_ == count_) {
            arrived_ = 0;
            ++generation_;
            cv_.notify_all();
            return;
        }
        cv_.wait(guard, [&] { return generation != generation_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_;
    int arrived_ = 0;
    int generation_ = 0;
};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void expectStored(KeyValueSchema& schema, const std::string& key, std::int64_t expected) {
    std::vector<Schema::internal_proxy> out;
    schema.get(key, out);
    if (out.size() != 1 || Schema::decodeInt(out[0].value) != expected)
        throw Failure("read of " + key + " did not give " + std::to_string(expected));
}

int contend(const std::string& folder, int process, int threads, long iterations,
            const std::string& fresh) {
    useFolder(folder);
    std::map<std::string, std::string> multiProps{{KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY, "YES"}};
    // One object per process; every thread works on a copy of it. Copies have
    // locks of their own and share the pending list, so writes through the
    // copies are serialized here, as the schema's contract asks; reads
    // through the copies are not.
    KeyValueSchema shared = PersistentManager::initLocal(kSharedSchema, kDomain, kApp, kUser);
    std::mutex sharedWrites;

    writeOut("ready");
    std::string go;
    if (!std::getline(std::cin, go)) return 2;

    Barrier barrier(threads);
    std::atomic<long> ops{0};
    std::mutex failMutex;
    std::vector<std::string> failures;

    auto body = [&](int thread) {
        try {
            barrier.arriveAndWait();
            KeyValueSchema first = PersistentManager::initLocal(fresh, kDomain, kApp, kUser);
            first.set(writerId(process, thread), static_cast<std::int64_t>(1));
            ops += 2;

            KeyValueSchema own = PersistentManager::initLocal(kOwnSchema, kDomain, kApp, kUser);
            std::map<std::string, std::string> props = multiProps;
            KeyValueSchema multi = PersistentManager::initLocal(kMultiSchema, kDomain, kApp, kUser, props);
            KeyValueSchema copy(shared);
            ops += 2;
            const std::string sharedKey = writerId(process, thread);
            for (long i = 0; i < iterations; ++i) {
                const std::string key = ownKey(process, thread, static_cast<int>(i % kOwnKeysPerThread));
                own.set(key, static_cast<std::int64_t>(i));
                expectStored(own, key, i);
                {
                    std::lock_guard<std::mutex> guard(sharedWrites);
                    copy.set(sharedKey, static_cast<std::int64_t>(i));
                }
                expectStored(copy, sharedKey, i);
                multi.set(kMultiKey, multiValue(process, thread, i));
                if (!copy.exist(sharedKey)) throw Failure("exist of " + sharedKey + " is false");
                ops += 6;
            }
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(failMutex);
            failures.push_back(writerId(process, thread) + ": " + e.what());
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(body, t);
    for (auto& t : pool) t.join();
    for (const auto& f : failures) std::cerr << "FAIL " << f << std::endl;
    writeOut("ops " + std::to_string(ops.load()));
    return failures.empty() ? 0 : 1;
}

int echoWriter(const std::string& folder) {
    useFolder(folder);
    KeyValueSchema schema = PersistentManager::initLocal(kCoherenceSchema, kDomain, kApp, kUser);
    writeOut("ready");
    std::string line;
    while (std::getline(std::cin, line)) {
        const long n = std::stol(line);
        if (n % 10 == 0 && schema.exist(kCoherenceKey)) schema.remove(kCoherenceKey);
        schema.set(kCoherenceKey, static_cast<std::int64_t>(n));
        writeOut(line);
    }
    return 0;
}

int longWriter(const std::string& folder, long sets) {
    useFolder(folder);
    KeyValueSchema schema = PersistentManager::initLocal(kLongRunSchema, kDomain, kApp, kUser);
    writeOut("ready");
    std::string go;
    if (!std::getline(std::cin, go)) return 2;
    for (long i = 0; i < sets; ++i) {
        std::string value = std::to_string(i) + ":";
        value.resize(kLongRunValueBytes, 'x');
        schema.set("k" + std::to_string(i % kLongRunKeys), value);
    }
    writeOut("done");
    return 0;
}

int firstOpen(const std::string& folder, int process) {
    useFolder(folder);
    writeOut("ready");
    std::string go;
    if (!std::getline(std::cin, go)) return 2;
    KeyValueSchema schema = PersistentManager::initLocal(kSharedSchema, kDomain, kApp, kUser);
    schema.set(writerId(process, 0), static_cast<std::int64_t>(process));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "crash-writer") return crashWriter(args[1]);
        if (args.size() == 2 && args[0] == "echo-writer") return echoWriter(args[1]);
        if (args.size() == 3 && args[0] == "long-writer") return longWriter(args[1], std::stol(args[2]));
        if (args.size() == 3 && args[0] == "first-open") return firstOpen(args[1], std::stoi(args[2]));
        if (args.size() == 6 && args[0] == "contend")
            return contend(args[1], std::stoi(args[2]), std::stoi(args[3]), std::stol(args[4]), args[5]);
        std::cerr << "usage: reliability_worker crash-writer <folder> | contend <folder> <process> "
                     "<threads> <iterations> <fresh schema> | echo-writer <folder> | long-writer <folder> <sets> | "
                     "first-open <folder> <process>"
                  << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "FAIL " << e.what() << std::endl;
        return 1;
    }
}
