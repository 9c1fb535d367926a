// Copy assignment of KeyValueSchema gives the strong guarantee: an assignment
// that fails part way (here: an allocation that fails on demand) leaves the
// target exactly as it was. In an executable of its own, since it replaces
// the global allocation functions.

#include <cstdlib>
#include <new>

#include "persistence/persistence.h"
#include "support/TestSupport.h"

namespace {
// The allocation after this many more, on this thread, throws; -1: none does.
thread_local long allocationsBeforeFailure = -1;
}  // namespace

// Not inlined, so that no caller sees malloc and free behind its new and
// delete (GCC would take that for a mismatch).
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Props = std::map<std::string, std::string>;

class AssignmentTest : public testsupport::StoreTest {};

TEST_F(AssignmentTest, AFailedAssignmentLeavesTheTargetAsItWas) {
    Props targetProps{{"AUTO_FLUSH", "NO"}};
    Props sourceProps{{"extra", "property"}};
    KeyValueSchema target = PersistentManager::initLocal("target", "dom", "app", "user", targetProps);
    const KeyValueSchema source = PersistentManager::initLocal("source", "dom", "app", "user", sourceProps);
    target.set("pending", 1);  // queued only: AUTO_FLUSH is NO
    const Props before = target.getProperties();
    const Props sourceAfter = source.getProperties();
    ASSERT_NE(before, sourceAfter);

    int failures = 0;
    bool assigned = false;
    for (long n = 0; n < 10000 && !assigned; ++n) {
        allocationsBeforeFailure = n;
        try {
            target = source;
            assigned = true;
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        allocationsBeforeFailure = -1;
        if (!assigned) {
            ASSERT_EQ(before, target.getProperties()) << "after a failure at allocation " << n;
        }
    }
    ASSERT_TRUE(assigned);
    EXPECT_GT(failures, 0) << "the copy allocates, so the first attempts must fail";
    EXPECT_EQ(sourceAfter, target.getProperties());
}

TEST_F(AssignmentTest, AFailedAssignmentKeepsTheTargetsPendingChangesAndStore) {
    Props targetProps{{"AUTO_FLUSH", "NO"}};
    KeyValueSchema target = PersistentManager::initLocal("target", "dom", "app", "user", targetProps);
    const KeyValueSchema source = PersistentManager::initLocal("source", "dom", "app", "user");
    target.set("pending", 1);
    for (long n = 0; n < 3; ++n) {
        allocationsBeforeFailure = n;
        EXPECT_THROW(target = source, std::bad_alloc) << "allocation " << n;
        allocationsBeforeFailure = -1;
    }
    target.flush();  // still the target's own list, written to its own schema
    EXPECT_TRUE(PersistentManager::initLocal("target", "dom", "app", "user").exist("pending"));
    EXPECT_FALSE(PersistentManager::initLocal("source", "dom", "app", "user").exist("pending"));
}

}  // namespace
