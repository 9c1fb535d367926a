/*
 * Runs the DAOs made by PostgresDaoFactory against a live PostgreSQL server: registering and
 * finding schemas, reading, writing and querying, and the behaviour when a server is lost,
 * unreachable or read-only. A test fills a DaoContext, passes it through the fixture to a factory,
 * and works on the IDao that comes back. Results are checked through the DAO, through log lines
 * picked by source and number, and through an Admin connection that bypasses the DAO and looks at
 * the tables. The dsn and domain held by the fixture tie these together. Tests that count log
 * lines clear the log just before the step they measure.
 */
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "PgTestSupport.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/dao/IDao.h"
#include "persistence/postgres/PostgresDaoFactory.h"
#include "persistence/serialization/TypedValue.h"
#include "support/ScopedEnv.h"

namespace {

using pgtest::Admin;

// context() puts this into each property map it builds, so it also appears among the properties
// stored with a schema.
const std::string kRemoteStrategy = "LOCAL_REMOTE";

// Builds a value in the wrapped form used for strings. The 5 is the type number that
// splitTypedValue also returns for a StringWrapper document, as
// ForeignDocumentsKeepEveryByteThroughTheServer checks.
std::string str(const std::string& text) { return joinTypedValue(text, 5); }

// The version is stored as given and comes back from get(); tests that do not look at it leave it
// at 0.
DAOCommand setCommand(const std::string& key, const std::string& value, std::int32_t version = 0) {
    DAOCommand c;
    c.key = key;
    c.value = value;
    c.version = version;
    c.type = DAOCommand::SET;
    return c;
}

// Only the key selects what goes. Removing a key that was never stored is not an error, and a
// change set may rely on that.
DAOCommand removeCommand(const std::string& key) {
    DAOCommand c;
    c.key = key;
    c.type = DAOCommand::REMOVE;
    return c;
}

// Carries no key, since the scope of the DAO that runs it sets the limit: entries of another
// application in the same schema stay.
DAOCommand removeAllCommand() {
    DAOCommand c;
    c.type = DAOCommand::REMOVE_ALL;
    return c;
}

// Keeps the order of the records and any duplicates, so comparing the result also checks the order
// in which the DAO returned them.
std::vector<std::string> keysOf(const std::vector<DaoRecord>& records) {
    std::vector<std::string> keys;
    for (const auto& r : records) keys.push_back(r.key);
    return keys;
}

class PgDaoTest : public pgtest::PgTest {
protected:
    // Describes a schema in the fixture's own domain. With the default empty device, the scope is
    // application and user; passing a device id changes the scope type, which a schema already
    // registered without one does not accept.
    DaoContext context(const std::string& name, const std::string& app = "app",
                       const std::string& user = "user", const std::string& device = "",
                       PropertyMap properties = {}) {
        DaoContext c;
        c.appId = app;
        c.userId = user;
        c.deviceId = device;
        c.schemaName = name;
        c.domainId = domain;
        c.properties = std::move(properties);
        // Set after the caller's properties are moved in, so it replaces any STORAGE_STRATEGY
        // passed by a test.
        c.properties["STORAGE_STRATEGY"] = kRemoteStrategy;
        return c;
    }

    // The context is taken by reference because the factory may write stored properties back into
    // it. The factory itself is gone when this returns, so the DAO has to work without it. A null
    // result is a normal outcome here, explained by status.
    std::unique_ptr<IDao> create(DaoContext& c, DaoStatus& status, const std::string& conninfo) {
        PostgresDaoFactory factory(conninfo);
        return std::unique_ptr<IDao>(factory.create(c, status));
    }

    // A DAO for schema "s" in the scope of app (user "user"), made or found.
    std::unique_ptr<IDao> open(const std::string& app = "app", const std::string& conninfo = "") {
        DaoContext c = context("s", app);
        DaoStatus status = DAO_OK;
        auto dao = create(c, status, conninfo.empty() ? dsn : conninfo);
        // Both outcomes are fine: the first open in a test registers "s", later ones find it.
        // These are EXPECT checks because ASSERT cannot be used in a function that returns a
        // value, so a caller can still receive null.
        EXPECT_TRUE(status == DAO_OK || status == DAO_REMOTE_METADATA_RETRIEVED) << status;
        EXPECT_NE(nullptr, dao);
        return dao;
    }

    // A missing key is a successful read that gives an empty list, so the result of get() has to
    // be true either way.
    std::vector<DaoRecord> getKey(IDao& dao, const std::string& key) {
        std::vector<DaoRecord> records;
        EXPECT_TRUE(dao.get(key, records));
        return records;
    }

    // Returns the properties as one sorted line, for example
    // "COLOR=blue,STORAGE_STRATEGY=LOCAL_REMOTE". Sorting by key makes the text comparable. The
    // columns hold bytes, hence the conversions to and from UTF8. An unknown schema and a schema
    // without properties both give an empty text, because the aggregate yields one row of null and
    // coalesce replaces it.
    std::string storedProperties(const std::string& name) {
        Admin admin(dsn);
        return admin.scalar(
            "SELECT coalesce(string_agg(convert_from(p.key, 'UTF8') || '=' || "
            "convert_from(p.value, 'UTF8'), ',' ORDER BY p.key), '') FROM persistence_schemas s "
            "LEFT JOIN persistence_schema_properties p ON p.schema_id = s.id "
            "WHERE s.domain_id = convert_to($1, 'UTF8') AND s.name = convert_to($2, 'UTF8')",
            {domain, name});
    }
};

TEST_F(PgDaoTest, NewSchemaIsRegisteredWithItsSharedPropertiesOnly) {
    DaoContext c = context("fresh", "app", "user", "",
                           {{"AUTO_FLUSH", "YES"}, {"SCOPE_TYPE", "3"}, {"COLOR", "blue"}});
    const DaoContext before = c;
    // Starts at the other successful outcome, so the check for DAO_OK passes only if the factory
    // really wrote the status.
    DaoStatus status = DAO_REMOTE_METADATA_RETRIEVED;
    auto dao = create(c, status, dsn);
    ASSERT_NE(nullptr, dao);
    EXPECT_EQ(DAO_OK, status);
    // For a new schema nothing is handed back: the caller's map must stay as it was, including the
    // properties that are not stored.
    EXPECT_EQ(before.properties, c.properties);

    Admin admin(dsn);
    EXPECT_EQ("3", admin.scalar("SELECT scope_type FROM persistence_schemas WHERE domain_id = "
                                "convert_to($1, 'UTF8') AND name = 'fresh'::bytea",
                                {domain}));
    // Of the four properties passed in, AUTO_FLUSH and SCOPE_TYPE are absent here: the scope type
    // sits in its own column, and AUTO_FLUSH is not shared with other users of the schema.
    EXPECT_EQ("COLOR=blue,STORAGE_STRATEGY=LOCAL_REMOTE", storedProperties("fresh"));
}

TEST_F(PgDaoTest, KnownSchemaHandsBackItsStoredProperties) {
    DaoContext first = context("known", "app", "user", "", {{"COLOR", "blue"}});
    DaoStatus status = DAO_OK;
    ASSERT_NE(nullptr, create(first, status, dsn));

    // A different application still finds the schema, because the name, the domain and the kind of
    // scope are the same.
    DaoContext second =
        context("known", "other-app", "user", "", {{"COLOR", "red"}, {"AUTO_FLUSH", "NO"}, {"MINE", "x"}});
    status = DAO_OK;
    auto dao = create(second, status, dsn);
    ASSERT_NE(nullptr, dao);
    EXPECT_EQ(DAO_REMOTE_METADATA_RETRIEVED, status);
    // The stored value wins where both sides have one, so COLOR turns from red to blue. AUTO_FLUSH
    // and MINE are unknown to the server and keep the caller's values.
    const PropertyMap expected{{"AUTO_FLUSH", "NO"},
                               {"COLOR", "blue"},
                               {"MINE", "x"},
                               {"STORAGE_STRATEGY", kRemoteStrategy}};
    EXPECT_EQ(expected, second.properties);
}

TEST_F(PgDaoTest, SchemaHeldWithAnotherScopeIsNotAvailable) {
    DaoContext first = context("scoped", "app", "user", "");
    DaoStatus status = DAO_OK;
    ASSERT_NE(nullptr, create(first, status, dsn));

    // Neither context names a SCOPE_TYPE property. The added device id alone makes this a
    // different scope type from the one registered.
    DaoContext second = context("scoped", "app", "user", "device", {{"COLOR", "red"}});
    const PropertyMap before = second.properties;
    status = DAO_OK;
    EXPECT_EQ(nullptr, create(second, status, dsn));
    EXPECT_EQ(DAO_SCHEMA_NOT_AVAILABLE, status);
    // A refused context must come back untouched: no stored property may leak into it, and COLOR
    // stays red.
    EXPECT_EQ(before, second.properties);
    EXPECT_TRUE(log.contains(
        "PostgresDaoFactory[130] -> PostgresDaoFactory::create--> schema 'scoped': scope type "
        "received mismatches with the remote schema scope type."));
}

TEST_F(PgDaoTest, BlankIdentityIsRefusedAndAnEmptyDomainIsTheDefaultOne) {
    // Blank means nothing but white space, so a space and a tab count as no name. The identity
    // errors are thrown, unlike an unreachable server, which is reported through status.
    DaoContext blankName = context("  \t");
    DaoStatus status = DAO_OK;
    EXPECT_THROW_MSG(create(blankName, status, dsn), _InvalidSchemaNameDaoException,
                     "Schema name cannot be empty.");
    DaoContext blankDomain = context("s");
    blankDomain.domainId = " ";
    EXPECT_THROW_MSG(create(blankDomain, status, dsn), _InvalidDomainIdDaoException,
                     "Domain ID cannot be empty.");

    // The default domain is shared with whatever else leaves its domain empty, and the query below
    // searches by name alone, so the name has to be unique.
    const std::string name = pgtest::uniqueName("default-domain");
    DaoContext noDomain = context(name);
    noDomain.domainId.clear();
    ASSERT_NE(nullptr, create(noDomain, status, dsn));
    Admin admin(dsn);
    EXPECT_EQ("ORL_DOMAIN", admin.scalar("SELECT convert_from(domain_id, 'UTF8') FROM "
                                         "persistence_schemas WHERE name = convert_to($1, 'UTF8')",
                                         {name}));
}

TEST_F(PgDaoTest, UnusableServerReportsSourceNotAvailableAndNeverShowsThePassword) {
    // Made unique so that finding it in a log line can only mean that the password itself was
    // written there.
    const std::string secret = "S3cret-" + pgtest::uniqueName("pw");
    testsupport::TempDir nowhere;
    struct Case {
        const char* name;
        std::string conninfo;
        std::string expectedLine;  // exact line, or empty: only the line's start is known
        bool needsPasswordCheck;   // fails only on a server that checks passwords
    } cases[] = {
        {"no server at the socket",
         "host=" + nowhere.str() + " dbname=nothing user=nobody password=" + secret, "", false},
        {"wrong password", pgtest::dsnWith(dsn, {{"password", secret}}), "", true},
        {"connection string not parsable", "host=/nowhere password=" + secret + " stray",
         "PostgresDaoFactory[110] -> PostgresDaoFactory::create--> unable to connect to (connection "
         "string not valid): the connection string cannot be parsed",
         false},
    };
    // Judged from the DSN alone: if the tests themselves log in with a password, the server is
    // taken to check it.
    const bool serverChecksPasswords = !pgtest::dsnOption(dsn, "password").empty();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A server reached without a password ignores a wrong one.
        if (row.needsPasswordCheck && !serverChecksPasswords) continue;
        // Cleared for each case, since exactly one line numbered 110 is expected below.
        log.clear();
        DaoContext c = context("s");
        DaoStatus status = DAO_OK;
        EXPECT_EQ(nullptr, create(c, status, row.conninfo));
        EXPECT_EQ(DAO_SOURCE_NOT_AVAILABLE, status);
        const auto lines = log.linesOf("PostgresDaoFactory", 110);
        ASSERT_EQ(1u, lines.size());
        if (!row.expectedLine.empty()) {
            EXPECT_EQ(row.expectedLine, lines[0]);
        }
        EXPECT_NE(std::string::npos, lines[0].find("unable to connect to "));
        // Messages from libpq often span several lines with tabs; the log entry has to be
        // flattened to one.
        EXPECT_EQ(std::string::npos, lines[0].find_first_of("\n\t")) << "not one line: " << lines[0];
        // Looks at the whole log and not just the line numbered 110, as another source could print
        // the connection string too.
        for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
    }
}

TEST_F(PgDaoTest, ChangeSetWritesWithinTheScopeOfTheDao) {
    auto a = open("app-a");
    auto b = open("app-b");
    // Commands run in the order given. The second set of k1 replaces the first, leaving version 5
    // and not 4, and the removal of an absent key does not stop the change set.
    a->changeSet({setCommand("k1", str("one"), 4), setCommand("k2", str("two")),
                  setCommand("k1", str("one again"), 5), removeCommand("never-stored")});
    b->changeSet({setCommand("k1", str("b's"), 1)});

    auto records = getKey(*a, "k1");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("k1", records[0].key);
    EXPECT_EQ(str("one again"), records[0].value);
    EXPECT_EQ(5, records[0].version);

    a->changeSet({removeCommand("k2")});
    EXPECT_TRUE(getKey(*a, "k2").empty());
    a->changeSet({removeAllCommand()});
    std::vector<DaoRecord> all;
    EXPECT_TRUE(a->getAll(all));
    EXPECT_TRUE(all.empty());

    // Both DAOs use the same schema and the same key. The entry of app-b surviving shows that
    // writes, removals and remove-all stay within the application that issued them.
    records = getKey(*b, "k1");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(str("b's"), records[0].value);
}

TEST_F(PgDaoTest, ReadsReplaceTheListWithWhatTheServerHolds) {
    auto dao = open();
    dao->changeSet({setCommand("x", str("1"), 7), setCommand("y", joinTypedValue("2", 1)),
                    setCommand("z", "plain text")});
    // Each read starts from a list with this record in it. If it is still there afterwards, the
    // DAO appended to the list instead of replacing it.
    const std::vector<DaoRecord> stale{{"stale", "value", 9}};

    auto list = stale;
    EXPECT_TRUE(dao->get("y", list));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(joinTypedValue("2", 1), list[0].value);

    list = stale;
    EXPECT_TRUE(dao->get("absent", list));
    EXPECT_TRUE(list.empty());

    list = stale;
    EXPECT_TRUE(dao->getAll(list));
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), keysOf(list));
    EXPECT_EQ(7, list[0].version);
    // A value without any wrapper is legal and comes back as it was stored.
    EXPECT_EQ("plain text", list[2].value);

    list = stale;
    EXPECT_TRUE(dao->getAllKeys(list));
    EXPECT_EQ((std::vector<std::string>{"x", "y", "z"}), keysOf(list));
    // A key listing fills in only the keys: x was stored with version 7, yet it is reported here
    // with 0.
    for (const auto& r : list) EXPECT_TRUE(r.value.empty() && r.version == 0) << r.key;

    list = stale;
    // No match is a successful query with an empty list, not a failure.
    EXPECT_TRUE(dao->query(list, "nothing-like-it", 0, 0, 0));
    EXPECT_TRUE(list.empty());

    bool exists = false;
    EXPECT_TRUE(dao->exist("z", exists));
    EXPECT_TRUE(exists);
    EXPECT_TRUE(dao->exist("absent", exists));
    EXPECT_FALSE(exists);
    EXPECT_TRUE(dao->sync());
}

TEST_F(PgDaoTest, QueryMatchesKeysAsTheLocalStoreDoes) {
    auto dao = open();
    // The numbers serve as sort values, chosen so that sorting by value gives a different order
    // from sorting by key.
    dao->changeSet({setCommand("apple", str("3")), setCommand("Pineapple", str("1")),
                    setCommand("grape", str("2")), setCommand("a_b", str("9")),
                    setCommand("axb", str("10")), setCommand("c\\d", str("5")),
                    setCommand("cxd", str("6"))});
    struct Case {
        const char* text;
        std::int32_t kind;
        std::int32_t sort;
        std::uint32_t limit;
        std::vector<std::string> keys;
    } cases[] = {
        {"apple", DAO_QUERY_CONTAINS, DAO_SORT_NONE, 0, {"apple", "Pineapple"}},
        {"APP", DAO_QUERY_STARTS_WITH, DAO_SORT_NONE, 0, {"apple"}},
        {"apple", DAO_QUERY_ENDS_WITH, DAO_SORT_ASCENDING, 0, {"Pineapple", "apple"}},
        {"e", DAO_QUERY_ENDS_WITH, DAO_SORT_DESCENDING, 0, {"apple", "grape", "Pineapple"}},
        {"e", DAO_QUERY_ENDS_WITH, DAO_SORT_DESCENDING, 2, {"apple", "grape"}},
        {"a_b", DAO_QUERY_CONTAINS, DAO_SORT_NONE, 0, {"a_b", "axb"}},
        {"_b", DAO_QUERY_ENDS_WITH, DAO_SORT_ASCENDING, 0, {"axb", "a_b"}},
        {"c\\d", DAO_QUERY_CONTAINS, DAO_SORT_NONE, 0, {"c\\d"}},
        {"zzz", DAO_QUERY_CONTAINS, DAO_SORT_NONE, 0, {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.text) + " kind " + std::to_string(row.kind) + " sort " +
                     std::to_string(row.sort) + " limit " + std::to_string(row.limit));
        std::vector<DaoRecord> list{{"stale", "value", 9}};
        EXPECT_TRUE(dao->query(list, row.text, row.kind, row.sort, row.limit));
        EXPECT_EQ(row.keys, keysOf(list));
        // A query reports matching keys only; the value is a fixed "0" and the version 0, whatever
        // was stored.
        for (const auto& r : list) EXPECT_TRUE(r.value == str("0") && r.version == 0) << r.key;
    }
    std::vector<DaoRecord> untouched{{"stale", "value", 9}};
    // An unknown kind is refused by returning false, and the list then keeps its old content,
    // unlike a query that finds nothing.
    EXPECT_FALSE(dao->query(untouched, "apple", 5, 0, 0));
    EXPECT_EQ(1u, untouched.size());
}

TEST_F(PgDaoTest, HostileKeysAndValuesRoundTripExactly) {
    auto dao = open();
    // Each key is stored with the value at the same position, so both arrays need the same length.
    // Strings with a zero byte are given their length, because a plain literal would end there:
    // "zero", the zero byte and "byte" make 9.
    const std::string keys[] = {"it's",
                                "semi;colon",
                                "back\\slash\\\\",
                                std::string("zero\0byte", 9),
                                "'); DROP TABLE persistence_values; --",
                                "\xff\xfe not utf-8",
                                "$1 %s \"quoted\""};
    // The last entry is text that looks like PostgreSQL's hex form for bytes; it has to come back
    // as four characters, not as one zero byte.
    const std::string values[] = {str("O'Brien; \\ \"x\""), std::string("raw\0with zero'\\;", 16),
                                  str(""), "'; DELETE FROM persistence_schemas; --",
                                  std::string("\0", 1), str("\xc3\xa9t\xc3\xa9"), "\\x00"};
    std::vector<DAOCommand> commands;
    for (std::size_t i = 0; i < std::size(keys); ++i) commands.push_back(setCommand(keys[i], values[i]));
    dao->changeSet(commands);

    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const auto records = getKey(*dao, keys[i]);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(keys[i], records[0].key);
        EXPECT_EQ(values[i], records[0].value);
        bool exists = false;
        EXPECT_TRUE(dao->exist(keys[i], exists));
        EXPECT_TRUE(exists);
    }
    std::vector<DaoRecord> all;
    EXPECT_TRUE(dao->getAllKeys(all));
    // The order here is neither alphabetical nor by bytes, so this also fixes that keys are listed
    // in the order they were stored.
    EXPECT_EQ(std::vector<std::string>(std::begin(keys), std::end(keys)), keysOf(all));

    // The zero byte is part of the key: removing it touches no other key.
    dao->changeSet({removeCommand(keys[3]), removeCommand("zero")});
    EXPECT_TRUE(getKey(*dao, keys[3]).empty());
    EXPECT_TRUE(dao->getAllKeys(all));
    // Two removals, but "zero" was never stored, so just one of the seven keys is gone.
    EXPECT_EQ(std::size(keys) - 1, all.size());
}

// Documents written by other programs: a byte that is not UTF-8 in the data
// comes back as it was, and a text with more after its document is kept
// whole, never cut.
TEST_F(PgDaoTest, ForeignDocumentsKeepEveryByteThroughTheServer) {
    auto dao = open();
    // The wrapped document takes 39 bytes, the zero byte one and "more" four, which makes the 44.
    const std::string cut("<IntWrapper><data>5</data></IntWrapper>\0more", 44);
    dao->changeSet({setCommand("latin", "<StringWrapper><data>caf\xe9</data></StringWrapper>"),
                    setCommand("cut", cut)});
    const auto latin = getKey(*dao, "latin");
    ASSERT_EQ(1u, latin.size());
    // The byte 0xe9 is not valid UTF-8 in this place. It has to survive both the trip through the
    // server and the splitting of the document.
    const RawValue read = splitTypedValue(latin[0].value);
    EXPECT_EQ("caf\xe9", read.text);
    EXPECT_EQ(5, read.type);
    const auto whole = getKey(*dao, "cut");
    ASSERT_EQ(1u, whole.size());
    EXPECT_EQ(cut, whole[0].value);
}

TEST_F(PgDaoTest, FailedChangeSetLeavesTheServerUnchanged) {
    auto dao = open();
    dao->changeSet({setCommand("keep", str("before"), 1)});

    DAOCommand unknown = setCommand("later", str("x"));
    // A number that matches no known command. It comes last, so the two valid commands before it
    // would have been stored if change sets were applied piece by piece.
    unknown.type = static_cast<DAOCommand::CommandType>(9);
    EXPECT_THROW_MSG(dao->changeSet({setCommand("keep", str("after")), setCommand("new", str("n")),
                                     unknown}),
                     _UnknownDAOCommandException, "Unknown DAO command type: 9");

    // A key far beyond what the server's index can hold fails on the server,
    // after the first command has already been applied there.
    std::mt19937 random(7);
    std::string huge(9000, '\0');
    // Random bytes do not compress, so the server cannot shrink the key until it fits its index.
    // The fixed seed gives the same key on each run.
    for (char& c : huge) c = static_cast<char>(random());
    EXPECT_THROW_PREFIX(
        dao->changeSet({setCommand("keep", str("after")), setCommand("new", str("n")),
                        setCommand(huge, str("too big"))}),
        _BaseDaoException, "PostgreSQL backend: storing a value failed: ");

    // Version and order do not matter here: "keep" must show its old value and "new" must not
    // exist, after either failure.
    const auto kept = getKey(*dao, "keep");
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ(str("before"), kept[0].value);
    EXPECT_TRUE(getKey(*dao, "new").empty());
}

TEST_F(PgDaoTest, LostConnectionFailsTheOperationAndTheNextOneReconnects) {
    // Names this DAO's session on the server, so that terminate() ends that one and not the
    // sessions of others.
    const std::string app = pgtest::uniqueName("lost");
    auto dao = open("app", pgtest::dsnWith(dsn, {{"application_name", app}}));
    dao->changeSet({setCommand("k", str("v"))});

    Admin admin(dsn);
    admin.terminate(app);
    std::vector<DaoRecord> list;
    // The broken connection is noticed only when it is used. This operation fails and is not
    // repeated behind the caller's back.
    EXPECT_THROW_PREFIX(dao->get("k", list), _BaseDaoException,
                        "PostgreSQL backend: reading a key failed: ");

    const auto records = getKey(*dao, "k");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(str("v"), records[0].value);
    // One line for one reconnection; the failed read itself does not write it.
    EXPECT_EQ(1u, log.linesOf("PostgresDao", 120).size());
}

// The test server twice over, or after hosts where no server is: a
// connection string with several hosts, as for a primary and its standbys.
std::string severalHosts(const std::string& dsn, const std::vector<std::string>& before, int copies,
                         std::map<std::string, std::string> more = {}) {
    const std::string host = pgtest::dsnOption(dsn, "host");
    const std::string port = pgtest::dsnOption(dsn, "port");
    std::string hosts, ports;
    auto add = [&](const std::string& h) {
        hosts += (hosts.empty() ? "" : ",") + h;
        ports += (ports.empty() ? "" : ",") + (port.empty() ? std::string("5432") : port);
    };
    for (const auto& h : before) add(h);
    for (int i = 0; i < copies; ++i) add(host);
    // Set last, so a host or port passed in more is replaced by the lists.
    more["host"] = hosts;
    more["port"] = ports;
    return pgtest::dsnWith(dsn, more);
}

// Passed as the options of a connection, this makes each transaction of the session read-only by
// default, so an ordinary server behaves like a standby.
const char* const kReadOnlySessions = "-c default_transaction_read_only=on";

TEST_F(PgDaoTest, SeveralHostsAreTriedInTurnForOneThatTakesWrites) {
    if (pgtest::dsnOption(dsn, "host").empty()) GTEST_SKIP() << "the test DSN names no host";
    // libpq takes its default for target_session_attrs from this variable. A value set in the
    // environment would change which hosts are accepted below.
    ScopedEnv noTarget("PGTARGETSESSIONATTRS", nullptr);
    testsupport::TempDir nowhere;
    const std::string password = pgtest::dsnOption(dsn, "password");

    // No server at the first host: the second one serves.
    auto dao = open("app", severalHosts(dsn, {nowhere.str()}, 1, {{"connect_timeout", "5"}}));
    ASSERT_NE(nullptr, dao);
    dao->changeSet({setCommand("k", str("v"))});
    EXPECT_EQ(1u, getKey(*dao, "k").size());

    // Every host answers, but only read-only: none is taken, since several
    // hosts without target_session_attrs ask for one that takes writes.
    log.clear();
    DaoContext c = context("s");
    DaoStatus status = DAO_OK;
    EXPECT_EQ(nullptr,
              create(c, status, severalHosts(dsn, {}, 2, {{"options", kReadOnlySessions}})));
    EXPECT_EQ(DAO_SOURCE_NOT_AVAILABLE, status);
    const auto lines = log.linesOf("PostgresDaoFactory", 110);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("read-only")) << lines[0];
    // Searching for an empty text finds it at position 0 of any line, so the check makes sense
    // only when there is a password.
    if (!password.empty()) {
        EXPECT_EQ(std::string::npos, lines[0].find(password)) << lines[0];
    }

    // A target the caller chose is kept: "any" takes the first read-only
    // server.
    c = context("s");
    // This works in a read-only session because the first part of the test has already registered
    // schema "s"; finding it needs no write.
    EXPECT_NE(
        nullptr,
        create(c, status,
               severalHosts(dsn, {}, 2,
                            {{"options", kReadOnlySessions}, {"target_session_attrs", "any"}})));
}

TEST_F(PgDaoTest, WriteRefusedAsReadOnlyMakesTheNextOperationConnectAgain) {
    open();  // registers the schema, so that a read-only session can find it
    // A single host is accepted even when its session is read-only; only a list of hosts asks for
    // one that takes writes.
    auto dao = open("app", pgtest::dsnWith(dsn, {{"options", kReadOnlySessions}}));
    ASSERT_NE(nullptr, dao);
    log.clear();
    EXPECT_THROW_PREFIX(dao->changeSet({setCommand("k", str("v"))}), _BaseDaoException,
                        "PostgreSQL backend: storing a value failed: ");
    // Nothing reconnects at the moment of the failure. The DAO only remembers it, and the next
    // operation opens the new session.
    EXPECT_TRUE(log.linesOf("PostgresDao", 121).empty());

    // The read-only session is left; a read works on the new one.
    EXPECT_TRUE(getKey(*dao, "k").empty());
    const auto lines = log.linesOf("PostgresDao", 121);
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u,
              lines[0].find("PostgresDao[121] -> PostgresDao::ensureOpen--> the server refused a "
                            "write as read-only, connecting again to "))
        << lines[0];
    EXPECT_TRUE(log.linesOf("PostgresDao", 120).empty());
}

TEST_F(PgDaoTest, TlsWithCertificateCheckConnectsAndAnotherAuthorityIsRefused) {
    const char* tlsDsn = std::getenv("PERSISTENCE_PG_TEST_TLS_DSN");
    const char* otherCa = std::getenv("PERSISTENCE_PG_TEST_OTHER_CA");
    if (tlsDsn == nullptr || otherCa == nullptr)
        GTEST_SKIP()
            << "PERSISTENCE_PG_TEST_TLS_DSN and PERSISTENCE_PG_TEST_OTHER_CA name no TLS server "
               "(.ci/steps/40-postgres.sh starts one)";
    const std::string password = pgtest::dsnOption(tlsDsn, "password");
    // With verify-full, libpq checks both the certificate's issuer and that it was made out to the
    // host name; a weaker mode would let the refusal below pass unnoticed.
    ASSERT_EQ("verify-full", pgtest::dsnOption(tlsDsn, "sslmode"));

    // The server's certificate is checked against the run's own authority.
    const std::string app = pgtest::uniqueName("tls");
    auto dao = open("app", pgtest::dsnWith(tlsDsn, {{"application_name", app}}));
    ASSERT_NE(nullptr, dao) << testing::PrintToString(log.lines());
    dao->changeSet({setCommand("k", str("over TLS"))});
    EXPECT_EQ(str("over TLS"), getKey(*dao, "k").at(0).value);
    // Asks the server whether the DAO's session is encrypted, so the DAO must still be open and
    // both DSNs must lead to the same server. Without a matching session bool_and gives null,
    // which is not "t".
    EXPECT_EQ("t",
              Admin(dsn).scalar("SELECT bool_and(s.ssl) FROM pg_stat_ssl s JOIN pg_stat_activity a"
                                " ON a.pid = s.pid WHERE a.application_name = $1",
                                {app}));

    // Another authority: the certificate is refused, and said so in one line
    // without the password.
    log.clear();
    DaoContext c = context("s");
    DaoStatus status = DAO_OK;
    EXPECT_EQ(nullptr, create(c, status, pgtest::dsnWith(tlsDsn, {{"sslrootcert", otherCa}})));
    EXPECT_EQ(DAO_SOURCE_NOT_AVAILABLE, status);
    const auto lines = log.linesOf("PostgresDaoFactory", 110);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("certificate verify failed")) << lines[0];
    EXPECT_EQ(0u,
              lines[0].find("PostgresDaoFactory[110] -> PostgresDaoFactory::create--> unable to "
                            "connect to "))
        << lines[0];
    // The TLS DSN has to name both: hostaddr is the address to connect to, host the name checked
    // against the certificate.
    EXPECT_NE(std::string::npos, lines[0].find("host=localhost hostaddr=127.0.0.1 port="))
        << lines[0];
    // Needs a TLS DSN with a password, since an empty one would be found in any line.
    EXPECT_EQ(std::string::npos, lines[0].find(password)) << lines[0];
}

TEST_F(PgDaoTest, OneDaoServesSeveralThreadsAtOnce) {
    auto dao = open();
    constexpr int kThreads = 4;
    constexpr int kSets = 25;
    std::vector<std::thread> threads;
    // Counted across threads and checked after the join. Exceptions are caught inside each thread,
    // because one that leaves a thread function ends the whole program.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSets; ++i) {
                try {
                    // Each thread has keys of its own, from t0-0 to t3-24, so a wrong value points
                    // to mixed-up answers on the shared DAO and not to two writers of one key.
                    const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                    dao->changeSet({setCommand(key, str(key))});
                    std::vector<DaoRecord> list;
                    dao->get(key, list);
                    if (list.size() != 1 || list[0].value != str(key)) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    std::vector<DaoRecord> keys;
    EXPECT_TRUE(dao->getAllKeys(keys));
    // Four threads with 25 keys each leave 100 keys; fewer would mean lost writes.
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kSets), keys.size());
}

TEST_F(PgDaoTest, ConcurrentCreatorsOnAnEmptyDatabaseAllSucceed) {
    const std::string space = "fresh_" + std::to_string(std::random_device()());
    Admin admin(dsn);
    admin.query("CREATE SCHEMA " + space);
    // Table names without a schema resolve inside the new, empty one, so the creators find no
    // tables and race to make them as well as to register "raced".
    const std::string conninfo = pgtest::dsnWith(dsn, {{"options", "-c search_path=" + space}});

    constexpr int kCreators = 6;
    // Sized before the threads start and written by each thread only at its own index, so no lock
    // is needed. The starting status is neither of the expected ones, so a creator that never sets
    // it is noticed.
    std::vector<DaoStatus> statuses(kCreators, DAO_SOURCE_NOT_AVAILABLE);
    std::vector<std::string> errors(kCreators);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCreators; ++i) {
        threads.emplace_back([&, i] {
            try {
                DaoContext c = context("raced");
                PostgresDaoFactory factory(conninfo);
                std::unique_ptr<IDao> dao(factory.create(c, statuses[i]));
                if (!dao) errors[i] = "no DAO";
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < kCreators; ++i) EXPECT_EQ("", errors[i]) << "creator " << i;
    // One creator registers the schema; the other five must find it, with neither an error nor a
    // second row.
    EXPECT_EQ(1, std::count(statuses.begin(), statuses.end(), DAO_OK));
    EXPECT_EQ(kCreators - 1, std::count(statuses.begin(), statuses.end(), DAO_REMOTE_METADATA_RETRIEVED));
    // The Admin connection does not use the search path of the creators, so the table is named
    // with its schema.
    EXPECT_EQ("1", admin.scalar("SELECT count(*) FROM " + space + ".persistence_schemas"));
    admin.query("DROP SCHEMA " + space + " CASCADE");
}

}  // namespace
