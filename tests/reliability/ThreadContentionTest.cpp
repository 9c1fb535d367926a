// Several threads of one process on the same schema objects (the contention
// tests of several processes are in ContentionTest.cpp). Runs on every
// platform.

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/TestSupport.h"

using namespace reliability;

namespace {

class ThreadContentionTest : public testsupport::StoreTest {
protected:
    const long iterations = envLong("RELIABILITY_CONTENTION_ITERATIONS", 100);
};

// Copies of two schemas are assigned to each other from several threads while
// another thread reads through them: each assignment reads its source under
// the source's lock and changes its target under the target's, so no object
// is ever seen half assigned, and nothing deadlocks.
TEST_F(ThreadContentionTest, SchemasAssignedToEachOtherFromSeveralThreadsAreNeverSeenHalfAssigned) {
    std::map<std::string, std::string> firstProps{{"AUTO_FLUSH", "NO"}}, secondProps;
    KeyValueSchema a = PersistentManager::initLocal("first", kDomain, kApp, kUser, firstProps);
    KeyValueSchema b = PersistentManager::initLocal("second", kDomain, kApp, kUser, secondProps);
    KeyValueSchema c(b);
    const auto first = a.getProperties();
    const auto second = b.getProperties();
    ASSERT_NE(first, second);

    const long rounds = iterations * 20;
    std::atomic<long> torn{0};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (long i = 0; i < rounds; ++i) {
            a = b;
            a = c;
        }
    });
    workers.emplace_back([&] {
        for (long i = 0; i < rounds; ++i) {
            b = a;
            c = a;
        }
    });
    workers.emplace_back([&] {
        for (long i = 0; i < rounds; ++i) {
            for (const KeyValueSchema* s : {&a, &b, &c}) {
                const auto seen = s->getProperties();
                if (seen != first && seen != second) ++torn;
            }
        }
    });
    for (auto& w : workers) w.join();
    EXPECT_EQ(0, torn.load());

    // Whatever each object ended as, it is a whole schema that works.
    for (KeyValueSchema* s : {&a, &b, &c}) {
        s->set("k", 1);
        s->flush();
        EXPECT_TRUE(s->exist("k"));
    }
}

}  // namespace
