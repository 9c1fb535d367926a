// A long run of writes in WAL mode while this process keeps reading: the
// checkpoints must keep the log file bounded, and every value must survive.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "ChildProcess.h"
#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace reliability;

namespace {

class WalLongRunTest : public testsupport::StoreTest {
protected:
    long long fileSize(const std::string& path) const {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : 0;
    }
};

TEST_F(WalLongRunTest, TheLogStaysBoundedWithAConcurrentReader) {
    const long sets = envLong("RELIABILITY_LONG_RUN_SETS", 10000);
    // About six times the automatic checkpoint's threshold (1000 pages of
    // 2048 bytes); without checkpoints the run writes sets x 2 pages or more.
    const long long bound = 12LL * 1024 * 1024;
    ScopedEnv mode(kStoreModeVariable, "wal-cache");
    setConfig(storeConfig(dir.str(), "wal-cache"));
    ChildProcess writer(RELIABILITY_WORKER_PATH, {"long-writer", dir.str(), std::to_string(sets)},
                        dir.file("writer.stderr"));
    std::string line;
    ASSERT_TRUE(writer.readLine(line, 60000) && line == "ready") << readFile(dir.file("writer.stderr"));

    KeyValueSchema reader = PersistentManager::initLocal(kLongRunSchema, kDomain, kApp, kUser);
    writer.writeLine("go");
    long long largest = 0;
    long reads = 0;
    bool done = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the writer did not finish: " << readFile(dir.file("writer.stderr"));
        for (int i = 0; i < kLongRunKeys; i += 7) {
            if (reader.exist("k" + std::to_string(i))) {
                std::vector<Schema::internal_proxy> out;
                reader.get("k" + std::to_string(i), out);
            }
            ++reads;
        }
        if (reads % 50 == 0) reader.getAll();
        largest = std::max(largest, fileSize(dbPath() + "-wal"));
        done = writer.readLine(line, 20);
    }
    ASSERT_EQ("done", line) << readFile(dir.file("writer.stderr"));
    EXPECT_TRUE(exitedCleanly(writer.wait())) << readFile(dir.file("writer.stderr"));
    std::cout << "long run: " << sets << " sets, " << reads << " reads, largest log file " << largest
              << " bytes" << std::endl;
    EXPECT_GT(largest, 0) << "the run did not use the write-ahead log";
    EXPECT_LE(largest, bound);

    const auto all = reader.getAll();
    ASSERT_EQ(static_cast<std::size_t>(kLongRunKeys), all.size());
    for (const auto& e : all) {
        const long i = std::stol(e.key.substr(1));
        // The last set of key i was number sets - kLongRunKeys + i (or
        // earlier for runs shorter than the keys).
        const long last = sets - kLongRunKeys + i;
        EXPECT_EQ(0u, Schema::decodeValue<std::string>(e.value).find(std::to_string(last) + ":")) << e.key;
    }
}

}  // namespace
