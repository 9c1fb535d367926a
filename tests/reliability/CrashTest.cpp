// A writer process is killed with SIGKILL at random moments while it flushes
// change sets; after every kill the store must hold every change set whose
// flush returned, whole, and no change set in part.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "ChildProcess.h"
#include "CrashState.h"
#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace reliability;

namespace {

class CrashTest : public testsupport::StoreTest, public testing::WithParamInterface<const char*> {};

// The writer runs with the store mode of the parameter; this process reads
// with the default settings, whatever journal mode the file is in.
TEST_P(CrashTest, KilledWriterLosesNoAcknowledgedFlushAndLeavesNoPartialChangeSet) {
    ScopedEnv mode(kStoreModeVariable, GetParam());
    const long kills = envLong("RELIABILITY_KILLS", 200);
    const long maxDelayUs = envLong("RELIABILITY_KILL_MAX_DELAY_US", 40000);
    const unsigned seed = static_cast<unsigned>(envLong("RELIABILITY_SEED", std::random_device{}()));
    std::cout << "crash test seed " << seed << " (RELIABILITY_SEED)" << std::endl;
    std::mt19937 rng(seed);
    const std::string stderrPath = dir.file("writer.stderr");

    long acknowledged = 0;     // every change set up to this one was reported
    long unreportedCommits = 0;  // kills that landed between commit and report
    long killsBeforeReady = 0;
    long flushesReported = 0;
    for (long round = 0; round < kills; ++round) {
        ChildProcess writer(RELIABILITY_WORKER_PATH, {"crash-writer", dir.str()}, stderrPath);
        std::string line;
        long lastReported = acknowledged;
        // The last round kills the writer only after it has reported a flush,
        // so that at least one acknowledged flush is checked whatever the
        // timing; of the others, one in eight kills it while it opens the store.
        const bool last = round + 1 == kills;
        const bool early = !last && std::uniform_int_distribution<int>(0, 7)(rng) == 0;
        if (early) {
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<long>(0, 5000)(rng)));
        } else {
            ASSERT_TRUE(writer.readLine(line, 60000))
                << "round " << round << ": writer did not start: " << readFile(stderrPath);
            ASSERT_EQ("ready " + std::to_string(acknowledged), line)
                << "round " << round << ": the writer found another change set than the last one seen";
            if (last) {
                ASSERT_TRUE(writer.readLine(line, 60000))
                    << "last round: writer reported no flush: " << readFile(stderrPath);
                ASSERT_EQ(lastReported + 1, std::stol(line)) << "last round: reports out of order";
                lastReported = std::stol(line);
                ++flushesReported;
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(
                    std::uniform_int_distribution<long>(0, maxDelayUs)(rng)));
            }
        }
        writer.kill();
        const int status = writer.wait();
        ASSERT_TRUE(killedBy(status, SIGKILL))
            << "round " << round << ": writer ended by itself (" << describeWaitStatus(status)
            << "): " << readFile(stderrPath);
        bool sawReady = !early;
        for (const auto& l : writer.readRemainingLines()) {
            if (l.rfind("ready ", 0) == 0) {
                sawReady = true;
                continue;
            }
            const long n = std::stol(l);
            ASSERT_EQ(lastReported + 1, n) << "round " << round << ": reports out of order";
            lastReported = n;
            ++flushesReported;
        }
        if (!sawReady) ++killsBeforeReady;

        std::string problem;
        const long stored = storedCrashChangeSet(problem);
        ASSERT_TRUE(problem.empty()) << "round " << round << ": " << problem;
        ASSERT_TRUE(stored == lastReported || stored == lastReported + 1)
            << "round " << round << ": the store holds change set " << stored
            << " but the writer had reported change set " << lastReported;
        if (stored == lastReported + 1) ++unreportedCommits;
        acknowledged = stored;
    }
    std::cout << "kills survived: " << kills << ", flushes reported: " << flushesReported
              << ", last change set: " << acknowledged << ", kills between commit and report: "
              << unreportedCommits << ", kills while opening: " << killsBeforeReady << std::endl;
    if (std::string(GetParam()) == "wal-cache") {
        KeyValueSchema opened = PersistentManager::initLocal(kCrashSchema, kDomain, kApp, kUser);
        std::ifstream header(dbPath(), std::ios::binary);
        char bytes[20] = {};
        header.read(bytes, sizeof bytes);
        // Bytes 18 and 19 of the header are 2 for a file in WAL mode.
        EXPECT_EQ(2, bytes[18]) << "the writer's runs did not use the write-ahead log";
    }
}

INSTANTIATE_TEST_SUITE_P(StoreModes, CrashTest, testing::Values("default", "wal-cache"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
