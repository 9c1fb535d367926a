// KeyValueSchema against fake DB and backend DAOs: how requests, reads,
// changes and flushes reach the DAOs, and how DAO answers and errors come back.

#include <chrono>
#include <functional>
#include <future>

#include "FakeDao.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/dao/DaoExceptions.h"
#include "support/TestSupport.h"

namespace {

using apitest::Call;
using apitest::FakeDaos;
using Props = std::map<std::string, std::string>;

// The refusal message has a run of exactly 75 blanks between "error due to:" and "Can't request".
// The tests compare whole messages, so one blank more or less here fails them.
const std::string kBlanks(75, ' ');

class SchemaDaoTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        fakes.install();
    }

    // The schema is returned with an empty journal: whatever its construction recorded is cleared,
    // so a test that expects an exact sequence counts from its own first call. A second make() in
    // the same test also wipes what was recorded before it.
    KeyValueSchema make(bool localOnly, Props props = {}) {
        KeyValueSchema schema("schema", "dom", "app", "user", "device", props, localOnly);
        fakes.journal->calls.clear();
        return schema;
    }

    FakeDaos fakes;
};

// Joins key and value, so one comparison of string lists covers keys, values and order together.
// An entry with key "a" and value "va" becomes "a=va".
std::vector<std::string> keysOf(const std::vector<Schema::internal_proxy>& entries) {
    std::vector<std::string> keys;
    for (const auto& e : entries) keys.push_back(e.key + "=" + e.value);
    return keys;
}

// ---- request rule ----

struct Request {
    // The label is the name printed in error messages and op is the name the journal records. They
    // are separate because they differ: getAllKeys is reported as "getAllKey()", and getAll and
    // query share the label "getAllRawData()".
    const char* label;
    const char* op;
    std::function<void(KeyValueSchema&)> run;
};

const Request kRequests[] = {
    {"sync()", "sync", [](KeyValueSchema& s) { s.sync(); }},
    {"exist()", "exist", [](KeyValueSchema& s) { s.exist("k"); }},
    {"getAllKey()", "getAllKeys", [](KeyValueSchema& s) { s.getAllKeys(); }},
    {"getAllRawData()", "getAll", [](KeyValueSchema& s) { s.getAll(); }},
    {"getAllRawData()", "query",
     [](KeyValueSchema& s) { s.query("k", Schema::CONTAINS, Schema::NO_SORT, 0); }},
    {"getRawData()", "get",
     [](KeyValueSchema& s) {
         // get() writes into a list given by the caller; the request tests look at errors and
         // calls, so the list is thrown away.
         std::vector<Schema::internal_proxy> out;
         s.get("k", out);
     }},
};

// The schema is not local-only, so a backend is there to be asked. A journal holding just the DB
// DAO's call therefore shows that the refusal ended the request.
TEST_F(SchemaDaoTest, DbRefusalIsAQueryErrorAndTheBackendIsNotAsked) {
    KeyValueSchema schema = make(false);
    fakes.db->answer = false;
    for (const Request& r : kRequests) {
        SCOPED_TRACE(r.op);
        // Cleared for each request, because the check below expects exactly one entry, for
        // instance "db#1.exist".
        fakes.journal->calls.clear();
        const std::string message =
            std::string("KeyValueSchema ") + r.label + " error due to:" + kBlanks + "Can't request in the local DAO";
        // A refused query is one without match; any other refusal is a failure.
        if (std::string(r.op) == "query")
            EXPECT_THROW_MSG(r.run(schema), Schema::_no_match_exception, message);
        else
            EXPECT_THROW_MSG(r.run(schema), Schema::_query_exception, message);
        EXPECT_EQ((std::vector<std::string>{std::string("db#1.") + r.op}), fakes.journal->sequence());
    }
}

// An error thrown by a DAO gives a query error for every request. That includes query, whose plain
// refusal gives a no-match error instead.
TEST_F(SchemaDaoTest, DaoErrorsOfEitherDaoAreQueryErrors) {
    KeyValueSchema schema = make(false);
    for (const char* failing : {"db#1", "backend#1"}) {
        const std::string who = failing;
        // The same function is installed in both DAOs and picks its victim by name. In the
        // "backend#1" round the DB DAO answers normally first and the error comes from the second
        // step. Storing through changeSet is exempt, so the failure under test is that of the
        // request itself.
        const auto thrower = [who](const Call& c) {
            if (c.dao == who && c.op != "changeSet") throw _SQLiteErrorException(("from " + who).c_str());
        };
        fakes.db->hook = thrower;
        fakes.backend->hook = thrower;
        for (const Request& r : kRequests) {
            SCOPED_TRACE(who + " " + r.op);
            EXPECT_THROW_MSG(r.run(schema), Schema::_query_exception,
                             std::string("KeyValueSchema (BaseDaoException)") + r.label +
                                 " error due to: from " + who);
        }
    }
}

TEST_F(SchemaDaoTest, BackendGetsTheSameListAfterTheDbAndItsFalseIsIgnored) {
    KeyValueSchema schema = make(false);
    fakes.db->records = {{"a", "va", 1}};
    fakes.backend->records = {{"b", "vb", 2}};
    // The backend fills the list and still answers false. The results below contain "b=vb", so its
    // answer does not decide whether its entries count.
    fakes.backend->answer = false;

    EXPECT_EQ((std::vector<std::string>{"a=va", "b=vb"}), keysOf(schema.getAll()));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), schema.getAllKeys());
    EXPECT_EQ((std::vector<std::string>{"a=va", "b=vb"}),
              keysOf(schema.query("x", Schema::CONTAINS, Schema::NO_SORT, 0)));

    const auto& calls = fakes.journal->calls;
    ASSERT_EQ(6u, calls.size());
    // Three requests with two DAO calls each give six entries, read in pairs: 0 and 1 for getAll,
    // 2 and 3 for getAllKeys, 4 and 5 for query.
    for (std::size_t i = 0; i < calls.size(); i += 2) {
        SCOPED_TRACE(calls[i].op);
        EXPECT_EQ("db#1", calls[i].dao);
        EXPECT_EQ("backend#1", calls[i + 1].dao);
        EXPECT_EQ(calls[i].op, calls[i + 1].op);
        EXPECT_EQ(calls[i].target, calls[i + 1].target) << "the very list the DB DAO filled";
    }
    EXPECT_TRUE(fakes.journal->callsOf("changeSet").empty()) << "only get stores backend values";
}

// Both DAOs write the same flag and the last writer wins: true from the DB DAO followed by false
// from the backend gives false.
TEST_F(SchemaDaoTest, BackendMayOverwriteTheExistFlag) {
    KeyValueSchema schema = make(false);
    fakes.db->existAnswer = true;
    fakes.backend->existAnswer = false;
    EXPECT_FALSE(schema.exist("k"));
    const auto exists = fakes.journal->callsOf("exist");
    ASSERT_EQ(2u, exists.size());
    // The flag reaches the DB DAO as false, so a DAO that leaves it alone reports a missing key.
    EXPECT_FALSE(exists[0].flagIn);
    EXPECT_TRUE(exists[1].flagIn) << "the backend sees the DB DAO's answer";
    EXPECT_EQ(exists[0].target, exists[1].target);
    EXPECT_EQ("k", exists[1].key);

    fakes.backend->answer = false;  // refuses, but has written the flag: kept
    fakes.backend->existAnswer = true;
    fakes.db->existAnswer = false;
    EXPECT_TRUE(schema.exist("k"));
}

TEST_F(SchemaDaoTest, ValuesTheBackendServesAreStoredLocallyUnderTheRequestedKey) {
    KeyValueSchema schema = make(false);
    fakes.db->byKey["k"] = {{"k", "local", 3}};
    // The first backend record carries the key "other" although "k" was asked for. It must come
    // back, and be stored, as "k".
    fakes.backend->byKey["k"] = {{"other", "remote1", 7}, {"k", "remote2", 9}};

    // The list starts with an entry of its own, to show that get() appends and does not clear.
    std::vector<Schema::internal_proxy> out{{"before", "x"}};
    schema.get("k", out);
    EXPECT_EQ((std::vector<std::string>{"before=x", "k=local", "k=remote1", "k=remote2"}), keysOf(out));

    // The change set goes to the DB DAO alone; sending it to the backend as well would give back
    // the values it has just served.
    ASSERT_EQ((std::vector<std::string>{"db#1.get", "backend#1.get", "db#1.changeSet"}),
              fakes.journal->sequence());
    const auto& commands = fakes.journal->calls[2].commands;
    // The stored set holds the local value along with the two remote ones, each with its own
    // version (3, 7, 9). The entry that was in the caller's list beforehand is not among them.
    ASSERT_EQ(3u, commands.size());
    const std::pair<const char*, int> expected[] = {{"local", 3}, {"remote1", 7}, {"remote2", 9}};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("k", commands[i].key);
        EXPECT_EQ(expected[i].first, commands[i].value);
        EXPECT_EQ(expected[i].second, commands[i].version);
        EXPECT_EQ("", commands[i].extra);
        EXPECT_EQ(DAOCommand::SET, commands[i].type);
    }

    // Stored even with auto-flush off, and a failing store is not reported.
    fakes.db->hook = [](const Call& c) {
        if (c.op == "changeSet") throw _BaseDaoException("disk full");
    };
    out.clear();
    schema.get("k", out);
    // All three values still reach the caller although storing them has just thrown.
    EXPECT_EQ(3u, out.size());

    // A backend that refuses has nothing stored.
    fakes.db->hook = nullptr;
    fakes.backend->answer = false;
    fakes.journal->calls.clear();
    out.clear();
    schema.get("k", out);
    EXPECT_EQ((std::vector<std::string>{"db#1.get", "backend#1.get"}), fakes.journal->sequence());
}

// With no stored value get() throws, and the caller's list keeps what it had. This message has no
// run of blanks, unlike the refusals.
TEST_F(SchemaDaoTest, GetOfAKeyWithoutValues) {
    KeyValueSchema schema = make(true);
    std::vector<Schema::internal_proxy> out{{"kept", "v"}};
    EXPECT_THROW_MSG(schema.get("missing key", out), Schema::_key_not_found_exception,
                     "KeyValueSchema error get() due to: invalid key ->missing key");
    EXPECT_EQ((std::vector<std::string>{"kept=v"}), keysOf(out));
}

TEST_F(SchemaDaoTest, QueryTypesAndSortsAreMappedToTheDaoNumbers) {
    KeyValueSchema schema = make(true);
    fakes.db->records = {{"k", "v", 0}};
    struct Row {
        int type, sort;
        std::int32_t kind, order;
    };
    // Types 1 and 2 change places on the way to the DAO, while sorts 0, 1 and 2 keep their
    // numbers. So type 1 with sort 1 arrives as kind 2 and order 1. Numbers outside the
    // enumerations, such as 7/5 and -1/-3, fall back to 0/0.
    const Row rows[] = {{0, 0, 0, 0}, {1, 1, 2, 1}, {2, 2, 1, 2}, {7, 5, 0, 0}, {-1, -3, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + "/" + std::to_string(row.sort));
        fakes.journal->calls.clear();
        schema.query("text", static_cast<Schema::QueryType>(row.type), static_cast<Schema::SortType>(row.sort),
                     42);
        const auto queries = fakes.journal->callsOf("query");
        ASSERT_EQ(1u, queries.size());
        EXPECT_EQ("text", queries[0].key);
        EXPECT_EQ(row.kind, queries[0].kind);
        EXPECT_EQ(row.order, queries[0].sortOrder);
        EXPECT_EQ(42u, queries[0].limit);
    }
}

// ---- changes and flushing ----

TEST_F(SchemaDaoTest, QueuedChangesCarryVersionsAndFlushAsOneChangeSet) {
    KeyValueSchema schema = make(true, {{"AUTO_FLUSH", "NO"}});
    // Two records under one key with different versions, so the test can tell that the change
    // takes 4, from the first, and not 8, from the last or highest.
    fakes.db->byKey["old"] = {{"old", "x", 4}, {"old", "y", 8}};

    schema.setSerialized("old", "v1");
    // Nothing is stored under "new", so its version is 0. Queueing the removal is no error at this
    // point.
    schema.remove("new");
    schema.removeAll();
    EXPECT_TRUE(fakes.journal->callsOf("changeSet").empty());
    schema.flush();

    const auto sets = fakes.journal->callsOf("changeSet");
    // The three changes arrive in one call and in the order they were made. That order matters: a
    // removeAll moved to the front would no longer wipe the set before it.
    ASSERT_EQ(1u, sets.size());
    ASSERT_EQ(3u, sets[0].commands.size());
    const DAOCommand& set = sets[0].commands[0];
    EXPECT_EQ("old", set.key);
    EXPECT_EQ("v1", set.value);
    EXPECT_EQ(4, set.version) << "the version of the first stored record";
    EXPECT_EQ(DAOCommand::SET, set.type);
    const DAOCommand& remove = sets[0].commands[1];
    EXPECT_EQ("new", remove.key);
    EXPECT_EQ("", remove.value);
    EXPECT_EQ(0, remove.version);
    EXPECT_EQ(DAOCommand::REMOVE, remove.type);
    const DAOCommand& all = sets[0].commands[2];
    EXPECT_EQ("", all.key);
    EXPECT_EQ(DAOCommand::REMOVE_ALL, all.type);

    fakes.journal->calls.clear();
    schema.flush();
    schema.checkAutoFlush();
    EXPECT_TRUE(fakes.journal->calls.empty()) << "nothing pending: no DAO is called";
}

TEST_F(SchemaDaoTest, ResetDropsWhatIsPending) {
    KeyValueSchema schema = make(true, {{"AUTO_FLUSH", "NO"}});
    schema.setSerialized("a", "1");
    schema.checkAutoFlush();  // auto-flush off: nothing happens
    schema.reset();
    schema.flush();
    EXPECT_TRUE(fakes.journal->callsOf("changeSet").empty());
}

TEST_F(SchemaDaoTest, AutoFlushSendsEachChangeToTheDbThenTheBackend) {
    KeyValueSchema schema = make(false);
    schema.setSerialized("a", "1");
    schema.remove("a");
    // With auto-flush on, each change runs through three steps: look up the version, write to the
    // DB DAO, write to the backend.
    EXPECT_EQ((std::vector<std::string>{"db#1.get", "db#1.changeSet", "backend#1.changeSet", "db#1.get",
                                        "db#1.changeSet", "backend#1.changeSet"}),
              fakes.journal->sequence())
        << "the version comes from the DB DAO only";
    const auto sets = fakes.journal->callsOf("changeSet");
    for (const auto& c : sets) EXPECT_EQ(1u, c.commands.size()) << c.dao;
    EXPECT_EQ(sets[0].commands[0].value, sets[1].commands[0].value);
}

TEST_F(SchemaDaoTest, FlushFailuresEmptyTheListsAndBecomeUpdateErrors) {
    struct Row {
        // The error type depends on what the DAO threw, not on which DAO threw it: a missing key
        // becomes a removed-key error, other DAO errors an update error.
        const char* name;
        const char* failingDao;
        std::function<void()> raise;
        const char* message;
        bool keyMissing;
    };
    const Row rows[] = {
        {"db: missing key", "db#1", [] { throw _KeyDoesNotExistDaoException("Invalid key"); },
         "KeyValueSchema flush() key does not exists. DAO Error: Invalid key", true},
        {"db: other error", "db#1", [] { throw _InvalidKeySizeException("too long"); },
         "KeyValueSchema flush() error due to: too long", false},
        {"backend: missing key", "backend#1", [] { throw _KeyDoesNotExistDaoException("remote"); },
         "KeyValueSchema flush() key does not exists. DAO Error: remote", true},
        {"backend: other error", "backend#1", [] { throw _BaseDaoException(""); },
         "KeyValueSchema flush() error due to: ", false},
    };
    KeyValueSchema schema = make(false);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool armed = true;
        const auto hook = [&](const Call& c) {
            if (armed && c.op == "changeSet" && c.dao == row.failingDao) {
                // Disarmed before raising, since raise() leaves by an exception and nothing after
                // it would run. The hook fails once, so it cannot disturb the flush that follows.
                armed = false;
                row.raise();
            }
        };
        fakes.db->hook = hook;
        fakes.backend->hook = hook;
        if (row.keyMissing)
            EXPECT_THROW_MSG(schema.setSerialized("k", "v"), Schema::_removed_key_not_found_exception, row.message);
        else
            EXPECT_THROW_MSG(schema.setSerialized("k", "v"), Schema::_update_exception, row.message);
        fakes.journal->calls.clear();
        // A change left in either list would be sent again here and show up in the journal. This
        // also holds for the backend rows, where the DB DAO had already taken the change.
        schema.flush();
        EXPECT_TRUE(fakes.journal->calls.empty()) << "both lists were emptied";
        // The hook refers to row and armed, which end with this iteration, so it must not stay
        // installed.
        fakes.db->hook = nullptr;
        fakes.backend->hook = nullptr;
    }
}

// Both set and remove read the stored version before they queue anything. An error in that lookup
// keeps its DAO type, unlike errors of requests and flushes, which are turned into Schema errors.
TEST_F(SchemaDaoTest, VersionLookupErrorsPassUnchangedAndNothingIsQueued) {
    KeyValueSchema schema = make(true, {{"AUTO_FLUSH", "NO"}});
    fakes.db->hook = [](const Call& c) {
        if (c.op == "get") throw _SQLiteCorruptException("damaged");
    };
    EXPECT_THROW_MSG(schema.setSerialized("k", "v"), _SQLiteCorruptException, "damaged");
    EXPECT_THROW_MSG(schema.remove("k"), _SQLiteCorruptException, "damaged");
    fakes.db->hook = nullptr;
    schema.flush();
    EXPECT_TRUE(fakes.journal->callsOf("changeSet").empty());
}

TEST_F(SchemaDaoTest, CopiesShareDaosAndPendingChanges) {
    KeyValueSchema schema = make(true, {{"AUTO_FLUSH", "NO"}});
    // Copied while nothing is pending, so the "a" queued afterwards can reach this copy through a
    // shared list but not through a copied one.
    KeyValueSchema copy(schema);
    schema.setSerialized("a", "1");
    KeyValueSchema assigned = make(true);
    // The assignment replaces DAOs, pending list and properties. This object was made with default
    // properties, so without the "NO" it takes over, the next set would flush by itself.
    assigned = schema;
    assigned.setSerialized("b", "2");
    copy.flush();

    const auto sets = fakes.journal->callsOf("changeSet");
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("db#1", sets[0].dao);
    ASSERT_EQ(2u, sets[0].commands.size());
    EXPECT_EQ("a", sets[0].commands[0].key);
    EXPECT_EQ("b", sets[0].commands[1].key);
    EXPECT_EQ("NO", assigned.getProperty("AUTO_FLUSH"));
}

// While one operation holds the object's lock (inside a DAO call), another
// thread can use a copy, and the operations that take no lock, but not a
// locked operation of the same object.
TEST_F(SchemaDaoTest, EachObjectHasItsOwnLock) {
    KeyValueSchema schema = make(true, {{"AUTO_FLUSH", "NO"}});
    KeyValueSchema copy(schema);
    using namespace std::chrono_literals;
    bool copyFree = false, keysFree = false, resetFree = false, sameBlocked = false, done = false;
    // Declared outside the hook because the future of std::async waits in its destructor for its
    // task. Destroyed inside the hook, it would wait for a lock that exist() cannot release before
    // the hook returns: a deadlock.
    std::future<Props> same;
    fakes.db->hook = [&](const Call& c) {
        // getAllKeys() below enters this hook again from another thread. It returns at the
        // comparison of op, before reading done, so the flag needs no lock.
        if (c.op != "exist" || done) return;
        done = true;
        auto viaCopy = std::async(std::launch::async, [&] { return copy.getProperties(); });
        copyFree = viaCopy.wait_for(10s) == std::future_status::ready;
        auto keys = std::async(std::launch::async, [&] { return schema.getAllKeys(); });
        keysFree = keys.wait_for(10s) == std::future_status::ready;
        auto reset = std::async(std::launch::async, [&] { schema.reset(); });
        resetFree = reset.wait_for(10s) == std::future_status::ready;
        same = std::async(std::launch::async, [&] { return schema.getProperties(); });
        // Here the timeout is the expected result, so the wait is short; the waits above end as
        // soon as their task is done and can afford a long limit.
        sameBlocked = same.wait_for(200ms) == std::future_status::timeout;
    };
    schema.exist("k");
    same.wait();  // runs once exist() has released the lock
    EXPECT_TRUE(copyFree);
    EXPECT_TRUE(keysFree);
    EXPECT_TRUE(resetFree);
    EXPECT_TRUE(sameBlocked);
}

}  // namespace
