// A reader with the read cache and a writer in another process: the writer
// commits, tells the reader, and the reader's very next get must return the
// new value, round after round.

#include <algorithm>
#include <iostream>

#include "ChildProcess.h"
#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

using namespace reliability;

namespace {

class CoherenceTest : public testsupport::StoreTest, public testing::WithParamInterface<const char*> {};

TEST_P(CoherenceTest, TheNextGetAfterAnotherProcessCommitsReturnsTheNewValue) {
    const long rounds = envLong("RELIABILITY_COHERENCE_ROUNDS", 3000);
    ScopedEnv mode(kStoreModeVariable, GetParam());
    setConfig(storeConfig(dir.str(), GetParam()));
    ChildProcess writer(RELIABILITY_WORKER_PATH, {"echo-writer", dir.str()}, dir.file("writer.stderr"));
    std::string line;
    ASSERT_TRUE(writer.readLine(line, 60000) && line == "ready") << readFile(dir.file("writer.stderr"));

    KeyValueSchema reader = PersistentManager::initLocal(kCoherenceSchema, kDomain, kApp, kUser);
    const auto current = [&]() -> long {
        if (!reader.exist(kCoherenceKey)) return -1;
        std::vector<Schema::internal_proxy> out;
        reader.get(kCoherenceKey, out);
        return out.size() == 1 ? static_cast<long>(Schema::decodeInt(out[0].value)) : -2;
    };
    long stale = 0;
    for (long n = 1; n <= rounds; ++n) {
        // The reader holds the previous value in its cache when the writer
        // commits the next one.
        const long before = current();
        if (n > 1 && before != n - 1) ++stale;
        writer.writeLine(std::to_string(n));
        ASSERT_TRUE(writer.readLine(line, 60000)) << "round " << n << ": " << readFile(dir.file("writer.stderr"));
        ASSERT_EQ(std::to_string(n), line);
        const long after = current();
        if (after != n) {
            ++stale;
            ADD_FAILURE() << "round " << n << ": read " << after << " after the writer committed " << n;
            if (stale > 5) break;
        }
    }
    std::cout << "coherence (" << GetParam() << "): " << rounds << " rounds, stale reads: " << stale << std::endl;
    EXPECT_EQ(0, stale);
}

INSTANTIATE_TEST_SUITE_P(StoreModes, CoherenceTest, testing::Values("cache", "wal-cache"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
