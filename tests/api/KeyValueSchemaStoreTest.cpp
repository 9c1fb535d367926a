// End to end through the exported classes and the default factories (the
// local SQLite store and the null backend): values written, read back by
// other objects and another process, scopes, flushing, typed values.

#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <type_traits>

#include "persistence/persistence.h"
#include "persistence/serialization/TypedValue.h"
#include "support/PlatformSupport.h"
#include "support/TestSupport.h"

namespace {

using Props = std::map<std::string, std::string>;

class SchemaStoreTest : public testsupport::StoreTest {
protected:
    // Every call makes a new object for the same schema "store", so a value read through a second
    // local() has come from the store and not from the state of the object that wrote it. Tests
    // change app or user to get a separate scope, and props to change flushing or the number of
    // values per key.
    KeyValueSchema local(const std::string& app = "app", const std::string& user = "user", Props props = {}) {
        return PersistentManager::initLocal("store", "dom", app, user, props);
    }

    // Decodes every value as a string, so it suits keys that hold strings. A key without values
    // does not give an empty list: get() throws, and the exception passes through.
    static std::vector<std::string> valuesOf(const KeyValueSchema& schema, const std::string& key) {
        std::vector<Schema::internal_proxy> entries;
        schema.get(key, entries);
        std::vector<std::string> values;
        for (const auto& e : entries) values.push_back(Schema::decodeValue<std::string>(e.value));
        return values;
    }

    // Runs a separate program on the same store directory and the same schema name. Zero means
    // that it did what was asked; in "read" mode, that the stored text equals the given one.
    int child(const std::string& mode, const std::string& key, const std::string& text) const {
        return testsupport::runCommand(API_STORE_CHILD, {dir.str(), mode, "store", key, text});
    }
};

TEST_F(SchemaStoreTest, AValueWrittenByOneObjectIsReadByAnotherAndByAnotherProcess) {
    local().set("greeting", std::string("hello"));
    EXPECT_EQ((std::vector<std::string>{"hello"}), valuesOf(local(), "greeting"));

    EXPECT_EQ(0, child("read", "greeting", "hello"));
    EXPECT_NE(0, child("read", "greeting", "other")) << "the child does compare";
    // Asserted, because the read after it has nothing to find if the child did not write.
    ASSERT_EQ(0, child("write", "fromchild", "written"));
    EXPECT_EQ((std::vector<std::string>{"written"}), valuesOf(local(), "fromchild"));
}

TEST_F(SchemaStoreTest, EveryTypedValueRoundTripsThroughTheStore) {
    KeyValueSchema schema = local();
    // The two ends of the 64-bit ranges: the smallest signed value has no positive counterpart,
    // and the largest unsigned one does not fit a signed integer. A conversion through a narrower
    // or wrongly signed type would show.
    const std::int64_t minInt = std::numeric_limits<std::int64_t>::min();
    const std::uint64_t maxUInt = std::numeric_limits<std::uint64_t>::max();
    schema.set("int", minInt);
    schema.set("short", static_cast<short>(-7));
    schema.set("uint", maxUInt);
    schema.set("bool", true);
    // 0.1 has no exact binary form, so the exact comparison below holds only if the stored text
    // keeps enough digits to give back the same double.
    schema.set("double", 0.1);
    schema.set("tiny", std::numeric_limits<double>::denorm_min());
    schema.set("neginf", -std::numeric_limits<double>::infinity());
    // NaN is unequal to itself, so it is checked with isnan below and not by comparison.
    schema.set("nan", std::nan(""));
    schema.set("float", 1.25f);
    // Text that looks like markup itself. The "&amp;" must come back as those five characters and
    // not as a single "&", so escaping on the way in and out has to match.
    schema.set("string", std::string("<a href=\"x\">&amp; ü</a>"));
    schema.set("empty", std::string());

    KeyValueSchema reader = local();
    // Returns the serialized value of a key that must have exactly one. at(0) turns an empty list
    // into an exception, where plain indexing would be undefined behaviour.
    const auto one = [&](const std::string& key) {
        std::vector<Schema::internal_proxy> entries;
        reader.get(key, entries);
        EXPECT_EQ(1u, entries.size()) << key;
        return entries.at(0).value;
    };
    EXPECT_EQ(minInt, Schema::decodeValue<std::int64_t>(one("int")));
    EXPECT_EQ(-7, Schema::decodeValue<short>(one("short")));
    EXPECT_EQ(maxUInt, Schema::decodeValue<std::uint64_t>(one("uint")));
    EXPECT_TRUE(Schema::decodeValue<bool>(one("bool")));
    EXPECT_EQ(0.1, Schema::decodeValue<double>(one("double")));
    EXPECT_EQ(std::numeric_limits<double>::denorm_min(), Schema::decodeValue<double>(one("tiny")));
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), Schema::decodeValue<double>(one("neginf")));
    EXPECT_TRUE(std::isnan(Schema::decodeValue<double>(one("nan"))));
    EXPECT_EQ(1.25f, Schema::decodeValue<float>(one("float")));
    EXPECT_EQ("<a href=\"x\">&amp; ü</a>", Schema::decodeValue<std::string>(one("string")));
    EXPECT_EQ("", Schema::decodeValue<std::string>(one("empty")));

    schema.set("bool", false);
    EXPECT_FALSE(Schema::decodeValue<bool>(one("bool"))) << "a set replaces the value";
}

// A string literal converts to bool by a standard conversion, which overload resolution prefers to
// building a std::string. The type check and the refused decoding as Bool show that the text was
// not stored as true.
TEST_F(SchemaStoreTest, AStringLiteralIsStoredAsAString) {
    KeyValueSchema schema = local();
    schema.set("literal", "abc");
    schema.set("empty literal", "");
    std::vector<Schema::internal_proxy> entries;
    schema.get("literal", entries);
    // get() appends, so both keys end up in one list: the literal at index 0, the empty one at
    // index 1.
    schema.get("empty literal", entries);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(static_cast<std::int32_t>(ValueType::STRING), splitTypedValue(entries[0].value).type);
    EXPECT_EQ("abc", Schema::decodeValue<std::string>(entries[0].value));
    EXPECT_EQ("", Schema::decodeValue<std::string>(entries[1].value));
    EXPECT_THROW_MSG(Schema::decodeValue<bool>(entries[0].value), Schema::_value_type_exception,
                     "Schema::decodeBool() error: expected a Bool value, found a String value");
}

// Covers texts that the library's own encoder need not produce. Each case is checked twice: as the
// raw row in the database file, and as read back through the API.
TEST_F(SchemaStoreTest, TextsWrittenByOtherProgramsAreStoredAndReadByteForByte) {
    struct Case {
        const char* name;
        std::string serialized;
        std::string storedText;  // value_col of the row
        // In these cases 5 goes with a text taken out of its wrapper, and 0 with a serialized
        // value that is kept whole because it is not accepted as a clean document.
        int storedType;
    };
    // The length is given because construction from a plain literal would stop at the zero byte.
    // It is 39 bytes of document, the zero byte and the 4 bytes of "more", which makes 44.
    const std::string cut("<IntWrapper><data>5</data></IntWrapper>\0more", 44);
    // The zero byte sits between "a" and "b" here: 21 bytes of opening tags, 3 of data and 23 of
    // closing tags make 47.
    const std::string cutData("<StringWrapper><data>a\0b</data></StringWrapper>", 47);
    // The byte e9 stays a single byte though it is not valid UTF-8, while the reference &#233; is
    // resolved to the two UTF-8 bytes c3 a9. The text beginning with "=?base64?" is kept literally
    // and not decoded.
    const std::vector<Case> cases = {
        {"byte that is not UTF-8", "<StringWrapper><data>caf\xe9</data></StringWrapper>", "caf\xe9", 5},
        {"reference", "<StringWrapper><data>caf&#233;</data></StringWrapper>", "caf\xc3\xa9", 5},
        {"old marker", "<StringWrapper><data>=?base64?QQ==</data></StringWrapper>", "=?base64?QQ==", 5},
        {"zero byte after a document", cut, cut, 0},
        {"zero byte in the data", cutData, cutData, 0},
    };
    KeyValueSchema schema = local();
    for (const Case& c : cases) schema.setSerialized(c.name, c.serialized);

    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* rawStatement = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.get(), "SELECT value_col, type FROM dictionary_v2 WHERE key_col = ?",
                                            -1, &rawStatement, nullptr));
    // Declared after the connection and so destroyed before it. sqlite3_close refuses to close a
    // connection that still has an unfinalized statement.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    for (const Case& c : cases) {
        // One statement serves all cases. SQLite takes a new binding only after the statement has
        // been reset from the previous step.
        sqlite3_reset(statement.get());
        // SQLITE_STATIC makes SQLite keep the pointer without copying; the names are literals and
        // outlive the statement.
        sqlite3_bind_text(statement.get(), 1, c.name, -1, SQLITE_STATIC);
        ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement.get())) << c.name;
        // Read as a blob, together with the byte count, so that zero bytes inside the value
        // survive. The pointer is null for a value of length zero, hence the check on the next
        // line.
        const auto* text = static_cast<const char*>(sqlite3_column_blob(statement.get(), 0));
        const std::string stored(text ? text : "", std::size_t(sqlite3_column_bytes(statement.get(), 0)));
        EXPECT_EQ(c.storedText, stored) << c.name;
        EXPECT_EQ(c.storedType, sqlite3_column_int(statement.get(), 1)) << c.name;

        std::vector<Schema::internal_proxy> entries;
        local().get(c.name, entries);
        ASSERT_EQ(1u, entries.size()) << c.name;
        // A value kept whole must come back as the very bytes that were set. The others are
        // wrapped again on reading, so their decoded text is compared.
        if (c.storedType == 0)
            EXPECT_EQ(c.serialized, entries[0].value) << c.name;
        else
            EXPECT_EQ(c.storedText, Schema::decodeValue<std::string>(entries[0].value)) << c.name;
    }
}

// Whether schema.set(key, value) compiles for a value of type T.
template <typename T, typename = void>
struct Settable : std::false_type {};
// Chosen when the call to set() in the decltype is well-formed; otherwise substitution fails
// silently and the false_type above applies. This lets the assertions below state that a call must
// not compile.
template <typename T>
struct Settable<T, std::void_t<decltype(std::declval<KeyValueSchema&>().set(std::declval<const std::string&>(),
                                                                            std::declval<T>()))>>
    : std::true_type {};

enum Plain { PLAIN_VALUE };
enum class Scoped { VALUE };
struct Holder {
    int member;
};

// The array type stands for a string literal: "abc" is a const char[4].
static_assert(Settable<int>::value && Settable<unsigned char>::value && Settable<bool>::value &&
                  Settable<float>::value && Settable<long double>::value && Settable<std::string>::value &&
                  Settable<const char*>::value && Settable<char*>::value && Settable<const char (&)[4]>::value,
              "every value with a typed form can be set");
static_assert(!Settable<const wchar_t*>::value && !Settable<const wchar_t (&)[5]>::value &&
                  !Settable<const char16_t*>::value && !Settable<const char32_t*>::value,
              "wide texts have no typed form");
// Pointers convert implicitly to bool, so a set() open to everything bool accepts would quietly
// store true for them. These assertions keep such calls from compiling.
static_assert(!Settable<int*>::value && !Settable<const double*>::value && !Settable<void*>::value &&
                  !Settable<const unsigned char*>::value && !Settable<void (*)()>::value,
              "pointers other than texts have no typed form");
// An unscoped enumeration converts to an integer by itself and a scoped one does not, so both
// kinds are tested.
static_assert(!Settable<Plain>::value && !Settable<Scoped>::value, "enumerations have no typed form");
static_assert(!Settable<int Holder::*>::value && !Settable<std::nullptr_t>::value,
              "member pointers and nullptr have no typed form");

TEST_F(SchemaStoreTest, ANullTextIsRefusedBeforeAnythingIsQueued) {
    Props props{{"AUTO_FLUSH", "NO"}};
    KeyValueSchema schema = local("app", "user", props);
    // The cast picks the text overload, which a bare nullptr may not do. The type is right and the
    // value is not, so this can be refused only at run time.
    EXPECT_THROW_MSG(schema.set("k", static_cast<const char*>(nullptr)), Schema::_value_type_exception,
                     "Schema::encodeValue() error: a null pointer is not a text");
    // A second, valid change gives the flush something to write. If the refused set had left a
    // change behind, "k" would reach the store together with "other".
    schema.set("other", 1);
    schema.flush();
    EXPECT_FALSE(schema.exist("k"));
    EXPECT_EQ((std::vector<std::string>{"other"}), schema.getAllKeys());
}

TEST_F(SchemaStoreTest, OtherScopesDoNotSeeTheValue) {
    Props props;
    // Uses the constructor directly because the helper above has no argument for the device, which
    // is one of the scopes tested.
    KeyValueSchema owner("store", "dom", "app", "user", "device", props, true);
    owner.set("k", 1);
    struct Row {
        const char* name;
        const char* app;
        const char* user;
        const char* device;
    };
    // Each row differs from the owner in exactly one part, so a scope part that the store ignored
    // would be named by the failing row.
    const Row rows[] = {
        {"other application", "app2", "user", "device"},
        {"other user", "app", "user2", "device"},
        {"other device", "app", "user", "device2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Props p;
        KeyValueSchema other("store", "dom", row.app, row.user, row.device, p, true);
        EXPECT_FALSE(other.exist("k"));
        EXPECT_TRUE(other.getAll().empty());
        EXPECT_TRUE(other.getAllKeys().empty());
        std::vector<Schema::internal_proxy> entries;
        EXPECT_THROW_MSG(other.get("k", entries), Schema::_key_not_found_exception,
                         "KeyValueSchema error get() due to: invalid key ->k");
        // Auto-flush is on, so this reaches the store at once. On an empty scope it raises no
        // error, whereas remove() of a missing key does.
        other.removeAll();
    }
    EXPECT_TRUE(owner.exist("k")) << "removeAll of other scopes left it";
}

TEST_F(SchemaStoreTest, WithoutAutoFlushChangesWaitForAFlushOrAreReset) {
    KeyValueSchema writer = local("app", "user", {{"AUTO_FLUSH", "NO"}});
    // A second object for the same scope, with its own pending changes. It sees what has really
    // reached the store.
    KeyValueSchema reader = local();
    writer.set("a", 1);
    writer.set("b", 2);
    EXPECT_FALSE(reader.exist("a"));
    EXPECT_FALSE(writer.exist("a")) << "reads see only flushed values";
    std::vector<Schema::internal_proxy> entries;
    EXPECT_THROW_MSG(writer.get("a", entries), Schema::_key_not_found_exception,
                     "KeyValueSchema error get() due to: invalid key ->a");
    writer.checkAutoFlush();
    EXPECT_FALSE(reader.exist("a"));

    // A copy shares the pending changes with its source, so flushing the copy writes what the
    // writer queued.
    KeyValueSchema copy(writer);
    copy.flush();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), reader.getAllKeys());

    // A set and a removeAll are both pending when reset() is called. The flush then writes
    // neither: "c" does not appear, and "a" and "b" survive.
    writer.set("c", 3);
    writer.removeAll();
    writer.reset();
    writer.flush();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), reader.getAllKeys());

    writer.removeAll();
    // The removal is still pending, so the reader finds both entries until the flush below.
    EXPECT_EQ(2u, reader.getAll().size());
    writer.flush();
    EXPECT_TRUE(reader.getAll().empty());
}

TEST_F(SchemaStoreTest, AutoFlushWritesEachChangeAtOnce) {
    KeyValueSchema writer = local();
    KeyValueSchema reader = local();
    writer.set("a", 1);
    EXPECT_TRUE(reader.exist("a"));
    writer.remove("a");
    EXPECT_FALSE(reader.exist("a"));

    // Written out instead of using the message macro, because only the beginning of the message is
    // fixed here; the rest comes from the DAO.
    try {
        // The key is already gone. The removal is queued all the same and fails in the flush that
        // follows at once, which is why the error speaks of flush().
        writer.remove("a");
        ADD_FAILURE() << "nothing thrown";
    } catch (const Schema::_update_exception& e) {
        const std::string prefix = "KeyValueSchema flush() key does not exists. DAO Error: ";
        EXPECT_EQ(prefix, std::string(e.what()).substr(0, prefix.size()));
        EXPECT_GT(std::string(e.what()).size(), prefix.size()) << "the DAO's message follows";
    }
    writer.set("b", 2);  // nothing was left pending by the failure
    EXPECT_EQ((std::vector<std::string>{"b"}), reader.getAllKeys());
}

TEST_F(SchemaStoreTest, MultiValuedGetKeepsStorageOrder) {
    // With MULTIVALUED on, a set adds a value where it would otherwise replace the stored one.
    KeyValueSchema schema = local("app", "user", {{"MULTIVALUED", "YES"}});
    schema.set("k", std::string("one"));
    schema.set("k", std::string("two"));
    schema.set("k", std::string("three"));
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), valuesOf(schema, "k"));
}

// A set carries the version that its key's first stored record holds (the
// store never counts versions itself), for values large and small.
TEST_F(SchemaStoreTest, ASetCarriesTheVersionOfItsKeysFirstRecord) {
    // Changes the database through a connection of its own, behind the library's back, to plant
    // versions that the API does not assign. A failed assertion leaves just this lambda, not the
    // test.
    const auto exec = [&](const std::string& sql) {
        sqlite3* raw = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr));
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr)) << sql;
    };
    // Returns the versions stored under "k" in the order of their rowids. It uses EXPECT, since
    // the ASSERT macros need a function that returns void.
    const auto versions = [&](const std::string& table) {
        sqlite3* raw = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        std::vector<int> found;
        // SQLite calls this function once for each row and passes the address of the result list
        // as its first argument; returning 0 tells it to go on.
        sqlite3_exec(
            db.get(), ("SELECT version FROM " + table + " WHERE key_col = 'k' ORDER BY rowid").c_str(),
            [](void* out, int, char** columns, char**) {
                static_cast<std::vector<int>*>(out)->push_back(std::atoi(columns[0]));
                return 0;
            },
            &found, nullptr);
        return found;
    };
    const std::string large(70000, 'x');
    KeyValueSchema single = local("app", "single");
    single.set("k", large);
    // The planted 7 is a value the store would not reach by counting. Finding it again after each
    // set below shows that the set read the version and carried it over.
    exec("UPDATE dictionary_v2 SET version = 7");
    single.set("k", std::string("small"));
    EXPECT_EQ((std::vector<int>{7}), versions("dictionary_v2"));
    single.set("k", large);
    EXPECT_EQ((std::vector<int>{7}), versions("dictionary_v2"));

    // Another user keeps this scope apart from the one above. Multi-valued entries also live in a
    // table of their own.
    KeyValueSchema multi = local("app", "multi", {{"MULTIVALUED", "YES"}});
    multi.set("k", large);
    multi.set("k", std::string("two"));
    // The first statement gives the oldest row version 5, as rowid * 0 adds nothing. The second
    // gives 9 to the row still at 0. The two stored records now have versions 5 and 9.
    exec("UPDATE dictionary_multivalued_v2 SET version = 5 + rowid * 0 WHERE rowid = (SELECT min(rowid) FROM "
         "dictionary_multivalued_v2); UPDATE dictionary_multivalued_v2 SET version = 9 WHERE version = 0");
    // The new record must get 5, the version of the first record. Taking that of the latest record
    // would give 9, and counting on would give 10.
    multi.set("k", std::string("three"));
    EXPECT_EQ((std::vector<int>{5, 9, 5}), versions("dictionary_multivalued_v2"));
}

TEST_F(SchemaStoreTest, QueriesMatchByTheRequestedEnd) {
    KeyValueSchema schema = local();
    // One key ends with "x", one starts with it and one does not contain it, so every query type
    // below has its own expected result.
    for (const char* key : {"alpha.x", "x.beta", "gamma"}) schema.set(key, 1);
    const auto keys = [&](Schema::QueryType type) {
        std::vector<std::string> out;
        for (const auto& e : schema.query("x", type, Schema::ASCENDING, 0)) out.push_back(e.key);
        // Sorted here, so the comparison checks which keys match and not the order in which the
        // store returns them.
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ((std::vector<std::string>{"alpha.x"}), keys(Schema::ENDS_WITH));
    EXPECT_EQ((std::vector<std::string>{"x.beta"}), keys(Schema::STARTS_WITH));
    // A type outside the enumeration matches anywhere in the key: both keys with an "x" are found,
    // whichever end it is at.
    EXPECT_EQ((std::vector<std::string>{"alpha.x", "x.beta"}), keys(static_cast<Schema::QueryType>(7)));
    // A query without a match arrives as a refusal of the local DAO, so it has the message with
    // the 75 blanks and the no-match type.
    EXPECT_THROW_MSG(schema.query("zzz", Schema::CONTAINS, Schema::NO_SORT, 0), Schema::_no_match_exception,
                     "KeyValueSchema getAllRawData() error due to:" + std::string(75, ' ') +
                         "Can't request in the local DAO");
}

TEST_F(SchemaStoreTest, ANewLocalRemoteSchemaWorksLocallyWithTheNullBackend) {
    KeyValueSchema schema = PersistentManager::init("remote", "dom", "app", "user", false);
    EXPECT_EQ("LOCAL_REMOTE", schema.getProperty("STORAGE_STRATEGY"));
    schema.set("k", std::string("v"));
    EXPECT_EQ((std::vector<std::string>{"v"}), valuesOf(schema, "k"));
    // A second object reads the value too, so it really is in the local store although the
    // strategy also names a remote side.
    EXPECT_EQ((std::vector<std::string>{"v"}),
              valuesOf(PersistentManager::init("remote", "dom", "app", "user", false), "k"));
    EXPECT_THROW_MSG(schema.getProperty("NOPE"), Schema::_property_not_found_exception,
                     "KeyValueSchema getProperty() error due to: The requested property doesn't exist");
}

TEST_F(SchemaStoreTest, HelperWithoutDomainIdStoresItsSchemaInTheDefaultDomain) {
    // No domain is passed, so the domain found in the schemas table further down must be the
    // default one.
    PersistenceHelper helper("helped", "app", "user", true, false);
    EXPECT_EQ(1u, log.linesOf("PersistenceHelper", 36).size());
    EXPECT_EQ(PersistenceHelper::OK, helper.removeAll());

    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr));
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_stmt* rawStatement = nullptr;
    // Asks the table directly, by schema name alone, so the domain is the result and not part of
    // the condition.
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db.get(), "SELECT domain_id FROM schemas_v2 WHERE name = 'helped'",
                                            -1, &rawStatement, nullptr));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(rawStatement, sqlite3_finalize);
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(statement.get()));
    EXPECT_STREQ("ORL_DOMAIN", reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0)));
    // No second row: the schema was created in one domain only.
    EXPECT_EQ(SQLITE_DONE, sqlite3_step(statement.get()));
}

// A row whose type column another program made into something that is no
// whole number: every read that meets it fails with the library's own errors
// (the schema's for its requests, the DAO's for the version lookup of a set),
// never with a foreign one, and leaves no read transaction behind. The
// schema's other keys and a version that is no number still read.
TEST_F(SchemaStoreTest, ARowWhoseTypeIsNoWholeNumberFailsReadsWithTheLibrarysOwnErrors) {
    // The exact text the DAO reports. Schema errors put their own words around it, so those are
    // searched for this text, while the DAO's own error must equal it.
    const std::string damaged =
        "damaged row: key 'bad' of schema 'store' has the type '1.5', which is not a whole number";
    struct Read {
        const char* name;
        std::function<void(KeyValueSchema&)> run;
        bool schemaError;  // else the DAO's own, unchanged
    };
    // The four requests end in a query error of the schema. The set fails earlier, in the lookup
    // of the stored version, whose errors pass through unchanged.
    const std::vector<Read> reads = {
        {"get", [](KeyValueSchema& s) { valuesOf(s, "bad"); }, true},
        {"exist", [](KeyValueSchema& s) { s.exist("bad"); }, true},
        {"getAll", [](KeyValueSchema& s) { s.getAll(); }, true},
        {"visitAll", [](KeyValueSchema& s) { s.visitAll([](const Schema::internal_proxy&) {}); }, true},
        {"set", [](KeyValueSchema& s) { s.set("bad", std::string("new")); }, false},
    };
    // The whole test runs with the read cache setting at 0 and at 16, as a damaged row must give
    // the same errors either way. The setting is made before the schema object is created.
    for (const char* cacheEntries : {"0", "16"}) {
        setConfig({{"Database/ReadCacheEntries", cacheEntries}});
        KeyValueSchema schema = local();
        schema.set("good", std::string("fine"));
        schema.set("bad", std::string("soon damaged"));
        schema.set("odd version", std::string("kept"));
        {
            // This connection lives in a block of its own, so it is closed before the reads start
            // and cannot hold a lock against them.
            sqlite3* raw = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr));
            std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
            // SQLite does not force a column's declared type on its values, so it accepts the text
            // '1.5' as a type and 'v2' as a version. Just the type makes a row unreadable; the odd
            // version is checked further down.
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(),
                                              "UPDATE dictionary_v2 SET type = '1.5' WHERE key_col = 'bad';"
                                              "UPDATE dictionary_v2 SET version = 'v2' WHERE key_col = 'odd version';",
                                              nullptr, nullptr, nullptr));
        }
        for (const Read& read : reads) {
            SCOPED_TRACE(std::string(read.name) + ", cache " + cacheEntries);
            try {
                read.run(schema);
                ADD_FAILURE() << "nothing thrown";
            } catch (const Schema::_query_exception& e) {
                // The table says which kind of error each read must give, so an error of the right
                // family from the wrong layer fails as well.
                EXPECT_TRUE(read.schemaError) << e.what();
                EXPECT_NE(std::string::npos, std::string(e.what()).find(damaged)) << e.what();
            } catch (const _BaseDaoException& e) {
                EXPECT_FALSE(read.schemaError) << e.what();
                // The catch clause would also accept derived classes; comparing the type ids
                // demands exactly the base class.
                EXPECT_EQ(typeid(_BaseDaoException), typeid(e));
                EXPECT_EQ(damaged, e.what());
            } catch (const std::exception& e) {
                ADD_FAILURE() << "foreign error " << typeid(e).name() << ": " << e.what();
            }
            // No read transaction is left open: another connection commits at once.
            sqlite3* raw = nullptr;
            ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(dbPath().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr));
            std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
            // Assigns the version to itself, which changes no data but still needs the write lock
            // and a commit. The connection sets no busy timeout, so a lock held by another
            // connection is reported at once instead of being waited for.
            EXPECT_EQ(SQLITE_OK, sqlite3_exec(db.get(), "UPDATE dictionary_v2 SET version = version WHERE key_col = 'good';",
                                              nullptr, nullptr, nullptr))
                << sqlite3_errmsg(db.get());
        }
        // The schema object still works after five failed reads, and the damage to "bad" does not
        // spread to its neighbours.
        EXPECT_EQ((std::vector<std::string>{"fine"}), valuesOf(schema, "good"));
        std::vector<Schema::internal_proxy> odd;
        schema.get("odd version", odd);
        ASSERT_EQ(1u, odd.size());
        EXPECT_EQ("kept", Schema::decodeValue<std::string>(odd[0].value));
        // Also deletes the damaged row. Left in place, it would make the set of "bad" at the start
        // of the next round fail in its version lookup.
        schema.removeAll();
    }
}

}  // namespace
