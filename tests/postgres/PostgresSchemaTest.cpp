/*
 * Opens schemas through PersistentManager with the PostgreSQL backend installed, and checks what
 * one device sees of another's work. A test selects a device, opens a schema there, writes, then
 * selects the second device and reads the same schema name in the same domain. Selecting a device
 * changes the configuration and the installed factory, which later opens pick up, so it has to
 * come before the open. Schemas opened earlier stay usable after the switch.
 */
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "PgTestSupport.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/PersistentManager.h"
#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/postgres/PostgresDaoFactory.h"

// End to end: schemas built by PersistentManager::init with the PostgreSQL
// backend installed. Each "device" is a local database folder of its own;
// devices meet only through the server.
namespace {

using Properties = std::map<std::string, std::string>;

const char* const kSharedScope = "3";  // application and user; no device

class PgSchemaTest : public pgtest::PgTest {
protected:
    // Points both the local folder and the backend at the given device. The connection string can
    // differ per device, which lets a test break the connection of one and leave the other alone.
    void onDevice(const testsupport::TempDir& device, const std::string& conninfo = "") {
        setConfig({{"Directories/VarPath", device.str()}});
        DaoFactoryRegistry::setBackendDaoFactory(new PostgresDaoFactory(conninfo.empty() ? dsn : conninfo));
    }

    // Takes the properties by value, so what init() writes back into them is lost; tests that
    // check those properties call init() themselves.
    KeyValueSchema open(const std::string& name, Properties properties = {{"SCOPE_TYPE", kSharedScope}}) {
        return PersistentManager::init(name, domain, "app", "user", false, properties);
    }

    // Returns values in their serialized form, which is why the expectations wrap plain text in
    // encodeString. A key that is not found makes get() throw instead of giving an empty list.
    std::vector<std::string> valuesOf(const KeyValueSchema& schema, const std::string& key) {
        std::vector<Schema::internal_proxy> out;
        schema.get(key, out);
        std::vector<std::string> values;
        for (const auto& entry : out) values.push_back(entry.value);
        return values;
    }

    testsupport::TempDir deviceA;
    testsupport::TempDir deviceB;
};

TEST_F(PgSchemaTest, SchemaMadeOnOneDeviceOpensOnAnotherWithTheRemoteProperties) {
    onDevice(deviceA);
    Properties first{{"SCOPE_TYPE", kSharedScope}, {"COLOR", "blue"}};
    PersistentManager::init("shared", domain, "app", "user", false, first);

    onDevice(deviceB);
    Properties second{{"SCOPE_TYPE", kSharedScope}};
    const KeyValueSchema schema = PersistentManager::init("shared", domain, "app", "user", false, second);
    // COLOR comes from device A by way of the server. The second caller gave only SCOPE_TYPE;
    // init() completes the map with the rest.
    const Properties expected{{"AUTO_FLUSH", "YES"},
                              {"COLOR", "blue"},
                              {"MULTIVALUED", "NO"},
                              {"SCOPE_TYPE", kSharedScope},
                              {"STORAGE_STRATEGY", "LOCAL_REMOTE"}};
    EXPECT_EQ(expected, second);
    EXPECT_EQ("blue", schema.getProperty("COLOR"));
}

TEST_F(PgSchemaTest, SchemaMadeByAnotherProcessOpensWithTheRemotePropertiesAndValues) {
    // Device A is a process of its own: it makes the schema with COLOR=blue
    // and stores one value; the server is the only thing the two share.
    const std::string command = std::string("\"") + PG_DEVICE_CHILD + "\" \"" + deviceA.str() + "\" \"" +
                                domain + "\" elsewhere k \"from another process\"";
    ASSERT_EQ(0, std::system(command.c_str())) << command;

    onDevice(deviceB);
    Properties asked{{"SCOPE_TYPE", kSharedScope}};
    const KeyValueSchema schema = PersistentManager::init("elsewhere", domain, "app", "user", false, asked);
    EXPECT_EQ("blue", schema.getProperty("COLOR"));
    // The caller's map is filled as well as the schema, although only SCOPE_TYPE was asked for.
    EXPECT_EQ("blue", asked["COLOR"]);
    EXPECT_EQ(std::vector<std::string>{Schema::encodeString("from another process")}, valuesOf(schema, "k"));
}

TEST_F(PgSchemaTest, ValuesSetOnOneDeviceAreReadOnAnotherAndKeptInItsLocalFile) {
    onDevice(deviceA);
    KeyValueSchema a = open("values");
    a.set("greeting", std::string("hello"));
    a.set("answer", 42);

    onDevice(deviceB);
    const KeyValueSchema b = open("values");
    EXPECT_EQ(std::vector<std::string>{Schema::encodeString("hello")}, valuesOf(b, "greeting"));
    // Both entries are counted, yet this leaves no local copy of them: "answer", which is never
    // read by key, is missing once the server is gone.
    EXPECT_EQ(2u, b.getAll().size());

    // Without the server, device B still has what it read, and only that.
    DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
    // The folder of device B is still configured, so this opens its local file with the default
    // backend.
    const KeyValueSchema offline = open("values");
    EXPECT_EQ(std::vector<std::string>{Schema::encodeString("hello")}, valuesOf(offline, "greeting"));
    EXPECT_THROW_MSG(valuesOf(offline, "answer"), Schema::_key_not_found_exception,
                     "KeyValueSchema error get() due to: invalid key ->answer");
}

TEST_F(PgSchemaTest, SchemaHeldWithAnotherScopeGivesTheInvalidScopeError) {
    onDevice(deviceA);
    open("scoped", {{"SCOPE_TYPE", "1"}});
    onDevice(deviceB);
    // Device B has an empty folder and learns of the existing schema only from the server, so the
    // refusal by the backend surfaces here as a scope error.
    EXPECT_THROW_MSG(open("scoped", {{"SCOPE_TYPE", kSharedScope}}), Schema::_invalid_scope_exception,
                     "KeyValueSchema initRemoteSchema() error due to: Schema not available (possibly "
                     "invalid scope)");
}

TEST_F(PgSchemaTest, UnreachableServerGivesTheCannotConnectErrorWithoutThePassword) {
    const std::string secret = "S3cret-" + pgtest::uniqueName("pw");
    testsupport::TempDir nowhere;
    onDevice(deviceA, "host=" + nowhere.str() + " user=nobody password=" + secret);
    // The error names no connection detail; the reason goes to the log, in a single line and
    // without the password.
    EXPECT_THROW_MSG(open("unreachable"), Schema::_cannot_create_exception,
                     "KeyValueSchema initRemoteSchema() error due to: Unable to connect to backend in "
                     "order to init Schema");
    EXPECT_EQ(1u, log.linesOf("PostgresDaoFactory", 110).size());
    for (const auto& line : log.lines()) EXPECT_EQ(std::string::npos, line.find(secret)) << line;
}

TEST_F(PgSchemaTest, ChangeThatFailsOnTheServerLeavesTheServerUnchanged) {
    // Only device A's connection carries this name, so ending it leaves the later connection of
    // device B alone.
    const std::string app = pgtest::uniqueName("flaky");
    onDevice(deviceA, pgtest::dsnWith(dsn, {{"application_name", app}}));
    KeyValueSchema a = open("flaky");
    a.set("k", std::string("old"));

    pgtest::Admin(dsn).terminate(app);
    // The set fails at once instead of being kept for later, and the message passes on the
    // backend's text after its own start.
    EXPECT_THROW_PREFIX(a.set("k", std::string("new")), Schema::_update_exception,
                        "KeyValueSchema flush() error due to: PostgreSQL backend: ");

    onDevice(deviceB);
    const KeyValueSchema b = open("flaky");
    EXPECT_EQ(std::vector<std::string>{Schema::encodeString("old")}, valuesOf(b, "k"));

    // The failed change is not retried, but the next one reaches the server.
    a.set("k", std::string("newer"));
    // The value "old" was already read on device B, so getting "newer" shows that a read asks the
    // server again and does not settle for the local copy.
    EXPECT_EQ(std::vector<std::string>{Schema::encodeString("newer")}, valuesOf(b, "k"));
}

TEST_F(PgSchemaTest, HostileKeysAndValuesTravelExactly) {
    const std::vector<std::pair<std::string, std::string>> entries{
        {"it's", Schema::encodeString("O'Brien; \\ \"x\"")},
        {"semi;colon", Schema::encodeString("'; DELETE FROM persistence_schemas; --")},
        {"back\\slash\\\\", Schema::encodeString("\\x00 \\\\")},
        {"'); DROP TABLE persistence_values; --", Schema::encodeString("$1 %s")},
        {std::string("zero\0byte", 9), std::string("raw\0text'\\;", 11)},
    };
    onDevice(deviceA);
    KeyValueSchema a = open("hostile");
    for (const auto& entry : entries) a.setSerialized(entry.first, entry.second);

    onDevice(deviceB);
    const KeyValueSchema b = open("hostile");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(std::vector<std::string>{entries[i].second}, valuesOf(b, entries[i].first));
    }
    std::vector<std::string> keys;
    for (const auto& entry : entries) keys.push_back(entry.first);
    // The keys are not in alphabetical order, so this also checks that another device lists them
    // in the order they were stored.
    EXPECT_EQ(keys, b.getAllKeys());
}

}  // namespace
