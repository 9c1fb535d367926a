// Watches of a schema: which committed change sets are reported and how, the
// untouched file, callbacks that throw, write or stop their own watch, a
// watcher that was busy, a writer outside the library, a writer in another
// process, a watched file that another process holds, and a file reached
// through other spellings of its path.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "persistence/persistence.h"
#include "sqlite/watch/ChangeWatcher.h"
#include "support/PlatformSupport.h"
#include "support/TestSupport.h"

// The tests' view of the watcher's internals.
class ChangeWatcherTestPeer {
public:
    // The watcher is one instance for the whole process, so this counts the watches of all schemas
    // and files together.
    static std::size_t watchCount() { return ChangeWatcher::instance().watchCount(); }
    static bool threadRunning() { return ChangeWatcher::instance().threadRunning(); }
    // The limit belongs to the shared watcher and outlasts a test. Whoever lowers it has to put it
    // back before other watches begin.
    static void setTrackedValueLimit(std::size_t limit) {
        ChangeWatcher::instance().setTrackedValueLimit(limit);
    }
};

namespace {

using Props = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Long enough for a loaded machine. The waits end as soon as their condition holds, so a passing
// test does not spend this time.
constexpr auto kNoticeTimeout = 20s;
// Notices come from another thread, so "nothing was reported" cannot be seen at once. The tests
// set this key last; whatever was due before it has arrived when its own notice does.
constexpr char kSentinel[] = "end-of-case";

// "SET a, REMOVED b", "CLEARED", or "WHOLE" for a whole-schema notice.
std::string describe(const SchemaNotice& notice) {
    // Returns before the changes are looked at, so a whole-schema notice reads the same whatever
    // its list holds.
    if (notice.wholeSchema) return "WHOLE";
    std::string text;
    for (const SchemaChange& change : notice.changes) {
        if (!text.empty()) text += ", ";
        switch (change.kind) {
            case SchemaChange::SET: text += "SET " + change.key; break;
            case SchemaChange::REMOVED: text += "REMOVED " + change.key; break;
            // The key is added without a space so that a clear that wrongly carried one, say "a",
            // would read "CLEAREDa" and fail the comparison with "CLEARED".
            case SchemaChange::CLEARED: text += "CLEARED" + change.key; break;
        }
    }
    return text;
}

// The notices of one watch, as they arrive.
class Notices {
public:
    // The callback keeps a pointer to this object, which must outlive the watch. The tests declare
    // Notices before the SchemaWatch for that reason: locals are destroyed in reverse order, so
    // the watch ends first.
    SchemaWatchCallback callback() {
        return [this](const SchemaNotice& notice) { add(notice); };
    }

    void add(const SchemaNotice& notice) {
        {
            // The inner block releases the lock before notify_all(), so a woken waiter does not
            // run straight into a mutex still held here.
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(notice);
        }
        changed_.notify_all();
    }

    // Waits until done holds for the notices so far; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<SchemaNotice>&)>& done,
                 std::chrono::milliseconds timeout = kNoticeTimeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before the first sleep too, so notices that came earlier count.
        // It runs with the mutex held and must not call descriptions(), which would lock the same
        // mutex again.
        return changed_.wait_for(lock, timeout, [&] { return done(notices_); });
    }

    // Waits for a notice that sets key and returns the descriptions of the
    // notices before it.
    std::vector<std::string> until(const std::string& key) {
        std::vector<std::string> before;
        const bool seen = waitFor([&](const std::vector<SchemaNotice>& all) {
            // The condition runs again at every wake-up and walks all notices from the start;
            // without clearing, the earlier ones would be listed twice.
            before.clear();
            for (const SchemaNotice& notice : all) {
                // The whole notice has to match. "SET a, SET b" does not end a wait for b but is
                // listed among the notices before it.
                if (describe(notice) == "SET " + key) return true;
                before.push_back(describe(notice));
            }
            return false;
        });
        EXPECT_TRUE(seen) << "no notice of " << key;
        // After a time-out this holds all notices so far, so the caller's comparison also shows
        // what did arrive.
        return before;
    }

    std::vector<std::string> descriptions() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> all;
        for (const SchemaNotice& notice : notices_) all.push_back(describe(notice));
        return all;
    }

private:
    // Mutable because the const descriptions() has to lock it as well.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SchemaNotice> notices_;
};

// The names of every table and index of the file.
std::vector<std::string> tablesOf(const std::string& path) {
    sqlite3* raw = nullptr;
    // Opened read-only, so that looking at the file cannot itself add anything to it.
    sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master ORDER BY name", -1, &statement, nullptr);
    std::vector<std::string> names;
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    // The statement goes before the connection, which closes when db leaves the scope:
    // sqlite3_close refuses to close while a statement is still open.
    sqlite3_finalize(statement);
    return names;
}

// Writes through a connection of its own, past the library, so the watcher sees the commit as that
// of a foreign writer. Each call without an explicit transaction is one commit per statement. The
// ASSERT on opening leaves this function only, not the calling test.
void runSql(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr));
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    // The library or the watcher may hold the file at this moment; the statement then waits up to
    // 20 seconds instead of failing at once as busy.
    sqlite3_busy_timeout(raw, 20000);
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    // SQLite allocates the message and the caller frees it; after a success the pointer is null,
    // which sqlite3_free accepts.
    sqlite3_free(error);
}

class SchemaWatchTest : public testsupport::StoreTest {
protected:
    // The properties are taken by value because initLocal writes the effective ones back into its
    // map; the caller's own stay as they were. Two calls with the same name and user give two
    // objects on the same stored entries.
    KeyValueSchema open(const std::string& name, Props props = {}, const std::string& user = "user") {
        return PersistentManager::initLocal(name, "dom", "app", user, props);
    }
};

// One row: the schema's properties, keys stored before the watch begins, what
// is done after, and the notices expected for it, in order.
struct WatchCase {
    const char* name;
    Props properties;
    std::vector<std::string> preload;
    // Gets the test and the schema's name besides the schema, so that a row can open a
    // neighbouring scope or schema in the same file.
    std::function<void(KeyValueSchema& schema, SchemaWatchTest& test, const std::string& schemaName)> action;
    std::vector<std::string> expected;
};

// Makes the protected open() reachable for the table's actions, which hold the test as a
// SchemaWatchTest&. Their downcast is valid because the test that passes itself in derives from
// this class.
class SchemaWatchCaseTest : public SchemaWatchTest {
public:
    KeyValueSchema other(const std::string& name, Props props, const std::string& user) {
        return open(name, std::move(props), user);
    }
};

TEST_F(SchemaWatchCaseTest, EachCommittedChangeSetIsReportedOnceWithItsKeysAndNothingElse) {
    const Props noFlush{{"AUTO_FLUSH", "NO"}};
    const Props multi{{"MULTIVALUED", "YES"}};
    std::string manyKeys;
    // Builds "SET k0, SET k1, ..., SET k39" and then the removal: 41 changes in one notice, in the
    // order in which they were made.
    for (int i = 0; i < 40; ++i) manyKeys += (i ? ", SET k" : "SET k") + std::to_string(i);
    manyKeys += ", REMOVED old";

    const std::vector<WatchCase> cases = {
        {"set of a new key", {}, {}, [](KeyValueSchema& s, auto&, auto&) { s.set("a", 1); }, {"SET a"}},
        {"set of a stored key", {}, {"a"}, [](KeyValueSchema& s, auto&, auto&) { s.set("a", 2); }, {"SET a"}},
        {"remove", {}, {"a", "b"}, [](KeyValueSchema& s, auto&, auto&) { s.remove("a"); }, {"REMOVED a"}},
        {"clear", {}, {"a", "b"}, [](KeyValueSchema& s, auto&, auto&) { s.removeAll(); }, {"CLEARED"}},
        {"changes in turn", {}, {"a"},
         [](KeyValueSchema& s, auto&, auto&) {
             // Auto flush is on by default, so each of the four calls commits by itself and gets
             // its own notice.
             s.set("b", 1);
             s.remove("a");
             s.removeAll();
             s.set("c", 1);
         },
         {"SET b", "REMOVED a", "CLEARED", "SET c"}},
        {"remove of a missing key fails", {}, {"a"},
         [](KeyValueSchema& s, auto&, auto&) { EXPECT_THROW(s.remove("missing"), Schema::_update_exception); },
         {}},
        {"key too long fails", {}, {},
         [](KeyValueSchema& s, auto&, auto&) { EXPECT_THROW(s.set(std::string(101, 'x'), 1), Schema::_update_exception); },
         {}},
        {"failed flush of several commands is rolled back", noFlush, {"a"},
         [](KeyValueSchema& s, auto&, auto&) {
             // The three commands form one change set. The removal of a missing key fails it as a
             // whole, so not even b, queued before it, may be reported.
             s.set("b", 1);
             s.remove("missing");
             s.set("c", 1);
             EXPECT_THROW(s.flush(), Schema::_update_exception);
         },
         {}},
        {"reset changes are never written", noFlush, {},
         [](KeyValueSchema& s, auto&, auto&) {
             // reset() drops the queued set, and the flush after it has nothing left to commit.
             s.set("a", 1);
             s.reset();
             s.flush();
         },
         {}},
        {"one flush of many keys is one notice", noFlush, {"old"},
         [](KeyValueSchema& s, auto&, auto&) {
             for (int i = 0; i < 40; ++i) s.set("k" + std::to_string(i), i);
             s.remove("old");
             s.flush();
         },
         {manyKeys}},
        {"multi-valued", multi, {"a"},
         [](KeyValueSchema& s, auto&, auto&) {
             // Two values under one key are two commits and two notices; the one remove is
             // reported once, whatever number of values it takes away.
             s.set("a", 2);
             s.set("a", 3);
             s.remove("a");
         },
         {"SET a", "SET a", "REMOVED a"}},
        {"another scope of the schema", {}, {},
         [](KeyValueSchema&, SchemaWatchTest& t, const std::string& name) {
             // The same schema name in the same file but for another user: the watch has to tell
             // scopes apart, not just names.
             static_cast<SchemaWatchCaseTest&>(t).other(name, {}, "someone-else").set("a", 1);
         },
         {}},
        {"another schema", {}, {},
         [](KeyValueSchema&, SchemaWatchTest& t, const std::string& name) {
             static_cast<SchemaWatchCaseTest&>(t).other(name + "-other", {}, "user").set("a", 1);
         },
         {}},
    };

    int index = 0;
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A schema name for each case keeps the stored keys of one case out of the next, since all
        // cases share one file.
        const std::string name = "case" + std::to_string(index++);
        Props props = c.properties;
        KeyValueSchema schema = open(name, props);
        Props sentinelProps;
        // A second object with default properties. It commits at once even when the case itself
        // runs without auto flush, so neither the preloaded keys nor the sentinel depend on the
        // flushes under test.
        KeyValueSchema sentinel = open(name, sentinelProps);
        for (const std::string& key : c.preload) sentinel.set(key, 0);

        Notices notices;
        // Begun after the preload, so the keys stored above are part of the starting state and are
        // not reported.
        SchemaWatch watch = schema.watch(notices.callback());
        c.action(schema, *this, name);
        sentinel.set(kSentinel, 0);
        // The expected list is what came before the sentinel; an empty one means that the action
        // caused no notice at all.
        EXPECT_EQ(c.expected, notices.until(kSentinel));
    }
}

TEST_F(SchemaWatchTest, AWatchAddsNothingToTheFileAndTheThreadLivesOnlyWithWatches) {
    using watcher = ChangeWatcherTestPeer;
    KeyValueSchema schema = open("plain");
    schema.set("a", 1);
    // Taken before any watch exists and compared at the end, after three watches have come and
    // gone.
    const std::vector<std::string> tables = tablesOf(dbPath());
    EXPECT_FALSE(watcher::threadRunning());

    {
        Notices first, second;
        SchemaWatch one = schema.watch(first.callback());
        EXPECT_TRUE(watcher::threadRunning());
        {
            // The inner block ends this watch while the outer one goes on, which separates
            // stopping a watch from stopping the thread.
            SchemaWatch two = schema.watch(second.callback());
            EXPECT_EQ(2u, watcher::watchCount());
            schema.set("b", 1);
            EXPECT_EQ(std::vector<std::string>{}, second.until("b"));
        }
        EXPECT_TRUE(watcher::threadRunning()) << "one watch is left";
        schema.set("c", 1);
        // The first watch heard both sets. The second still has b alone, because c was set after
        // its block had ended.
        EXPECT_EQ((std::vector<std::string>{"SET b"}), first.until("c"));
        EXPECT_EQ((std::vector<std::string>{"SET b"}), second.descriptions()) << "a stopped watch hears nothing";
    }
    EXPECT_EQ(0u, watcher::watchCount());
    // Checked directly after the block without waiting: destroying the last handle has to end the
    // thread before it returns.
    EXPECT_FALSE(watcher::threadRunning());

    // A new watch starts a new thread.
    Notices again;
    SchemaWatch watch = schema.watch(again.callback());
    schema.set("d", 1);
    EXPECT_EQ(std::vector<std::string>{}, again.until("d"));
    EXPECT_EQ(tables, tablesOf(dbPath())) << "watching changed the file's tables";
}

TEST_F(SchemaWatchTest, AThrowingCallbackIsLoggedAndTheOtherWatchesGoOn) {
    KeyValueSchema schema = open("throwing");
    Notices notices;
    // Throws at every notice and is registered beside a normal listener, so both the other watch
    // and the later notices are put to the test.
    SchemaWatch thrower = schema.watch([](const SchemaNotice&) { throw std::runtime_error("boom"); });
    SchemaWatch listener = schema.watch(notices.callback());
    schema.set("a", 1);
    schema.set("b", 1);
    // a and b both reach the listener, so the exception ended neither that round of calls nor the
    // thread.
    EXPECT_EQ((std::vector<std::string>{"SET a"}), notices.until("b"));
    const auto lines = log.linesOf("ChangeWatcher", 100);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("ChangeWatcher[100] -> ChangeWatcher: a watch callback of schema 'throwing' threw: boom", lines.front());
    EXPECT_TRUE(thrower.active()) << "the watch that threw goes on";
}

TEST_F(SchemaWatchTest, ACallbackReadsAndWritesItsOwnSchema) {
    KeyValueSchema schema = open("echo");
    // The callback's own object: objects used on two threads are not shared.
    KeyValueSchema echo = open("echo");
    Notices notices;
    std::atomic<int> readBack{-1};
    SchemaWatch watch = schema.watch([&](const SchemaNotice& notice) {
        // Recorded before the filter below, otherwise the notice of pong would be missing and
        // until("pong") would time out.
        notices.add(notice);
        // The callback's own write is reported to this watch too. Without this check it would
        // answer "SET pong" with another set of pong, and so on without end.
        if (describe(notice) != "SET ping") return;
        std::vector<Schema::internal_proxy> entries;
        echo.get("ping", entries);
        // Stored before pong is written, so the value is in place once the test has seen pong's
        // notice. The initial -1 would show that the callback did not get this far.
        readBack = static_cast<int>(Schema::decodeValue<std::int64_t>(entries.at(0).value));
        echo.set("pong", 2);
    });
    schema.set("ping", 7);
    EXPECT_EQ((std::vector<std::string>{"SET ping"}), notices.until("pong"));
    EXPECT_EQ(7, readBack.load());
    EXPECT_TRUE(schema.exist("pong"));
}

TEST_F(SchemaWatchTest, DestroyingAHandleWaitsForItsRunningCallbackAndEndsTheCalls) {
    KeyValueSchema schema = open("slow");
    // Two promises steer the callback from outside: entered says that it is running, release lets
    // it finish. The test can so destroy the handle at a moment when a call is certainly under
    // way.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> inCallback{false};
    // Held by pointer so that the handle can be destroyed on another thread while its callback
    // runs.
    auto watch = std::make_unique<SchemaWatch>(schema.watch([&](const SchemaNotice&) {
        inCallback = true;
        // Only the first call blocks. A second set_value() on the same promise would throw, so a
        // later call must not come this way.
        if (calls++ == 0) {
            entered.set_value();
            released.wait();
        }
        inCallback = false;
    }));
    schema.set("a", 1);
    entered.get_future().wait();
    schema.set("b", 1);  // queued behind the running call

    std::atomic<bool> destroyed{false};
    // Destroying has to block until the callback returns, and it is the test's thread that
    // releases the callback; done here, it would wait for itself.
    std::thread destroyer([&] {
        watch.reset();
        destroyed = true;
    });
    // Gives the other thread time to reach the destructor. If the destructor did not wait,
    // destroyed would be true by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(destroyed.load()) << "the handle went while its callback ran";
    release.set_value();
    destroyer.join();
    EXPECT_TRUE(destroyed.load());
    EXPECT_FALSE(inCallback.load());
    // Leaves time for the notice of b, which was committed before the handle went, to arrive if it
    // were still to be delivered.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, calls.load()) << "a stopped watch is not called again";
    EXPECT_FALSE(ChangeWatcherTestPeer::threadRunning());
}

TEST_F(SchemaWatchTest, ACallbackStopsItsOwnWatchAndAnotherStartsOneFromTheWatcherThread) {
    KeyValueSchema schema = open("self");
    KeyValueSchema writer = open("self");
    Notices later;
    // Both handles exist empty before the callback that captures them. later stands above next, so
    // the notices outlive the watch that fills them.
    SchemaWatch next;
    SchemaWatch watch;
    std::atomic<int> calls{0};
    // The callback uses the handle assigned here, which is in place in time because the first
    // change is made after this statement.
    watch = schema.watch([&](const SchemaNotice&) {
        watch.stop();  // the last watch, stopped on the watcher thread itself
        next = writer.watch(later.callback());
        ++calls;  // only now: a set before the new watch's first look would be part of it
    });
    schema.set("a", 1);
    // The callback has no promise to wait on, so its counter is polled, with a deadline that turns
    // a missing call into a failure and not a hang.
    const auto deadline = std::chrono::steady_clock::now() + kNoticeTimeout;
    while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(1, calls.load());
    schema.set("b", 1);
    // The new watch starts from the state that already holds a, so b is the first thing it
    // reports.
    EXPECT_EQ(std::vector<std::string>{}, later.until("b"));
    EXPECT_EQ(1, calls.load());
    EXPECT_FALSE(watch.active());
    EXPECT_TRUE(next.active());
    next.stop();
    // The thread went on after its first watch was stopped from within, as another had begun; with
    // next stopped as well it has to end.
    EXPECT_FALSE(ChangeWatcherTestPeer::threadRunning());
}

TEST_F(SchemaWatchTest, AWatcherThatWasBusyGetsTheNetChangesOfOtherWritersOnce) {
    KeyValueSchema schema = open("busy");
    schema.set("a", 1);
    schema.set("c", 1);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Notices notices;
    std::atomic<int> calls{0};
    SchemaWatch watch = schema.watch([&](const SchemaNotice& notice) {
        // The first call, for x, holds the watcher's thread until the outside commits are done.
        // Later calls pass straight through.
        if (calls++ == 0) {
            entered.set_value();
            released.wait();  // the process is busy
        }
        notices.add(notice);
    });
    schema.set("x", 1);
    entered.get_future().wait();
    // Another writer, outside the library, meanwhile: three commits.
    runSql(dbPath(), "UPDATE dictionary_v2 SET value_col = '2' WHERE key_col = 'a';");
    // Copies a's row under the key b. Taking the ids from that row keeps the new entry in the
    // watched scope.
    runSql(dbPath(),
           "INSERT INTO dictionary_v2 (app_id, user_id, device_id, schema_id, key_col, value_col, type, "
           "version) SELECT app_id, user_id, device_id, schema_id, 'b', value_col, type, version FROM "
           "dictionary_v2 WHERE key_col = 'a';");
    runSql(dbPath(), "DELETE FROM dictionary_v2 WHERE key_col = 'c';");
    release.set_value();
    // Waits for x and the combined notice before the sentinel is set, so that the sentinel's
    // commit cannot fall into the same look as the outside ones.
    ASSERT_TRUE(notices.waitFor([](const auto& all) { return all.size() == 2; }));
    schema.set(kSentinel, 1);
    // Three foreign commits give one notice of the net difference: a has a new value, b is new and
    // c is gone.
    EXPECT_EQ((std::vector<std::string>{"SET x", "SET a, SET b, REMOVED c"}), notices.until(kSentinel));
}

TEST_F(SchemaWatchTest, AWriterOutsideTheLibraryIsReportedWithTheKeysItChanged) {
    KeyValueSchema schema = open("outside");
    schema.set("a", 1);
    schema.set("b", 1);
    Notices notices;
    SchemaWatch watch = schema.watch(notices.callback());
    // a and b are both stored, but one value differs from the watch's starting state, so the
    // notice has to name b alone.
    runSql(dbPath(), "UPDATE dictionary_v2 SET value_col = '5' WHERE key_col = 'b';");
    ASSERT_TRUE(notices.waitFor([](const auto& all) { return !all.empty(); }));
    schema.set(kSentinel, 1);
    EXPECT_EQ((std::vector<std::string>{"SET b"}), notices.until(kSentinel));
}

TEST_F(SchemaWatchTest, ASchemaTooLargeToCopyGetsWholeSchemaNoticesForOtherWritersAndExactOnesForItsOwn) {
    KeyValueSchema schema = open("large");
    for (const char* key : {"a", "b", "c"}) schema.set(key, 1);
    // Three stored keys against a limit of 2 make the schema too large to copy. It is lowered
    // before the watch begins, because the size is judged then.
    ChangeWatcherTestPeer::setTrackedValueLimit(2);
    Notices notices;
    SchemaWatch watch = schema.watch(notices.callback());
    // Put back for the watches of later tests. The watch above stays without a copy, as the
    // whole-schema notices expected below show.
    ChangeWatcherTestPeer::setTrackedValueLimit(200000);
    runSql(dbPath(), "UPDATE dictionary_v2 SET value_col = '5' WHERE key_col = 'b';");
    ASSERT_TRUE(notices.waitFor([](const auto& all) { return !all.empty(); }));
    schema.remove("a");
    // Its own change set exactly; the commit it made is one more commit of
    // the file, which the watch cannot place either.
    ASSERT_TRUE(notices.waitFor([](const auto& all) { return all.size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"WHOLE", "REMOVED a", "WHOLE"}), notices.descriptions());
}

// The watcher waits for a file that another process holds (SQLite's locks,
// up to its busy time-out, at every look) without holding anything that a
// writer needs: a writer of another file flushes as if nothing were watched,
// and the watch goes on once the file is free again.
TEST_F(SchemaWatchTest, AWriterOfAnotherFileNeverWaitsForAWatchedFileThatAnotherProcessHolds) {
    using Clock = std::chrono::steady_clock;
    KeyValueSchema watched = open("held");
    watched.set("a", 1);
    Notices notices;
    SchemaWatch watch = watched.watch(notices.callback());
    // A second folder means a second file: the writer timed below shares nothing on disk with the
    // watched one.
    testsupport::TempDir otherFolder;
    setConfig({{"Directories/VarPath", otherFolder.str()}});
    KeyValueSchema other = open("free", {{"AUTO_FLUSH", "NO"}});

    // Starts at -1, so the comparison with 0 fails if the child's result was not stored.
    std::atomic<int> holderExit{-1};
    // runCommand returns when the child has ended, so it needs a thread of its own while this one
    // measures the writer.
    std::thread holder([&] { holderExit = testsupport::runCommand(API_WATCH_CHILD, {dir.str(), "hold", "4000"}); });
    // The file by which the other process says that it has taken the lock. Timing before it
    // appears would measure an unheld file.
    const std::filesystem::path marker = dir.path() / "held";
    const auto deadline = Clock::now() + kNoticeTimeout;
    while (!std::filesystem::exists(marker) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Kept in a variable and asserted after the join: leaving the test here would destroy a
    // joinable thread, which ends the whole process.
    const bool locked = std::filesystem::exists(marker);

    // Each look of the watcher at the held file waits up to two seconds.
    Clock::duration longest{};
    int flushes = 0;
    // 2.5 seconds is longer than one look of two seconds, so a writer that had to wait for the
    // watcher would meet at least one look within the loop.
    for (const auto end = Clock::now() + 2500ms; locked && Clock::now() < end; ++flushes) {
        const auto start = Clock::now();
        other.set("k", flushes);
        other.flush();
        // The longest flush counts, not the average, since one blocked flush among many quick ones
        // would vanish in a mean.
        longest = std::max(longest, Clock::now() - start);
    }
    holder.join();
    ASSERT_TRUE(locked) << "the other process did not take the file";
    EXPECT_EQ(0, holderExit.load());
    // A writer held up by the watcher waits a whole look (two seconds); a
    // loaded machine's disk alone has been seen to take over a second.
    EXPECT_LT(longest, 1500ms) << flushes << " flushes, the longest took "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    watched.set(kSentinel, 1);
    // The other process only held the file and the timed writer used a different one, so nothing
    // may be reported before the sentinel.
    EXPECT_EQ(std::vector<std::string>{}, notices.until(kSentinel));
}

// The file reached through another spelling of its folder's path is the same
// file: the change sets of a writer that opened it so are reported exactly,
// as this process's own (a set and a remove of one key in one flush, which
// leave the file's rows as they were).
TEST_F(SchemaWatchTest, ChangeSetsThroughAnotherSpellingOfTheFoldersPathAreReportedExactly) {
    KeyValueSchema schema = open("spelled");
    Notices notices;
    SchemaWatch watch = schema.watch(notices.callback());
    testsupport::TempDir scratch;
    std::vector<std::string> expected;
    for (const testsupport::Spelling& spelling : testsupport::otherSpellingsOf(dir.path(), scratch.path())) {
        SCOPED_TRACE(spelling.what + ": " + spelling.path);
        // The lambda limits the changed working folder to the opening of the file, which is where
        // the spelled path is resolved.
        KeyValueSchema writer = [&] {
            const testsupport::WorkingFolder working(spelling.workIn);
            setConfig({{"Directories/VarPath", spelling.path}});
            return open("spelled", {{"AUTO_FLUSH", "NO"}});
        }();
        // A key for each spelling, so that a missing notice can be traced to the spelling that
        // lost it.
        const std::string key = "k-" + spelling.what;
        writer.set(key, 1);
        writer.remove(key);
        writer.flush();
        // The flush leaves no row changed, so comparing the file's contents would show nothing.
        // This exact pair can come only from the change set itself, which requires both paths to
        // be recognised as one file.
        expected.push_back("SET " + key + ", REMOVED " + key);
    }
    // The notices are collected over all spellings and compared once, in order, after the
    // sentinel.
    setConfig({{"Directories/VarPath", dir.str()}});
    schema.set(kSentinel, 1);
    EXPECT_EQ(expected, notices.until(kSentinel));
}

TEST_F(SchemaWatchTest, EveryKeyOfTenThousandChangeSetsOfAnotherProcessIsReportedAfterItsCommit) {
    constexpr int kChangeSets = 10000;
    KeyValueSchema schema = open("shared");
    // The callback runs on the watcher's thread and needs an object of its own to read with.
    KeyValueSchema reader = open("shared");
    std::set<std::string> expected;
    // Every tenth change set holds two more keys: 10000 plus 2 times 1000 gives 12000 expected
    // keys, all of them different.
    for (int i = 0; i < kChangeSets; ++i) {
        expected.insert("k" + std::to_string(i));
        if (i % 10 == 0) {
            expected.insert("k" + std::to_string(i) + "b");
            expected.insert("k" + std::to_string(i) + "c");
        }
    }

    // Guards everything below that the callback fills on the watcher's thread and the test reads
    // on its own.
    std::mutex mutex;
    std::set<std::string> seen;
    std::vector<std::string> invented, notYetCommitted, repeated;
    int wholeSchema = 0, notices = 0;
    std::condition_variable allSeen;
    SchemaWatch watch = schema.watch([&](const SchemaNotice& notice) {
        std::lock_guard<std::mutex> lock(mutex);
        ++notices;
        if (notice.wholeSchema) ++wholeSchema;
        for (const SchemaChange& change : notice.changes) {
            if (!expected.count(change.key)) invented.push_back(change.key);
            // insert() says whether the key was new; a false there means that it was reported
            // before.
            if (!seen.insert(change.key).second) repeated.push_back(change.key);
            // The key has to be readable by the time of its notice, which shows that the notice
            // came after the commit.
            if (!reader.exist(change.key)) notYetCommitted.push_back(change.key);
        }
        if (seen.size() == expected.size()) allSeen.notify_all();
    });

    // Returns when the other process has written everything, but the last notices may still be on
    // their way, hence the wait below.
    ASSERT_EQ(0, testsupport::runCommand(API_WATCH_CHILD, {dir.str(), "write", "shared", std::to_string(kChangeSets)}));

    // Held to the end of the test. Being declared after the watch, it is released before the watch
    // is destroyed; the other way round, the handle could wait for a callback that waits for this
    // mutex.
    std::unique_lock<std::mutex> lock(mutex);
    // The result is not checked here, since the list of missed keys below says more than a
    // time-out would.
    allSeen.wait_for(lock, 60s, [&] { return seen.size() == expected.size(); });
    std::vector<std::string> missed;
    for (const std::string& key : expected)
        if (!seen.count(key)) missed.push_back(key);
    EXPECT_EQ(0u, missed.size()) << "first missed: " << (missed.empty() ? "" : missed.front());
    EXPECT_EQ(std::vector<std::string>{}, invented);
    EXPECT_EQ(std::vector<std::string>{}, repeated);
    EXPECT_EQ(std::vector<std::string>{}, notYetCommitted);
    EXPECT_EQ(0, wholeSchema);
    // One look may take in several commits, so there can be fewer notices than change sets, but
    // not more.
    EXPECT_LE(notices, kChangeSets);
}

}  // namespace
