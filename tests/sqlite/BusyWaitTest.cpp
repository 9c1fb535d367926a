// The store's busy handler: short pauses first, the whole time-out in the
// end, and installed on the DAO's own connection.

#include <numeric>
#include <vector>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "sqlite/toolkit/BusyWait.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

// The default file system while it lives, except that a sleep returns at once
// and is written down.
class RecordedSleeps {
public:
    RecordedSleeps() : real_(sqlite3_vfs_find(nullptr)), vfs_(*real_) {
        current() = this;
        vfs_.zName = "recorded-sleeps";
        vfs_.xSleep = [](sqlite3_vfs*, int microseconds) {
            current()->pauses.push_back(microseconds);
            return microseconds;
        };
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~RecordedSleeps() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
        current() = nullptr;
    }
    RecordedSleeps(const RecordedSleeps&) = delete;
    RecordedSleeps& operator=(const RecordedSleeps&) = delete;

    std::vector<int> pauses;

private:
    static RecordedSleeps*& current() {
        static RecordedSleeps* instance = nullptr;
        return instance;
    }
    sqlite3_vfs* real_;
    sqlite3_vfs vfs_;
};

long long total(const std::vector<int>& pauses) { return std::accumulate(pauses.begin(), pauses.end(), 0LL); }

TEST(BusyWaitTest, PausesStartShortGrowAndAddUpToTheTimeOutExactly) {
    for (int timeoutMs : {1, 20, 20000}) {
        SCOPED_TRACE(timeoutMs);
        std::vector<int> pauses;
        for (int attempts = 0;; ++attempts) {
            const int pause = busywait::pauseMicroseconds(attempts, timeoutMs);
            if (pause == 0) break;
            ASSERT_LT(attempts, 10000) << "never gives up";
            pauses.push_back(pause);
        }
        ASSERT_FALSE(pauses.empty());
        EXPECT_LT(pauses.front(), 100) << "a first pause of " << pauses.front() << " us";
        EXPECT_EQ(timeoutMs * 1000LL, total(pauses));
        for (std::size_t i = 1; i + 1 < pauses.size(); ++i) {
            EXPECT_GE(pauses[i], pauses[i - 1]) << "pause " << i;
            EXPECT_LE(pauses[i], 100000) << "pause " << i;
        }
    }
}

class BusyWaitStoreTest : public StoreTest {};

// A writer that meets another connection's lock waits in the short pauses
// (SQLite's own time-out starts with a whole millisecond) until the time-out.
TEST_F(BusyWaitStoreTest, TheDaoWaitsForALockInShortPausesUntilTheTimeOut) {
    DaoContext context = localContext("busy");
    auto dao = makeDao(context);
    dao->changeSet({setCommand("k", "v")});
    RawDb holder(dbPath());
    holder.exec("BEGIN IMMEDIATE;");
    RecordedSleeps sleeps;
    EXPECT_THROW(dao->changeSet({setCommand("k", "w")}), _LockTimeOutDaoException);
    holder.exec("ROLLBACK;");
    ASSERT_FALSE(sleeps.pauses.empty());
    EXPECT_LT(sleeps.pauses.front(), 100);
    // Each attempt of the bounded retry waits the whole time-out.
    EXPECT_EQ(0, total(sleeps.pauses) % 20000000LL) << total(sleeps.pauses);
    EXPECT_GE(total(sleeps.pauses), 20000000LL);
    dao->changeSet({setCommand("k", "w")});
    EXPECT_EQ(std::vector<std::string>{"w"}, holder.column("SELECT value_col FROM dictionary_v2"));
}

}  // namespace
