// Several processes with several threads each write and read the same
// database file and the same schemas at once: no operation may fail within
// the busy time-out, no update may be lost, and the final contents are
// exactly what the writers wrote.

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "ChildProcess.h"
#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace reliability;

namespace {

struct Db {
    sqlite3* handle = nullptr;
    explicit Db(const std::string& path) { sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr); }
    ~Db() { sqlite3_close(handle); }
    std::string text(const std::string& sql) const {
        sqlite3_stmt* st = nullptr;
        std::string out = "<error>";
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(st);
        return out;
    }
};

class ContentionTest : public testsupport::StoreTest {
protected:
    const int processes = static_cast<int>(envLong("RELIABILITY_PROCESSES", 4));
    const int threads = static_cast<int>(envLong("RELIABILITY_THREADS", 4));
    const long iterations = envLong("RELIABILITY_CONTENTION_ITERATIONS", 100);

    // Starts one worker per process with the arguments that args gives for
    // it, lets them go at once, and returns their total operation count;
    // every worker must end cleanly.
    template <typename Args>
    long runWorkers(Args args) {
        std::vector<std::unique_ptr<ChildProcess>> workers;
        for (int p = 0; p < processes; ++p)
            workers.push_back(std::make_unique<ChildProcess>(RELIABILITY_WORKER_PATH, args(p), stderrPath(p)));
        std::string line;
        for (int p = 0; p < processes; ++p) {
            EXPECT_TRUE(workers[p]->readLine(line, 60000) && line == "ready")
                << "worker " << p << " did not get ready: " << readFile(stderrPath(p));
        }
        for (auto& w : workers) w->writeLine("go");
        long ops = 0;
        for (int p = 0; p < processes; ++p) {
            const int status = workers[p]->wait();
            for (const auto& l : workers[p]->readRemainingLines())
                if (l.rfind("ops ", 0) == 0) ops += std::stol(l.substr(4));
            EXPECT_TRUE(exitedCleanly(status)) << "worker " << p << " ended with " << describeWaitStatus(status)
                                               << ":\n" << readFile(stderrPath(p));
        }
        return ops;
    }

    std::string stderrPath(int p) const { return dir.file("worker" + std::to_string(p) + ".stderr"); }

    static std::map<std::string, std::string> contents(KeyValueSchema& schema) {
        std::map<std::string, std::string> out;
        for (const auto& e : schema.getAll()) out[e.key] = e.value;
        return out;
    }
};

// The runs of the workers with each store mode (Workloads.h: storeConfig).
class StoreModeContentionTest : public ContentionTest, public testing::WithParamInterface<const char*> {};

// Workers run with the store mode of the parameter (with the read cache, a
// worker's read right after its own set must already see that set, and
// every other process's commits must not leave it a stale value).
TEST_P(StoreModeContentionTest, ProcessesAndThreadsLoseNoUpdateAndAllCreateANewSchemaAtOnce) {
    ScopedEnv mode(kStoreModeVariable, GetParam());
    // The file exists before the workers start; the new schema does not.
    { PersistentManager::initLocal("setup", kDomain, kApp, kUser); }
    const std::string fresh = "fresh-schema";
    const auto started = std::chrono::steady_clock::now();
    const long ops = runWorkers([&](int p) {
        return std::vector<std::string>{"contend",           dir.str(), std::to_string(p), std::to_string(threads),
                                        std::to_string(iterations), fresh};
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(HasFailure());
    std::cout << "operations under contention: " << ops << " by " << processes << " processes x "
              << threads << " threads in " << seconds << " s" << std::endl;

    std::map<std::string, std::string> expectOwn, expectShared, expectFresh;
    std::multiset<std::string> expectMulti;
    for (int p = 0; p < processes; ++p) {
        for (int t = 0; t < threads; ++t) {
            expectFresh[writerId(p, t)] = Schema::encodeInt(1);
            expectShared[writerId(p, t)] = Schema::encodeInt(iterations - 1);
            for (long i = 0; i < iterations; ++i) {
                expectOwn[ownKey(p, t, static_cast<int>(i % kOwnKeysPerThread))] = Schema::encodeInt(i);
                expectMulti.insert(Schema::encodeString(multiValue(p, t, i)));
            }
        }
    }
    KeyValueSchema own = PersistentManager::initLocal(kOwnSchema, kDomain, kApp, kUser);
    KeyValueSchema shared = PersistentManager::initLocal(kSharedSchema, kDomain, kApp, kUser);
    KeyValueSchema first = PersistentManager::initLocal(fresh, kDomain, kApp, kUser);
    std::map<std::string, std::string> props{{KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY, "YES"}};
    KeyValueSchema multi = PersistentManager::initLocal(kMultiSchema, kDomain, kApp, kUser, props);
    EXPECT_EQ(expectOwn, contents(own));
    EXPECT_EQ(expectShared, contents(shared));
    EXPECT_EQ(expectFresh, contents(first));
    std::vector<Schema::internal_proxy> log;
    multi.get(kMultiKey, log);
    std::multiset<std::string> gotMulti;
    for (const auto& e : log) gotMulti.insert(e.value);
    EXPECT_EQ(expectMulti.size(), gotMulti.size()) << "values appended to one key were lost or doubled";
    EXPECT_TRUE(expectMulti == gotMulti);

    Db db(dbPath());
    EXPECT_EQ("1", db.text("SELECT COUNT(*) FROM schemas_v2 WHERE name = '" + fresh + "'"))
        << "the schema created by every thread at once is registered more than once";
    EXPECT_EQ("ok", db.text("PRAGMA integrity_check"));
    EXPECT_EQ(std::string(GetParam()) == "wal-cache" ? "wal" : "delete", db.text("PRAGMA journal_mode"));
}

// Several processes use a store for the first time at once: the ones that
// lose the race to create data.bin must wait for the winner's lock, not fail
// with "Error while trying to create database. Unknown exception.".
TEST_P(StoreModeContentionTest, ProcessesUsingAStoreForTheFirstTimeAtOnceAllSucceed) {
    ScopedEnv mode(kStoreModeVariable, GetParam());
    const int rounds = static_cast<int>(envLong("RELIABILITY_FIRST_OPEN_ROUNDS", 10));
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string folder = dir.file("round" + std::to_string(round));
        std::filesystem::create_directory(folder);
        runWorkers([&](int p) { return std::vector<std::string>{"first-open", folder, std::to_string(p)}; });
        if (HasFailure()) break;
        setConfig(storeConfig(folder, GetParam()));
        KeyValueSchema schema = PersistentManager::initLocal(kSharedSchema, kDomain, kApp, kUser);
        EXPECT_EQ(static_cast<std::size_t>(processes), schema.getAll().size());
    }
}

INSTANTIATE_TEST_SUITE_P(StoreModes, StoreModeContentionTest, testing::Values("default", "cache", "wal-cache"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
