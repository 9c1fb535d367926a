// PersistenceHelper: construction in the configured domain, return codes and
// the log line of every failure.

#include <functional>

#include "FakeDao.h"
#include "persistence/api/PersistenceHelper.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/ConfigService.h"
#include "support/TestSupport.h"

namespace {

using apitest::Call;
using apitest::FakeDaos;
using Props = std::map<std::string, std::string>;

// Each test starts with a DomainID in the configuration and the fake DAOs installed. The base
// SetUp comes first, then the configuration, because a helper reads its domain while it is being
// built. What a schema asked of the DAO layer is then read from the journal in fakes, and what the
// helper reported from log.
class PersistenceHelperTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        setConfig({{"Identities/DomainID", "configured"}});
        fakes.install();
    }

    // Gives the whole text of an expected log line, so line(36, "x") is "PersistenceHelper[36] ->
    // x". The tests compare it with the complete list of lines, which makes an additional line a
    // failure too.
    std::string line(int number, const std::string& message) const {
        return "PersistenceHelper[" + std::to_string(number) + "] -> " + message;
    }

    FakeDaos fakes;
};

TEST_F(PersistenceHelperTest, BuildsALocalSchemaInTheConfiguredDomain) {
    PersistenceHelper helper("cfg", "app", "user", true, false);
    // An ASSERT, since the next line indexes the first creation. One helper builds one local
    // schema, and that makes one DAO.
    ASSERT_EQ(1u, fakes.journal->creations.size());
    const DaoContext& c = fakes.journal->creations[0].context;
    EXPECT_EQ("configured", c.domainId);
    EXPECT_EQ("cfg", c.schemaName);
    // The constructor gets no device id; the local schema supplies this one.
    EXPECT_EQ("LOCAL_DEVICE", c.deviceId);
    EXPECT_EQ("app", c.appId);
    EXPECT_EQ("user", c.userId);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PersistenceHelperTest, FlagsBecomeTheTwoProperties) {
    struct Row {
        bool autoFlush, multiValued;
        const char* autoFlushValue;
        const char* multiValuedValue;
    };
    const Row rows[] = {{true, false, "YES", "NO"}, {true, true, "YES", "YES"}, {false, false, "NO", "NO"},
                        {false, true, "NO", "YES"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.autoFlushValue) + "/" + row.multiValuedValue);
        // The journal outlives the pass. Without clearing it, the second row would find two
        // creations and would read the context of the first.
        fakes.journal->creations.clear();
        PersistenceHelper helper("s", "app", "user", row.autoFlush, row.multiValued);
        ASSERT_EQ(1u, fakes.journal->creations.size());
        // The whole map is compared, so a property beyond these three fails the test as well.
        // STORAGE_STRATEGY depends on neither flag.
        EXPECT_EQ((Props{{"AUTO_FLUSH", row.autoFlushValue},
                         {"MULTIVALUED", row.multiValuedValue},
                         {"STORAGE_STRATEGY", "LOCAL"}}),
                  fakes.journal->creations[0].context.properties);
    }
}

TEST_F(PersistenceHelperTest, MissingDomainIsLoggedAndTheDefaultDomainUsed) {
    // Two ways to have no domain, a configuration without the entry and a file that does not
    // exist, have to end in the same line and the same default.
    for (bool withConfig : {true, false}) {
        SCOPED_TRACE(withConfig ? "no DomainID" : "no configuration");
        if (withConfig)
            setConfig({});
        else
            ConfigService::useFile(ConfigService::SYSTEM, dir.file("missing.ini"));
        // Cleared after the configuration is changed and before the helper is built, so that the
        // list checked below holds the lines of this construction alone.
        log.clear();
        fakes.journal->creations.clear();
        PersistenceHelper helper("s", "app", "user", true, false);
        EXPECT_EQ((std::vector<std::string>{line(36, "PersistenceHelper: Could not get DomainID from config.ini")}),
                  log.lines());
        ASSERT_EQ(1u, fakes.journal->creations.size());
        EXPECT_EQ("ORL_DOMAIN", fakes.journal->creations[0].context.domainId);
        // A missing domain is no failed construction: the helper still works, where a failed one
        // would answer NOT_INITIALIZED.
        EXPECT_EQ(PersistenceHelper::OK, helper.flush());
    }
}

TEST_F(PersistenceHelperTest, FailedConstructionIsLoggedOnceThenNothingIsDone) {
    // DAO creation itself throws here, so the error rises through the schema's initialization into
    // the helper's constructor, which logs it and lets nothing out.
    fakes.dbCreate = [](DaoContext&, DaoStatus&, int) -> IDao* { throw _BaseDaoException("no disk"); };
    PersistenceHelper helper("broken", "app", "user", true, false);
    // The text is nested: the helper's part with the schema name, then the schema's own error,
    // then the DAO's "no disk".
    EXPECT_EQ((std::vector<std::string>{line(49, "PersistenceHelper: schema 'broken' initialization failed: "
                                                 "KeyValueSchema initLocalSchema() error due to: no disk")}),
              log.lines());
    log.clear();

    // Both lists start with one element, so a call that emptied or filled them would show in the
    // sizes below.
    std::vector<Schema::internal_proxy> entries{{"kept", "v"}};
    std::vector<std::string> keys{"kept"};
    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, helper.getAll(entries));
    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, helper.getAllKeys(keys));
    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, helper.remove("k"));
    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, helper.removeAll());
    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, helper.flush());
    // The bool leaves no room for NOT_INITIALIZED, so a helper without a schema answers as it does
    // for an absent key.
    EXPECT_FALSE(helper.exists("k"));
    EXPECT_EQ(1u, entries.size());
    EXPECT_EQ(1u, keys.size());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(1u, fakes.journal->creations.size()) << "no second attempt";
}

TEST_F(PersistenceHelperTest, SuccessfulReadsReplaceTheCallersList) {
    PersistenceHelper helper("s", "app", "user", true, false);
    fakes.db->records = {{"a", "va", 0}};
    fakes.db->existAnswer = true;
    // Two old elements against one stored record: replacing gives a size of 1, appending would
    // give 3.
    std::vector<Schema::internal_proxy> entries{{"old", "x"}, {"old2", "y"}};
    std::vector<std::string> keys{"old", "old2"};
    EXPECT_EQ(PersistenceHelper::OK, helper.getAll(entries));
    EXPECT_EQ(PersistenceHelper::OK, helper.getAllKeys(keys));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("a", entries[0].key);
    EXPECT_EQ("va", entries[0].value);
    EXPECT_EQ((std::vector<std::string>{"a"}), keys);
    EXPECT_TRUE(helper.exists("a"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PersistenceHelperTest, EveryFailedOperationLogsItsLineAndReturnsFailure) {
    // A row runs one operation on a new helper while one DAO operation throws, and names the
    // single line that must be logged.
    struct Row {
        const char* name;
        bool autoFlush;
        const char* failingOp;  // DAO operation that throws "x"
        std::function<PersistenceHelper::ReturnCode(const PersistenceHelper&)> run;
        std::string expectedLine;
    };
    std::vector<Schema::internal_proxy> entries{{"kept", "v"}};
    std::vector<std::string> keys{"kept"};
    // Turns the bool into a return code so that exists fits the table: false, its answer on
    // failure, becomes OPERATION_FAILED.
    const auto fromExists = [](const PersistenceHelper& h) {
        return h.exists("k") ? PersistenceHelper::OK : PersistenceHelper::OPERATION_FAILED;
    };
    // remove has two rows because it can fail at two points. A failing change set carries the
    // schema's flush() text, while a failing version lookup arrives as the bare "x"; both end in
    // the same helper line.
    const Row rows[] = {
        {"getAll", true, "getAll", [&](const PersistenceHelper& h) { return h.getAll(entries); },
         line(68, "PersistenceHelper: getAll() failed: KeyValueSchema (BaseDaoException)getAllRawData() error "
                  "due to: x")},
        {"getAllKeys", true, "getAllKeys", [&](const PersistenceHelper& h) { return h.getAllKeys(keys); },
         line(89, "PersistenceHelper: getAllKeys() failed: KeyValueSchema (BaseDaoException)getAllKey() error "
                  "due to: x")},
        {"remove", true, "changeSet", [](const PersistenceHelper& h) { return h.remove("the key"); },
         line(110, "PersistenceHelper: remove(the key,...) failed: KeyValueSchema flush() error due to: x")},
        {"remove, version lookup", true, "get", [](const PersistenceHelper& h) { return h.remove("k"); },
         line(110, "PersistenceHelper: remove(k,...) failed: x")},
        {"removeAll", true, "changeSet", [](const PersistenceHelper& h) { return h.removeAll(); },
         line(131, "PersistenceHelper: removeAll() failed: KeyValueSchema flush() error due to: x")},
        {"flush", false, "changeSet",
         [](const PersistenceHelper& h) {
             // With auto flush off this only queues the change, so the change set fails in flush()
             // and its line is logged. With auto flush on, removeAll() itself would fail, as in
             // the row above.
             h.removeAll();
             return h.flush();
         },
         line(152, "PersistenceHelper: flush() failed: KeyValueSchema flush() error due to: x")},
        {"exists", true, "exist", fromExists,
         line(167, "PersistenceHelper: exist() failed: KeyValueSchema (BaseDaoException)exist() error due to: x")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PersistenceHelper helper("s", "app", "user", row.autoFlush, false);
        const std::string failing = row.failingOp;
        // With a true answer, exists would return true and the row would yield OK, so the expected
        // failure can come from the exception alone.
        fakes.db->existAnswer = true;
        fakes.db->hook = [failing](const Call& c) {
            if (c.op == failing) throw _BaseDaoException("x");
        };
        log.clear();
        EXPECT_EQ(PersistenceHelper::OPERATION_FAILED, row.run(helper));
        EXPECT_EQ((std::vector<std::string>{row.expectedLine}), log.lines());
        // The fakes are shared by the rows, and the next helper is built before its own hook is
        // set; a hook left here would still be active during that construction.
        fakes.db->hook = nullptr;
    }
    // The getAll and getAllKeys rows hold these lists by reference, so what they did to them is
    // visible after the loop.
    EXPECT_EQ("kept", entries.at(0).key) << "a failed getAll leaves the list";
    EXPECT_EQ("kept", keys.at(0));
}

TEST_F(PersistenceHelperTest, ExistsOfAnAbsentKeyIsFalseWithoutLog) {
    PersistenceHelper helper("s", "app", "user", true, false);
    EXPECT_FALSE(helper.exists("absent"));
    // exists returns false for an absent key and for a failure alike; the log line is what tells
    // the two apart.
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
