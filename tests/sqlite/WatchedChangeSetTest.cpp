// Change sets while watches exist: only the schema and scope that a watch of
// this process follows, in the file it watches, runs a change set of one
// command in a transaction of its own; the commit of such a change set ends
// on a busy file as the one statement would; and no change set waits for the
// watcher's look at the file it writes.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "SQLiteTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/serialization/TypedValue.h"

namespace {

using namespace sqlitetest;
using namespace std::chrono_literals;
using testsupport::StoreTest;

constexpr char kLockTimeoutError[] =
    "SQLiteDaoImpl: executeStatement: the database stayed locked; gave up after retrying";
const std::vector<std::string> kOwnTransaction{"BEGIN TRANSACTION;", "COMMIT TRANSACTION;"};

// The keys of every notice of one watch, as they arrive.
class Keys {
public:
    SchemaWatchCallback callback() {
        return [this](const SchemaNotice& notice) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const SchemaChange& change : notice.changes) keys_.push_back(change.key);
            changed_.notify_all();
        };
    }
    // Waits for key and returns the keys before it.
    std::vector<std::string> until(const std::string& key) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool seen = changed_.wait_for(lock, 20s, [&] {
            return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
        });
        EXPECT_TRUE(seen) << "no notice of " << key;
        return std::vector<std::string>(keys_.begin(), std::find(keys_.begin(), keys_.end(), key));
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> keys_;
};

class WatchedChangeSetTest : public StoreTest {
protected:
    std::unique_ptr<SQLiteDaoImpl> open(const std::string& name, const std::string& app = "app") {
        DaoContext context = localContext(name);
        context.appId = app;
        return makeDao(context);
    }
    std::string valueText(const std::string& value) { return joinTypedValue(value, 5); }
};

TEST_F(WatchedChangeSetTest, OnlyTheWatchedSchemaScopeAndFileRunsOneCommandInATransaction) {
    auto watched = open("watched");
    Keys keys;
    const std::shared_ptr<WatchSubscription> watch = watched->watch(keys.callback());
    testsupport::TempDir otherFolder;

    struct Case {
        const char* row;
        std::function<std::unique_ptr<SQLiteDaoImpl>()> writer;
        std::vector<std::string> statements;
    };
    const std::vector<Case> cases = {
        {"the watched schema and scope", [&] { return open("watched"); }, kOwnTransaction},
        {"the watch's own DAO", nullptr, kOwnTransaction},
        {"another scope of the schema", [&] { return open("watched", "other-app"); }, {}},
        {"another schema", [&] { return open("unwatched"); }, {}},
        {"the same schema in another file",
         [&] {
             setConfig({{"Directories/VarPath", otherFolder.str()}});
             auto dao = open("watched");
             setConfig({{"Directories/VarPath", dir.str()}});
             return dao;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::unique_ptr<SQLiteDaoImpl> own = c.writer ? c.writer() : nullptr;
        SQLiteDaoImpl& writer = own ? *own : *watched;
        TransactionTrace trace(Peer::connection(writer));
        writer.changeSet({setCommand(std::string("key of ") + c.row, valueText("1"))});
        EXPECT_EQ(c.statements, trace.statements());
    }
    watched->changeSet({setCommand("end", valueText("1"))});
    EXPECT_EQ((std::vector<std::string>{"key of the watched schema and scope", "key of the watch's own DAO"}),
              keys.until("end"));
    watch->stop();

    // With the watch gone, the schema runs one command without a transaction again.
    TransactionTrace trace(Peer::connection(*watched));
    watched->changeSet({setCommand("after", valueText("1"))});
    EXPECT_EQ(std::vector<std::string>{}, trace.statements());
}

// Another connection reads the file (rollback journal) and so keeps its
// commit waiting: a change set of one command, watched or not, ends in the
// bounded retry's lock time-out with line 552 and leaves nothing behind.
TEST_F(WatchedChangeSetTest, ABusyCommitOfOneWatchedCommandEndsAsTheUnwatchedStatementDoes) {
    auto watched = open("watched");
    auto unwatched = open("unwatched");
    Keys keys;
    const std::shared_ptr<WatchSubscription> watch = watched->watch(keys.callback());
    RawDb reader(dbPath());
    const auto lockLine = [](const char* schema) {
        return daoLine(552, std::string("SQLiteDaoImpl::changeSet(), schema '") + schema +
                                "': Locked Database, time out while executing change command, proceeding "
                                "with rollback.");
    };
    for (SQLiteDaoImpl* dao : {unwatched.get(), watched.get()}) {
        const std::string schema = Peer::context(*dao).schemaName;
        SCOPED_TRACE(schema);
        sqlite3_busy_timeout(Peer::connection(*dao), 20);
        reader.exec("BEGIN");
        reader.integer("SELECT count(*) FROM dictionary_v2");  // holds the read lock until the end
        log.clear();
        EXPECT_THROW_MSG(dao->changeSet({setCommand("blocked", valueText("1"))}), _LockTimeOutDaoException,
                         kLockTimeoutError);
        EXPECT_EQ(std::vector<std::string>{lockLine(schema.c_str())}, log.lines());
        reader.exec("COMMIT");
        EXPECT_NE(0, sqlite3_get_autocommit(Peer::connection(*dao))) << "the transaction was left open";
        EXPECT_EQ(0, reader.integer("SELECT count(*) FROM dictionary_v2 WHERE key_col = 'blocked'"));
    }
    watched->changeSet({setCommand("end", valueText("1"))});
    EXPECT_EQ(std::vector<std::string>{}, keys.until("end")) << "a change set that failed was reported";
}

// A change set large enough to spill SQLite's page cache holds the file's
// exclusive lock before its commit, while the watcher looks at the file
// every millisecond (and waits for it): the change set never waits for the
// watcher in turn, and every one of them is reported.
TEST_F(WatchedChangeSetTest, AChangeSetThatHoldsTheWatchedFileNeverWaitsForTheWatcher) {
    using Clock = std::chrono::steady_clock;
    auto writer = open("spilled");
    sqlite3_exec(Peer::connection(*writer), "PRAGMA cache_size=8", nullptr, nullptr, nullptr);
    Keys keys;
    const auto pollInterval = watchPollInterval();
    setWatchPollInterval(1ms);
    const std::shared_ptr<WatchSubscription> watch = writer->watch(keys.callback());
    const std::string value = valueText(std::string(2000, 'v'));
    Clock::duration longest{};
    std::vector<std::string> expected;
    for (int n = 0; n < 20; ++n) {
        std::vector<DAOCommand> commands;
        for (int i = 0; i < 100; ++i) {
            commands.push_back(setCommand("k" + std::to_string(n) + "-" + std::to_string(i), value));
            expected.push_back(commands.back().key);
        }
        const auto start = Clock::now();
        writer->changeSet(commands);
        longest = std::max(longest, Clock::now() - start);
    }
    writer->changeSet({setCommand("end", valueText("1"))});
    EXPECT_EQ(expected, keys.until("end"));
    setWatchPollInterval(pollInterval);
    EXPECT_LT(longest, 1s) << "the longest change set took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
}

}  // namespace
