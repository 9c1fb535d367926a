// Construction of KeyValueSchema against fake DAO factories: property rules,
// scope, the statuses each factory receives, and every construction error.

#include <typeindex>

#include "FakeDao.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/dao/DaoExceptions.h"
#include "support/TestSupport.h"

namespace {

using apitest::FakeDaos;
using Props = std::map<std::string, std::string>;

// The run of blanks belongs to the message expected when the DB DAO refuses the sync, so its
// length counts: one blank more or less makes that comparison fail.
const std::string kBlanks(75, ' ');

// The factories that install() registers keep a pointer to fakes, so fakes has to outlive every
// schema a test makes. As a member of the fixture it does: a schema is a local of the test body
// and is gone before the fixture. Each test gets a fixture of its own, and with it an empty
// journal and numbering from 1.
class SchemaCreationTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        fakes.install();
    }

    // props is taken by reference because the constructor writes the effective properties back
    // into the caller's map, which the tests then inspect. The schema is returned as a temporary
    // and so built directly in the caller's variable; no copy of a schema adds to the journal.
    KeyValueSchema make(Props& props, bool localOnly, const std::string& domain = "dom") {
        return KeyValueSchema("schema", domain, "app", "user", "device", props, localOnly);
    }

    FakeDaos fakes;
};

TEST_F(SchemaCreationTest, LocalSchemaAsksOnlyTheDbFactoryWithTheScopeAndStrategy) {
    Props props{{"OWN", "value"}};
    KeyValueSchema schema = make(props, true);

    ASSERT_EQ(1u, fakes.journal->creations.size());
    const auto& created = fakes.journal->creations[0];
    EXPECT_EQ("db", created.factory);
    // The status argument is both input and output. The DB factory is entered with this value even
    // for a local schema, so a create function that returns without setting the status has not
    // reported success.
    EXPECT_EQ(DAO_REMOTE_METADATA_RETRIEVED, created.statusIn);
    EXPECT_EQ("app", created.context.appId);
    EXPECT_EQ("user", created.context.userId);
    EXPECT_EQ("device", created.context.deviceId);
    EXPECT_EQ("schema", created.context.schemaName);
    EXPECT_EQ("dom", created.context.domainId);
    EXPECT_EQ(0, created.context.schemaId);
    // The journal copies the context before the create function runs, so this is what the factory
    // was handed: the caller's property and the strategy, but not yet the defaults for AUTO_FLUSH
    // and MULTIVALUED, which show up in the effective map below.
    EXPECT_EQ((Props{{"OWN", "value"}, {"STORAGE_STRATEGY", "LOCAL"}}), created.context.properties);

    const Props effective{{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"OWN", "value"},
                          {"STORAGE_STRATEGY", "LOCAL"}};
    EXPECT_EQ(effective, props);
    EXPECT_EQ(effective, schema.getProperties());
    EXPECT_EQ((std::vector<std::string>{"db#1.sync"}), fakes.journal->sequence());
}

TEST_F(SchemaCreationTest, LocalRemoteSchemaGetsBackendWithStatusAndContextOfItsOwn) {
    Props props;
    // The property added here is a marker. It must show up in the effective properties, since the
    // DB context is their source, and must not show up in the backend's context, which was copied
    // earlier.
    fakes.dbCreate = [this](DaoContext& c, DaoStatus& s, int n) -> IDao* {
        c.properties["FROM_DB"] = "db";
        s = DAO_OK;
        return fakes.makeDb(n);
    };
    KeyValueSchema schema = make(props, false, "");

    ASSERT_EQ(2u, fakes.journal->creations.size());
    EXPECT_EQ("db", fakes.journal->creations[0].factory);
    // An empty domain id is replaced for the DB factory, while the backend still gets the empty
    // one.
    EXPECT_EQ("ORL_DOMAIN", fakes.journal->creations[0].context.domainId);
    EXPECT_EQ("LOCAL_REMOTE", fakes.journal->creations[0].context.properties.at("STORAGE_STRATEGY"));
    const auto& backend = fakes.journal->creations[1];
    EXPECT_EQ("backend", backend.factory);
    EXPECT_EQ(DAO_OK, backend.statusIn) << "the backend receives what the DB creation left";
    EXPECT_EQ("", backend.context.domainId) << "the backend's copy is made before the DB DAO";
    EXPECT_EQ((Props{{"STORAGE_STRATEGY", "LOCAL_REMOTE"}}), backend.context.properties);

    // DAO_OK from the backend: the DB DAO's context is the properties source.
    EXPECT_EQ((Props{{"AUTO_FLUSH", "YES"}, {"FROM_DB", "db"}, {"MULTIVALUED", "NO"},
                     {"STORAGE_STRATEGY", "LOCAL_REMOTE"}}),
              props);
    EXPECT_EQ((std::vector<std::string>{"db#1.sync", "backend#1.sync"}), fakes.journal->sequence());
}

// Three creations are expected: DB, backend, then DB again with the merged properties. Fakes are
// numbered per factory, so the second DB DAO is db#2 while the backend's is backend#1.
TEST_F(SchemaCreationTest, RemoteMetadataIsMergedAndTheDbDaoMadeAgain) {
    Props props{{"KEEP", "YES"}, {"LOOSE", "maybe"}, {"LOCAL_ONLY", "l"}};
    fakes.backendCreate = [this](DaoContext& c, DaoStatus& s, int n) -> IDao* {
        // Assigning the whole map, instead of adding to it, also drops the STORAGE_STRATEGY that
        // the backend was given. That is why the effective properties at the end have no strategy,
        // although the context of the second DB creation has one.
        c.properties = {{"KEEP", "NO"}, {"LOOSE", "remote"}, {"REMOTE", "r"}, {"AUTO_FLUSH", "maybe"}};
        s = DAO_REMOTE_METADATA_RETRIEVED;
        return fakes.makeBackend(n);
    };
    KeyValueSchema schema = make(props, false);

    ASSERT_EQ(3u, fakes.journal->creations.size());
    const auto& second = fakes.journal->creations[2];
    EXPECT_EQ("db", second.factory);
    EXPECT_EQ(DAO_REMOTE_METADATA_RETRIEVED, second.statusIn);
    // Merge: a "YES"/"NO" of the target stays, everything else takes the backend's value.
    EXPECT_EQ((Props{{"AUTO_FLUSH", "maybe"}, {"KEEP", "YES"}, {"LOCAL_ONLY", "l"}, {"LOOSE", "remote"},
                     {"REMOTE", "r"}, {"STORAGE_STRATEGY", "LOCAL_REMOTE"}}),
              second.context.properties);
    // The first DB DAO is released once its replacement is needed, and it was never synced: the
    // sequence at the end starts with db#2.
    EXPECT_EQ((std::vector<std::string>{"db#1"}), fakes.journal->destroyed);

    // The backend's properties, completed with the defaults, are the effective ones.
    EXPECT_EQ((Props{{"AUTO_FLUSH", "YES"}, {"KEEP", "NO"}, {"LOOSE", "remote"}, {"MULTIVALUED", "NO"},
                     {"REMOTE", "r"}}),
              props);
    EXPECT_EQ((std::vector<std::string>{"db#2.sync", "backend#1.sync"}), fakes.journal->sequence());
}

TEST_F(SchemaCreationTest, PropertyDefaultsAndReplacements) {
    struct Row {
        const char* name;
        bool localOnly;
        Props given;
        Props effective;
    };
    // AUTO_FLUSH and MULTIVALUED are matched by case: "no" is not "NO", so it counts as invalid
    // and gives way to the default "YES". STORAGE_STRATEGY follows from localOnly alone, whatever
    // the caller put there.
    const Row rows[] = {
        {"defaults added", true, {}, {{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"STORAGE_STRATEGY", "LOCAL"}}},
        {"lower-case values replaced", true, {{"AUTO_FLUSH", "no"}, {"MULTIVALUED", "yes"}},
         {{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"STORAGE_STRATEGY", "LOCAL"}}},
        {"local schema keeps NO and YES", true, {{"AUTO_FLUSH", "NO"}, {"MULTIVALUED", "YES"}},
         {{"AUTO_FLUSH", "NO"}, {"MULTIVALUED", "YES"}, {"STORAGE_STRATEGY", "LOCAL"}}},
        {"caller's strategy replaced (local)", true, {{"STORAGE_STRATEGY", "LOCAL_REMOTE"}},
         {{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"STORAGE_STRATEGY", "LOCAL"}}},
        {"caller's strategy replaced (local-remote)", false, {{"STORAGE_STRATEGY", "LOCAL"}},
         {{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"STORAGE_STRATEGY", "LOCAL_REMOTE"}}},
        {"scope type kept", true, {{"SCOPE_TYPE", "3"}},
         {{"AUTO_FLUSH", "YES"}, {"MULTIVALUED", "NO"}, {"SCOPE_TYPE", "3"}, {"STORAGE_STRATEGY", "LOCAL"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A copy, because make writes into the map it is given and the table is const.
        Props props = row.given;
        KeyValueSchema schema = make(props, row.localOnly);
        EXPECT_EQ(row.effective, props);
        EXPECT_EQ(row.effective, schema.getProperties());
        EXPECT_EQ(row.effective.at("STORAGE_STRATEGY"), schema.getProperty("STORAGE_STRATEGY"));
    }
}

// A caller that spells its properties with the exported constants gets the
// behaviour of the texts they stand for.
TEST_F(SchemaCreationTest, ExportedConstantsNameThePropertiesTheSchemaReads) {
    // The properties are spelled with the constants and checked against literal texts below, so a
    // constant whose text changed would fail here. Scope type 2 keeps the user id and empties the
    // other two.
    Props props{{KeyValueSchema::SCOPE_TYPE, "2"},
                {KeyValueSchema::AUTO_FLUSH, KeyValueSchema::DISABLE_PROPERTY},
                {KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY, KeyValueSchema::ENABLE_PROPERTY}};
    KeyValueSchema schema = make(props, true);
    ASSERT_EQ(1u, fakes.journal->creations.size());
    const DaoContext& c = fakes.journal->creations[0].context;
    EXPECT_EQ("", c.appId);
    EXPECT_EQ("user", c.userId);
    EXPECT_EQ("", c.deviceId);
    EXPECT_EQ((Props{{"AUTO_FLUSH", "NO"}, {"MULTIVALUED", "YES"}, {"SCOPE_TYPE", "2"},
                     {"STORAGE_STRATEGY", "LOCAL"}}),
              props);

    Props remote{{KeyValueSchema::AUTO_FLUSH, KeyValueSchema::DISABLE_PROPERTY}};
    EXPECT_THROW_MSG(make(remote, false), Schema::_property_not_supported_exception,
                     "Auto-flush off is not supported on local-remote schemas");
    // The map is replaced, not extended: with AUTO_FLUSH still "NO" in it, the auto-flush check,
    // which comes first, would hide the multi-valued one.
    remote = {{KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY, KeyValueSchema::ENABLE_PROPERTY}};
    EXPECT_THROW_MSG(make(remote, false), Schema::_property_not_supported_exception,
                     "Multi-valued is not supported on local-remote schemas");
}

TEST_F(SchemaCreationTest, ScopeTypeSelectsTheIds) {
    struct Row {
        const char* scopeType;  // null: no SCOPE_TYPE
        const char* app;
        const char* user;
        const char* device;
    };
    // The value works as a sum of bits: 1 keeps the app id, 2 the user id, 4 the device id, and an
    // id whose bit is missing becomes empty. So 5 = 4 + 1 gives app and device without user. An
    // absent property acts like 7.
    const Row rows[] = {
        {nullptr, "app", "user", "device"}, {"0", "", "", ""},         {"1", "app", "", ""},
        {"2", "", "user", ""},              {"4", "", "", "device"},   {"5", "app", "", "device"},
        {"6", "", "user", "device"},        {"7", "app", "user", "device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scopeType ? row.scopeType : "absent");
        // The journal is shared by all rows; without this the size check below would fail from the
        // second row on.
        fakes.journal->creations.clear();
        Props props;
        if (row.scopeType) props["SCOPE_TYPE"] = row.scopeType;
        KeyValueSchema schema = make(props, true);
        ASSERT_EQ(1u, fakes.journal->creations.size());
        const DaoContext& c = fakes.journal->creations[0].context;
        EXPECT_EQ(row.app, c.appId);
        EXPECT_EQ(row.user, c.userId);
        EXPECT_EQ(row.device, c.deviceId);
        // A missing SCOPE_TYPE is not filled in with a default, unlike AUTO_FLUSH and MULTIVALUED.
        EXPECT_EQ(row.scopeType != nullptr, props.count("SCOPE_TYPE") == 1);
    }
}

// Refusals that come before any DAO is made, in the order of their checks.
TEST_F(SchemaCreationTest, PropertyRefusalsComeBeforeAnyDao) {
    struct Row {
        const char* name;
        bool localOnly;
        Props given;
        bool notSupported;  // else _creation_exception
        const char* message;
    };
    const char* kBadScope = "Invalid value for property SCOPE_TYPE";
    // Rows with two faults fix the order of the checks: auto-flush, then multi-valued, then scope
    // type. The value 4294967297 is 2^32 + 1; cut to 32 bits it would be 1, a valid scope, so the
    // row shows that the number is refused and not wrapped.
    const Row rows[] = {
        {"auto-flush off, local-remote", false, {{"AUTO_FLUSH", "NO"}}, true,
         "Auto-flush off is not supported on local-remote schemas"},
        {"multi-valued, local-remote", false, {{"MULTIVALUED", "YES"}}, true,
         "Multi-valued is not supported on local-remote schemas"},
        {"auto-flush checked first", false, {{"AUTO_FLUSH", "NO"}, {"MULTIVALUED", "YES"}}, true,
         "Auto-flush off is not supported on local-remote schemas"},
        {"restriction before scope type", false, {{"MULTIVALUED", "YES"}, {"SCOPE_TYPE", "x"}}, true,
         "Multi-valued is not supported on local-remote schemas"},
        {"scope 8", true, {{"SCOPE_TYPE", "8"}}, false, kBadScope},
        {"scope -1", true, {{"SCOPE_TYPE", "-1"}}, false, kBadScope},
        {"scope 1a", true, {{"SCOPE_TYPE", "1a"}}, false, kBadScope},
        {"scope empty", true, {{"SCOPE_TYPE", ""}}, false, kBadScope},
        {"scope leading blank", true, {{"SCOPE_TYPE", " 3"}}, false, kBadScope},
        {"scope beyond 32 bits", true, {{"SCOPE_TYPE", "4294967297"}}, false, kBadScope},
        {"scope on local-remote", false, {{"SCOPE_TYPE", "9"}}, false, kBadScope},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Props props = row.given;
        // The macro needs the exception type at compile time, so the row can only choose between
        // two calls.
        if (row.notSupported)
            EXPECT_THROW_MSG(make(props, row.localOnly), Schema::_property_not_supported_exception, row.message);
        else
            EXPECT_THROW_MSG(make(props, row.localOnly), Schema::_creation_exception, row.message);
        EXPECT_TRUE(fakes.journal->creations.empty());
        EXPECT_EQ(row.given, props) << "the caller's map is untouched";
    }
}

// Every error that a DAO factory or the final sync can cause.
TEST_F(SchemaCreationTest, EveryFactoryFailureHasItsMessage) {
    using Create = apitest::FakeFactory::Create;
    // Builds a create function that reports the given status, with or without a DAO, so that
    // contradictory results such as DAO_OK with a null pointer can be produced. The inner function
    // captures by value because it outlives this call.
    const auto withStatus = [this](DaoStatus out, bool makeDao, bool backend) -> Create {
        return [this, out, makeDao, backend](DaoContext&, DaoStatus& s, int n) -> IDao* {
            s = out;
            if (!makeDao) return nullptr;
            return backend ? fakes.makeBackend(n) : fakes.makeDb(n);
        };
    };
    // The error is taken as auto to keep its exact class. A parameter of a base type would slice
    // it, and the schema would then see the base class thrown.
    const auto throwing = [](auto error) -> Create {
        return [error](DaoContext&, DaoStatus&, int) -> IDao* { throw error; };
    };
    const std::string local = "KeyValueSchema initLocalSchema() error due to: ";
    const std::string remote = "KeyValueSchema initRemoteSchema() error due to: ";
    const std::string cantLocal = local + "Can't create the local schema.";
    const std::string cantRemote = remote + "Can't create the remote schema.";

    struct Row {
        const char* name;
        bool localOnly;
        Create db;
        Create backend;
        // The exact class expected. The handler below catches the common base, so a class merely
        // derived from the expected one would not pass.
        std::type_index type;
        std::string message;
    };
    const std::type_index creation = typeid(Schema::_creation_exception);
    const std::type_index cannot = typeid(Schema::_cannot_create_exception);
    const std::type_index scope = typeid(Schema::_invalid_scope_exception);
    // An empty create function leaves that factory at its default, which succeeds. A DB failure
    // gives the local message even when localOnly is false, because the DB DAO is made first. The
    // row that leaves the remote-metadata status has a DAO and still fails: that value is what the
    // factory was entered with, not a success.
    const Row rows[] = {
        {"db throws", true, throwing(_InvalidDomainIdDaoException("bad domain")), {}, creation,
         local + "bad domain"},
        {"db throws empty message", true, throwing(_BaseDaoException("")), {}, creation, local},
        {"db schema not found", false, throwing(_SchemaNotFoundDaoException("absent")), {}, creation, cantLocal},
        {"db source not available", true, withStatus(DAO_SOURCE_NOT_AVAILABLE, false, false), {}, cannot,
         local + "Local data source not available"},
        {"db schema not available", true, withStatus(DAO_SCHEMA_NOT_AVAILABLE, true, false), {}, creation,
         cantLocal},
        {"db leaves remote-metadata status", true, withStatus(DAO_REMOTE_METADATA_RETRIEVED, true, false), {},
         creation, cantLocal},
        {"db unknown status", true, withStatus(static_cast<DaoStatus>(9), true, false), {}, creation, cantLocal},
        {"db success without a DAO", true, withStatus(DAO_OK, false, false), {}, creation, cantLocal},
        {"backend throws", false, {}, throwing(_InvalidScopeDaoException("remote said no")), creation,
         remote + "remote said no"},
        {"backend unreachable", false, {}, withStatus(DAO_SOURCE_NOT_AVAILABLE, false, true), cannot,
         remote + "Unable to connect to backend in order to init Schema"},
        {"backend invalid scope", false, {}, withStatus(DAO_SCHEMA_NOT_AVAILABLE, false, true), scope,
         remote + "Schema not available (possibly invalid scope)"},
        {"backend unknown status", false, {}, withStatus(static_cast<DaoStatus>(7), true, true), cannot,
         cantRemote},
        {"backend success without a DAO", false, {}, withStatus(DAO_OK, false, true), cannot, cantRemote},
        {"backend metadata without a DAO", false, {}, withStatus(DAO_REMOTE_METADATA_RETRIEVED, false, true),
         cannot, cantRemote},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both are assigned for every row, so no failure carries over from the row before.
        fakes.dbCreate = row.db;
        fakes.backendCreate = row.backend;
        Props props{{"OWN", "x"}};
        try {
            make(props, row.localOnly);
            ADD_FAILURE() << "nothing thrown";
        } catch (const Schema::_schema_exception& e) {
            EXPECT_EQ(row.type, std::type_index(typeid(e))) << typeid(e).name();
            EXPECT_EQ(row.message, e.what());
        }
        EXPECT_EQ((Props{{"OWN", "x"}}), props) << "the caller's map is untouched";
        // Both numbers add up over the rows. Some rows return a DAO along with a failing status,
        // and backend rows fail with a DB DAO already made; since the constructor throws, no
        // schema destructor runs to release them.
        EXPECT_EQ(fakes.journal->made, fakes.journal->destroyed.size()) << "every DAO made is released";
    }
}

TEST_F(SchemaCreationTest, SecondDbCreationFailureIsALocalError) {
    fakes.backendCreate = [this](DaoContext&, DaoStatus& s, int n) -> IDao* {
        s = DAO_REMOTE_METADATA_RETRIEVED;
        return fakes.makeBackend(n);
    };
    fakes.dbCreate = [this](DaoContext&, DaoStatus& s, int n) -> IDao* {
        // The number counts calls of the factory, so 2 is the creation that follows the backend's
        // metadata. Its error carries the initLocalSchema prefix although the backend had already
        // answered.
        if (n == 2) throw _BaseDaoException("second time");
        s = DAO_OK;
        return fakes.makeDb(n);
    };
    Props props;
    EXPECT_THROW_MSG(make(props, false), Schema::_creation_exception,
                     "KeyValueSchema initLocalSchema() error due to: second time");
    EXPECT_TRUE(props.empty());
}

TEST_F(SchemaCreationTest, FailingSyncEndsConstructionAfterTheMapIsWritten) {
    struct Row {
        const char* name;
        bool dbRefuses;
        bool backendThrows;
        std::string message;
    };
    const Row rows[] = {
        {"db refuses", true, false, "KeyValueSchema sync() error due to:" + kBlanks + "Can't request in the local DAO"},
        {"backend throws", false, true, "KeyValueSchema (BaseDaoException)sync() error due to: offline"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The behaviours are shared by all fakes of a factory and last for the whole test, so each
        // row sets both the answer and the hook anew.
        fakes.db->answer = !row.dbRefuses;
        fakes.backend->hook = [&row](const apitest::Call&) {
            if (row.backendThrows) throw _LockTimeOutDaoException("offline");
        };
        Props props;
        EXPECT_THROW_MSG(make(props, false), Schema::_query_exception, row.message);
        // Unlike the creation errors above, a failing sync leaves the caller's map changed, since
        // the effective properties are written before the sync. If the entry were missing, the
        // brackets would insert an empty one and the comparison would fail.
        EXPECT_EQ("LOCAL_REMOTE", props["STORAGE_STRATEGY"]);
    }
}

TEST_F(SchemaCreationTest, NullBackendFalseAnswersAreIgnored) {
    // Replaces the fake backend factory that SetUp installed. The default one does not write to
    // the journal, so the sequence below lists the DB calls alone.
    DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
    Props props;
    KeyValueSchema schema = make(props, false);
    // The fake reads its behaviour at each call, so a record added after construction is still
    // returned by getAll.
    fakes.db->records = {{"k", "v", 1}};
    EXPECT_EQ(1u, schema.getAll().size());
    EXPECT_EQ((std::vector<std::string>{"db#1.sync", "db#1.getAll"}), fakes.journal->sequence());
}

}  // namespace
