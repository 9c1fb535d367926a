// The persist tool, run as separate processes on a fresh folder per test.

#ifndef _WIN32
# include <sys/stat.h>
# include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#endif

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "ToolRunner.h"
#include "persistence/platform/SealService.h"
#include "support/PlatformSupport.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using nlohmann::json;
using tooltest::readFile;
using tooltest::RunResult;
using tooltest::ToolRunner;
using tooltest::writeFile;
namespace fs = std::filesystem;

// Runs the persist executable as child processes and checks exit code, standard output and
// standard error, often as exact text. The fixture gives a test its own temporary directory with a
// store folder in it; persist() puts that folder before the arguments, and the other helpers build
// on it by demanding exit 0. Every call is a new process, so local values pass from one command to
// the next through the database file alone, and the order of calls in a test is its setup. Tests
// of refusals take the export or the file's bytes first and compare them afterwards. Tests of
// folders, configuration or environment call a ToolRunner directly.
std::string describe(const RunResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

class PersistTool : public ::testing::Test {
protected:
    // The store folder is made here because the tool refuses a --var-path folder that does not
    // exist. The file data.bin is not made: the first writing command does that, and some tests
    // depend on its absence.
    PersistTool() : runner(dir.path()), store(dir.path() / "store") { fs::create_directories(store); }

    // Runs persist on the test's own database folder.
    RunResult persist(std::vector<std::string> args, const std::string& input = "") const {
        // The folder option goes to the very front, ahead of other global options and the command,
        // so {"--multi", "set", ...} becomes --var-path, the folder, --multi, set and so on. The
        // vector is taken by value, so the caller's arguments stay as they were.
        args.insert(args.begin(), {"--var-path", store.string()});
        return runner.run(args, input);
    }

    // Runs a command that must succeed and returns its standard output.
    std::string ok(const std::vector<std::string>& args, const std::string& input = "") const {
        const RunResult r = persist(args, input);
        // An ASSERT cannot be used in a function that returns a value, so a failed command is
        // recorded and its output still returned. The test goes on after such a failure, and later
        // checks may fail because of it.
        EXPECT_EQ(0, r.exitCode) << describe(r);
        return r.out;
    }

    // The caller must pass --json itself. Output that is not JSON makes parse throw, which
    // GoogleTest reports as a failure of the test.
    json okJson(const std::vector<std::string>& args) const { return json::parse(ok(args)); }

    // The text serves as a snapshot: tests take it before a command that must change nothing and
    // compare the two exports as strings afterwards.
    std::string exportOf(const std::string& schema) const { return ok({"export", schema}); }

    // Must stay the first member: runner and store are initialized from dir.path(), and members
    // are built in declaration order. It is also destroyed last, after the two that point into it.
    testsupport::TempDir dir;
    ToolRunner runner;
    fs::path store;
};

// ---------------------------------------------------------------- typed values

struct TypedCase {
    const char* type;
    const char* input;
    const char* shown;  // plain output of get
    json jsonValue;     // "value" of get --json
};

// Each row writes under a key of its own and reads it back twice, as plain text and as JSON. The
// "type" member has to be compared too, because nlohmann::json compares numbers by value whatever
// their internal kind, so equal values alone would not tell int from uint.
TEST_F(PersistTool, SetThenGetDecodesEachType) {
    // The long numbers are the lowest int64 and the highest uint64; the latter does not fit a
    // signed integer. JSON has no number for infinity, so "-inf" is expected as a string. In the
    // last row "42" must come back as a JSON string, not as the number 42.
    const TypedCase cases[] = {
        {"int", "42", "42", 42},
        {"int", "-9223372036854775808", "-9223372036854775808", INT64_MIN},
        {"uint", "18446744073709551615", "18446744073709551615", UINT64_MAX},
        {"bool", "true", "true", true},
        {"bool", "0", "false", false},
        {"double", "2.5", "2.5", 2.5},
        {"double", "-inf", "-inf", "-inf"},
        {"string", "h\xc3\xa9llo \"quoted\" <tag> & \\", "h\xc3\xa9llo \"quoted\" <tag> & \\",
         "h\xc3\xa9llo \"quoted\" <tag> & \\"},
        {"string", "42", "42", "42"},
    };
    int row = 0;
    for (const TypedCase& c : cases) {
        SCOPED_TRACE(std::string("row ") + std::to_string(row) + ": " + c.type + " " + c.input);
        // The increment comes after the trace above has used the number, so a failure reported for
        // row 3 concerns key k3.
        const std::string key = "k" + std::to_string(row++);
        // "--" lets a value that begins with '-' (like -inf) through as a value.
        ok({"set", "--type", c.type, "--", "typed", key, c.input});
        EXPECT_EQ(std::string(c.shown) + "\n", ok({"get", "typed", key}));
        const json got = okJson({"get", "typed", key, "--json"});
        EXPECT_EQ(json({{"key", key}, {"type", c.type}, {"value", c.jsonValue}}), got);
    }
}

// The leading zeros show that no type is guessed: read as a number, 0042 would come back as 42.
TEST_F(PersistTool, DefaultTypeIsString) {
    ok({"set", "s", "n", "0042"});
    EXPECT_EQ(json({{"key", "n"}, {"type", "string"}, {"value", "0042"}}), okJson({"get", "s", "n", "--json"}));
}

struct RefusedCase {
    const char* type;
    const char* input;
    // The complete standard error, line end included, since it is compared for equality.
    const char* message;
};

// The key already holds the int 7, so a refused set that wrote something anyway, or removed the
// old value first, would show in the export taken after the loop.
TEST_F(PersistTool, ValuesThatDoNotConvertAreRefusedAndChangeNothing) {
    ok({"set", "s", "k", "7", "--type", "int"});
    const std::string before = exportOf("s");
    // Numbers that are well formed but too large get a message of their own: 9223372036854775808
    // is one above the int64 maximum, 18446744073709551616 one above the uint64 maximum, and 1e999
    // is far beyond the largest double, about 1.8e308. For uint, "-1" has to be refused rather
    // than wrapped round to 18446744073709551615.
    const RefusedCase cases[] = {
        {"int", "abc", "persist: value \"abc\" is not an integer (type int)\n"},
        {"int", "12x", "persist: value \"12x\" is not an integer (type int)\n"},
        {"int", "", "persist: value \"\" is not an integer (type int)\n"},
        {"int", "9223372036854775808",
         "persist: value \"9223372036854775808\" is not in range for a 64-bit integer (type int)\n"},
        {"uint", "-1", "persist: value \"-1\" is not an unsigned integer (type uint)\n"},
        {"uint", "18446744073709551616",
         "persist: value \"18446744073709551616\" is not in range for a 64-bit integer (type uint)\n"},
        {"bool", "maybe", "persist: value \"maybe\" is not a boolean (true, false, 1 or 0) (type bool)\n"},
        {"double", "1e999", "persist: value \"1e999\" is not in the range of a double (type double)\n"},
        {"double", "2,5", "persist: value \"2,5\" is not a decimal number (type double)\n"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " '" + c.input + "'");
        // The expected message for "-1" shows that it reaches the conversion as a value without a
        // "--" before it, unlike -inf in the test of the types.
        const RunResult r = persist({"set", "s", "k", c.input, "--type", c.type});
        EXPECT_EQ(2, r.exitCode) << describe(r);
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(before, exportOf("s"));
}

// The folder literal is split before "es" because a hex escape takes in every hex digit that
// follows: without the split, the e would become part of \xa9. The key needs no split, as its
// escape ends the literal.
TEST_F(PersistTool, AFolderAndValuesOutsideASCIIPassThroughTheCommandLine) {
    // "Zoë/Données", a value in Cyrillic: on Windows the arguments reach the
    // tool as UTF-16 and the folder is opened through the wide calls.
    const fs::path folder = dir.path() / fs::u8path("Zo\xc3\xab") / fs::u8path("Donn\xc3\xa9" "es");
    fs::create_directories(folder);
    const std::string value = "\xd0\xb7\xd0\xbd\xd0\xb0\xd1\x87\xd0\xb5\xd0\xbd\xd0\xb8\xd0\xb5";
    // u8string() hands over UTF-8 bytes on every platform, whereas string() on Windows would
    // convert to the narrow code page and could lose characters.
    const RunResult set = runner.run({"--var-path", folder.u8string(), "set", "s", "cl\xc3\xa9", value});
    // Stops the test here on failure, since the get below would then have nothing to read and
    // parsing its empty output would only throw.
    ASSERT_EQ(0, set.exitCode) << describe(set);
    const RunResult get = runner.run({"--var-path", folder.u8string(), "get", "s", "cl\xc3\xa9", "--json"});
    ASSERT_EQ(0, get.exitCode) << describe(get);
    EXPECT_EQ(json({{"key", "cl\xc3\xa9"}, {"type", "string"}, {"value", value}}), json::parse(get.out));
    EXPECT_TRUE(fs::exists(folder / "data.bin"));
}

// ------------------------------------------------------------ reading entries

TEST_F(PersistTool, ListAndKeysShowEveryEntryWithItsType) {
    ok({"set", "app", "count", "3", "--type", "int"});
    ok({"set", "app", "name", "Ann Lee"});
    ok({"set", "app", "on", "true", "--type", "bool"});
    ok({"set", "app", "count", "4", "--type", "int"});  // replaces, keeps its place

    // A replaced entry that moved to the end would make this list begin with name. The plain form
    // is key, type and value separated by tabs, one entry to a line.
    EXPECT_EQ("count\tint\t4\nname\tstring\tAnn Lee\non\tbool\ttrue\n", ok({"list", "app"}));
    const json list = okJson({"list", "app", "--json"});
    EXPECT_EQ(json::parse(R"([{"key":"count","type":"int","value":4},
                              {"key":"name","type":"string","value":"Ann Lee"},
                              {"key":"on","type":"bool","value":true}])"),
              list);
    EXPECT_EQ("count\nname\non\n", ok({"keys", "app"}));
    EXPECT_EQ(json({"count", "name", "on"}), okJson({"keys", "app", "--json"}));
}

// Nothing was ever written to this schema, yet reading it exits with 0 and gives an empty list.
// That differs from get for an absent key and query without a match, which exit with 1.
TEST_F(PersistTool, EmptySchemaListsNothing) {
    EXPECT_EQ("", ok({"list", "empty"}));
    EXPECT_EQ(json::array(), okJson({"list", "empty", "--json"}));
    EXPECT_EQ(json::array(), okJson({"keys", "empty", "--json"}));
}

TEST_F(PersistTool, MissingKeyIsNotFound) {
    // One key is stored first, so the schema exists and the failures below can only be about the
    // missing key.
    ok({"set", "s", "present", "1"});
    const RunResult get = persist({"get", "s", "absent"});
    EXPECT_EQ(1, get.exitCode) << describe(get);
    EXPECT_EQ("persist: schema 's' has no key 'absent'\n", get.err);
    EXPECT_EQ("", get.out);

    // Removing an absent key is an error like reading one, with the same exit code but wording of
    // its own. Scripts can therefore tell whether rm removed anything.
    const RunResult rm = persist({"rm", "s", "absent"});
    EXPECT_EQ(1, rm.exitCode) << describe(rm);
    EXPECT_EQ("persist: schema 's' has no key 'absent' to remove\n", rm.err);
}

TEST_F(PersistTool, RmAndClearRemoveValues) {
    ok({"set", "s", "a", "1"});
    ok({"set", "s", "b", "2"});
    ok({"set", "s", "c", "3"});
    // The middle one of three keys is removed, so the next check shows that the neighbours on both
    // sides stay.
    ok({"rm", "s", "b"});
    EXPECT_EQ("a\nc\n", ok({"keys", "s"}));
    EXPECT_EQ(1, persist({"get", "s", "b"}).exitCode);
    ok({"clear", "s"});
    EXPECT_EQ("", ok({"list", "s"}));
    ok({"clear", "s"});  // clearing an empty schema is no error
}

// The same schema and key names are written under two application ids and then a domain. Had the
// scopes shared one store, the later set would have replaced the earlier value and the first get
// would print "from chat".
TEST_F(PersistTool, ScopeOptionsKeepStoresApart) {
    ok({"--app", "mail", "set", "s", "k", "from mail"});
    ok({"--app", "chat", "set", "s", "k", "from chat"});
    EXPECT_EQ("from mail\n", ok({"--app", "mail", "get", "s", "k"}));
    EXPECT_EQ("from chat\n", ok({"--app", "chat", "get", "s", "k"}));
    // The schema was registered with an application id only: asking with a
    // user id as well is refused by the store, not reported as a missing key.
    const RunResult otherScope = persist({"--app", "chat", "--user", "bob", "get", "s", "k"});
    EXPECT_EQ(3, otherScope.exitCode) << describe(otherScope);
    EXPECT_EQ("persist: KeyValueSchema initLocalSchema() error due to: Scope type received mismatches with schema "
              "scope type.\n",
              otherScope.err);
    ok({"--domain", "other", "set", "s", "k", "elsewhere"});
    EXPECT_EQ("elsewhere\n", ok({"--domain", "other", "get", "s", "k"}));
}

// One refused command is run three ways: without a log file, with --verbose, and with the
// fixture's runner, whose log is library.log in the test directory. Only the place of the log
// lines may differ; the exit code and the tool's own message stay.
TEST_F(PersistTool, LibraryLogLinesGoToTheLogFileOrWithVerboseToTheTerminal) {
    ok({"--app", "mail", "set", "s", "k", "v"});
    // Asking with another scope makes the store log its refusal.
    const std::vector<std::string> refused = {"--var-path", store.string(), "--app", "mail", "--user", "bob",
                                              "get", "s", "k"};
    // Matched literally, the bracketed number included, so a change to the prefix that the library
    // logs needs the same change here.
    const std::string logLine = "SQLiteDaoImpl[408] -> ";

    // A separate runner, because unsetEnv changes its environment for later runs and the fixture's
    // runner is needed below with its log file still set.
    ToolRunner noLog(dir.path());
    noLog.unsetEnv("PERSISTENCE_LOG");
    const RunResult quiet = noLog.run(refused);
    EXPECT_EQ(3, quiet.exitCode) << describe(quiet);
    EXPECT_EQ(1, std::count(quiet.err.begin(), quiet.err.end(), '\n')) << quiet.err;
    // rfind(text, 0) can match at position 0 only, so the result 0 means "starts with"; the file
    // uses this form throughout. Together with the single line end checked above, it shows that no
    // log line reached the terminal.
    EXPECT_EQ(0u, quiet.err.rfind("persist: ", 0)) << quiet.err;

    std::vector<std::string> verboseArgs = refused;
    verboseArgs.insert(verboseArgs.begin(), "--verbose");
    const RunResult verbose = noLog.run(verboseArgs);
    EXPECT_EQ(3, verbose.exitCode) << describe(verbose);
    // The log line must come first and the tool's own message on a later line, which is why the
    // next check looks for a line end before "persist: ".
    EXPECT_EQ(0u, verbose.err.rfind(logLine, 0)) << verbose.err;
    EXPECT_NE(std::string::npos, verbose.err.find("\npersist: ")) << verbose.err;

    const RunResult toFile = runner.run(refused);
    // With a log file the terminal shows exactly what it shows without one; the log line is found
    // in the file instead.
    EXPECT_EQ(quiet.err, toFile.err);
    EXPECT_NE(std::string::npos, readFile(dir.path() / "library.log").find(logLine));
}

TEST_F(PersistTool, MultiValuedSchemaKeepsEveryValue) {
    // --multi has to be given on each call. The second set then adds a value beside the first
    // instead of replacing it, and each value keeps its own type. With --json, get returns an
    // array here, where a single-valued schema gives one object.
    ok({"--multi", "set", "tags", "t", "red"});
    ok({"--multi", "set", "tags", "t", "7", "--type", "int"});
    EXPECT_EQ("red\n7\n", ok({"--multi", "get", "tags", "t"}));
    EXPECT_EQ(json::parse(R"([{"key":"t","type":"string","value":"red"},{"key":"t","type":"int","value":7}])"),
              okJson({"--multi", "get", "tags", "t", "--json"}));
}

// ---------------------------------------------------------------------- query

TEST_F(PersistTool, QueryMatchesSortsAndLimits) {
    // The values are chosen so that storing order, key order and value order all differ; each
    // sorted case can then come out right for one reason only.
    ok({"set", "q", "user.name", "carol"});
    ok({"set", "q", "user.mail", "alice"});
    ok({"set", "q", "admin.name", "bob"});

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> keys;
    };
    // Sorting goes by value, not by key: alice, bob, carol gives user.mail, admin.name, user.name,
    // while key order would begin with admin.name. The limit applies after the sort: cutting to
    // the first two stored entries would keep carol and alice instead of alice and bob. An empty
    // text matches every key.
    const Case cases[] = {
        {{"query", "q", "name"}, {"user.name", "admin.name"}},
        {{"query", "q", "user", "--starts-with"}, {"user.name", "user.mail"}},
        {{"query", "q", ".name", "--ends-with"}, {"user.name", "admin.name"}},
        {{"query", "q", "", "--sort", "asc"}, {"user.mail", "admin.name", "user.name"}},
        {{"query", "q", "", "--sort", "desc"}, {"user.name", "admin.name", "user.mail"}},
        {{"query", "q", "", "--sort", "asc", "--limit", "2"}, {"user.mail", "admin.name"}},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) name += a + " ";
        SCOPED_TRACE(name);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const json found = okJson(args);
        std::vector<std::string> keys;
        for (const json& entry : found) keys.push_back(entry.at("key").get<std::string>());
        std::vector<std::string> expected = c.keys;
        // Both lists are sorted when the case gives no --sort, so only the set of keys counts.
        // With --sort they are compared as they come, since the order is then the thing under
        // test.
        if (std::find(c.args.begin(), c.args.end(), "--sort") == c.args.end()) {
            // Without --sort the order is the store's own.
            std::sort(keys.begin(), keys.end());
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(expected, keys);
    }
    // The entries carry their real values, not placeholders.
    EXPECT_EQ("admin.name\tstring\tbob\n", ok({"query", "q", "admin"}));
}

// The schema holds a key that does not match, so exit code 1 here means "no match" and not "no
// schema".
TEST_F(PersistTool, QueryWithoutMatchIsNotFound) {
    ok({"set", "q", "alpha", "1"});
    const RunResult r = persist({"query", "q", "zzz"});
    EXPECT_EQ(1, r.exitCode) << describe(r);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("persist: no key of schema 'q' matches 'zzz'\n", r.err);
    // A failure of the query itself is no "not found".
    const RunResult otherScope = persist({"--user", "bob", "query", "q", "zzz"});
    // The text matches nothing in this scope either, but the scope mismatch comes first and gives
    // 3, so a caller can tell a failed query from an empty result.
    EXPECT_EQ(3, otherScope.exitCode) << describe(otherScope);
}

// -------------------------------------------------------------- import/export

const char* const kAllTypes = R"({
  "schema": "source",
  "entries": [
    {"key": "i", "type": "int", "value": -12},
    {"key": "u", "type": "uint", "value": 18446744073709551615},
    {"key": "b", "type": "bool", "value": false},
    {"key": "d", "type": "double", "value": 0.1},
    {"key": "inf", "type": "double", "value": "inf"},
    {"key": "s", "type": "string", "value": "gr\u00fc\u00dfe \u2603 \"quotes\" 'single' <a href=\"x\">&amp;</a> \\ tab\tnl\n"},
    {"key": "empty", "type": "string", "value": ""},
    {"key": "\u00e9t\u00e9 \"k\"", "type": "string", "value": "key with unicode and quotes"}
  ]
})";

// Two round trips: the literal into target and out again, then that export into copy and out
// again. The count in the message has to follow the number of entries in kAllTypes.
TEST_F(PersistTool, ImportThenExportRoundTrips) {
    writeFile(dir.path() / "in.json", kAllTypes);
    EXPECT_EQ("imported 8 entries into target\n", ok({"import", "target", (dir.path() / "in.json").string()}));

    const json exported = json::parse(exportOf("target"));
    // The imported file names its schema "source", but the schema given on the command line
    // decides where the entries go.
    EXPECT_EQ("target", exported.at("schema"));
    EXPECT_EQ(json::parse(kAllTypes).at("entries"), exported.at("entries"));

    // What export wrote, import reads back unchanged into another schema.
    writeFile(dir.path() / "out.json", exported.dump());
    ok({"import", "copy", (dir.path() / "out.json").string()});
    EXPECT_EQ(exported.at("entries"), json::parse(exportOf("copy")).at("entries"));
}

// The text "5" with type int is converted as on the command line, and an entry without a type is a
// string. The opposite does not hold: the test of malformed imports expects a bare number to be
// refused for type string.
TEST_F(PersistTool, ImportAcceptsValuesWrittenAsText) {
    writeFile(dir.path() / "in.json", R"({"entries": [
        {"key": "i", "type": "int", "value": "5"},
        {"key": "b", "type": "bool", "value": "true"},
        {"key": "plain", "value": "no type means string"}]})");
    ok({"import", "t", (dir.path() / "in.json").string()});
    EXPECT_EQ("i\tint\t5\nb\tbool\ttrue\nplain\tstring\tno type means string\n", ok({"list", "t"}));
}

TEST_F(PersistTool, MalformedImportIsRefusedAndChangesNothing) {
    ok({"set", "t", "keep", "1", "--type", "int"});
    const std::string before = exportOf("t");
    // A valid entry placed before the bad one. It is entry 0, so the messages name entry 1, and
    // the export compared at the end shows that this entry was not stored before the bad one was
    // met.
    const std::string good = R"({"key": "new", "type": "int", "value": 1})";
    struct Case {
        const char* name;
        std::string text;
        const char* messagePart;
    };
    // The cases go from the whole text inwards: JSON syntax, the root object, then the members of
    // one entry. In the last one, -1e-400 lies below the smallest double above zero, about
    // 4.9e-324, and would silently become zero if it were not refused.
    const Case cases[] = {
        {"not json", "{\"entries\": [", "is not valid JSON"},
        {"no entries", R"({"rows": []})", "expected an object with an array \"entries\""},
        {"array root", "[]", "expected an object with an array \"entries\""},
        {"entry not object", "{\"entries\": [" + good + ", 3]}", "entry 1 is not an object"},
        {"no key", "{\"entries\": [" + good + ", {\"value\": 1}]}", "entry 1 has no string \"key\""},
        {"unknown type", "{\"entries\": [" + good + R"(, {"key": "x", "type": "float", "value": 1}]})",
         "entry 1 (key \"x\") has an unknown \"type\": \"float\""},
        {"no value", "{\"entries\": [" + good + R"(, {"key": "x", "type": "int"}]})",
         "entry 1 (key \"x\") has no \"value\""},
        {"last value bad", "{\"entries\": [" + good + R"(, {"key": "x", "type": "int", "value": "abc"}]})",
         "entry 1 (key \"x\"): value \"abc\" is not an integer (type int)"},
        {"negative uint", "{\"entries\": [" + good + R"(, {"key": "x", "type": "uint", "value": -1}]})",
         "entry 1 (key \"x\"): value \"-1\" is not an unsigned integer (type uint)"},
        {"number for string", "{\"entries\": [" + good + R"(, {"key": "x", "type": "string", "value": 5}]})",
         "entry 1 (key \"x\"): value \"5\" is not a JSON string (type string)"},
        {"double too small to hold", "{\"entries\": [" + good + R"(, {"key": "x", "type": "double", "value": -1e-400}]})",
         "the number -1e-400 is too small for a double"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases reuse one path, each overwriting the text of the one before, so the file must
        // be written before each run.
        const fs::path file = dir.path() / "bad.json";
        writeFile(file, c.text);
        const RunResult r = persist({"import", "t", file.string()});
        EXPECT_EQ(2, r.exitCode) << describe(r);
        EXPECT_EQ(0u, r.err.rfind("persist: " + file.string(), 0)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.messagePart)) << r.err;
    }
    const RunResult missing = persist({"import", "t", (dir.path() / "none.json").string()});
    // A file that cannot be read gives 4, while one that is read but malformed gives 2.
    EXPECT_EQ(4, missing.exitCode);
    EXPECT_EQ("persist: cannot read " + (dir.path() / "none.json").string() + "\n", missing.err);
    EXPECT_EQ(before, exportOf("t"));
}

TEST_F(PersistTool, ImportIsOneChangeSet) {
    // Every entry is well formed, but the store would refuse the last key
    // (too long; the tool says so before it writes): none of the entries
    // before it may remain.
    ok({"set", "t", "keep", "1", "--type", "int"});
    const std::string before = exportOf("t");
    // nlohmann::json turns a braced list of pairs that begin with a string into an object, and
    // other lists into arrays, hence the depth of braces. The key of 101 bytes is one over the
    // limit. The entry for "keep" would change an existing value from 1 to 2, so the export would
    // reveal an update as well as an insert.
    const json file = {{"entries",
                        {{{"key", "a"}, {"type", "int"}, {"value", 1}},
                         {{"key", "keep"}, {"type", "int"}, {"value", 2}},
                         {{"key", std::string(101, 'k')}, {"type", "int"}, {"value", 3}}}}};
    writeFile(dir.path() / "in.json", file.dump());
    const RunResult r = persist({"import", "t", (dir.path() / "in.json").string()});
    // The code is 3, as for other refusals by the store, and not the 2 of malformed input: the
    // file itself is well formed.
    EXPECT_EQ(3, r.exitCode) << describe(r);
    EXPECT_EQ(
        0u, r.err.rfind("persist: " + (dir.path() / "in.json").string() + ": entry 2: key \"k", 0))
        << r.err;
    EXPECT_EQ(before, exportOf("t"));
}

#ifndef _WIN32
// Needs a pseudo terminal, which Windows does not have.
TEST_F(PersistTool, LongImportShowsProgressOnATerminalOnly) {
    json entries = json::array();
    for (int i = 0; i < 2500; ++i) entries.push_back({{"key", "k" + std::to_string(i)}, {"type", "int"}, {"value", i}});
    writeFile(dir.path() / "big.json", json({{"entries", entries}}).dump());

    // Standard error is a terminal in this run only. The text is searched for pieces rather than
    // compared whole, because a progress bar is drawn many times; "] 2500/2500" shows that it
    // reaches the end.
    const RunResult onTerminal =
        runner.runWithTerminalStderr({"--var-path", store.string(), "import", "big", (dir.path() / "big.json").string()});
    EXPECT_EQ(0, onTerminal.exitCode) << describe(onTerminal);
    EXPECT_NE(std::string::npos, onTerminal.err.find("importing [")) << onTerminal.err;
    EXPECT_NE(std::string::npos, onTerminal.err.find("] 2500/2500")) << onTerminal.err;

    // The same file goes into a second schema with standard error captured, where nothing may be
    // printed. Comparing the two exports then shows that the progress display has no effect on
    // what is stored.
    const RunResult toFile = persist({"import", "big2", (dir.path() / "big.json").string()});
    EXPECT_EQ(0, toFile.exitCode) << describe(toFile);
    EXPECT_EQ("", toFile.err);
    EXPECT_EQ(json::parse(exportOf("big")).at("entries"), json::parse(exportOf("big2")).at("entries"));
}
#endif

// -------------------------------------------------------------------- schemas

TEST_F(PersistTool, SchemasListsRegistrationsWithoutChangingTheFile) {
    ok({"set", "prefs", "k", "v"});
    ok({"--multi", "--domain", "work", "--app", "a", "--user", "u", "--scope-type", "3", "set", "tags", "k", "v"});
    // Taken after the last write, so that the comparison at the end covers the two schemas
    // commands alone. It compares the whole file byte for byte, not just the entries.
    const std::string fileBefore = readFile(store / "data.bin");

    const json schemas = okJson({"schemas", "--json"});
    // Must be an ASSERT, because the checks below index the first two elements.
    ASSERT_EQ(2u, schemas.size()) << schemas.dump();
    EXPECT_EQ("prefs", schemas[0].at("name"));
    EXPECT_EQ(4, schemas[0].at("scopeType"));  // only the local device id was given
    EXPECT_EQ(json({{"STORAGE_STRATEGY", "LOCAL"}}), schemas[0].at("properties"));
    EXPECT_EQ("tags", schemas[1].at("name"));
    EXPECT_EQ("work", schemas[1].at("domain"));
    EXPECT_EQ(3, schemas[1].at("scopeType"));
    EXPECT_EQ("YES", schemas[1].at("properties").at("MULTIVALUED"));

    const std::string plain = ok({"schemas"});
    EXPECT_NE(std::string::npos, plain.find("tags\tdomain=work\tscope-type=3\tMULTIVALUED=YES")) << plain;
    EXPECT_EQ(fileBefore, readFile(store / "data.bin"));
}

// The store folder is still empty. Opening a database in the usual way would create the file, so
// the command has to notice its absence first and then succeed with no output.
TEST_F(PersistTool, SchemasNeverCreatesADatabase) {
    const RunResult r = persist({"schemas"});
    EXPECT_EQ(0, r.exitCode) << describe(r);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(fs::exists(store / "data.bin"));
}

// -------------------------------------------------------------- damaged file

TEST_F(PersistTool, ReadCommandsReportADamagedFileAndLeaveItAsItIs) {
    // A working store is made first, so the schema did exist before its file is overwritten as a
    // whole.
    ok({"set", "app", "k", "v"});
    const std::string damaged(4096, 'x');  // not a database at all
    writeFile(store / "data.bin", damaged);
    const std::vector<std::vector<std::string>> commands = {
        {"get", "app", "k"}, {"list", "app"}, {"keys", "app"}, {"query", "app", "k"}, {"export", "app"}, {"schemas"}};
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front());
        const RunResult r = persist(command);
        EXPECT_EQ(5, r.exitCode) << describe(r);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(0u, r.err.rfind("persist: " + (store / "data.bin").string() + " is damaged (", 0)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("persist repair")) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
        EXPECT_TRUE(readFile(store / "data.bin") == damaged) << "a read-only command changed the file";
        // Counts the entries of the folder. Exactly one means that data.bin is alone: no journal,
        // temporary file or kept copy was left beside it.
        EXPECT_EQ(1, std::distance(fs::directory_iterator(store), fs::directory_iterator())) << "a file was added";
    }
}

TEST_F(PersistTool, WriteCommandsAndRepairKeepTheDamagedFileAsideAndSayWhere) {
    const std::string damaged(4096, 'x');
    const std::string path = (store / "data.bin").string();
    const std::string prefix = "persist: " + path + " was damaged; it was kept as " + path + ".damaged-";
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"set", "app", "k", "v"}, std::vector<std::string>{"repair"}}) {
        SCOPED_TRACE(command.front());
        // Each command starts from a new folder. Otherwise the second pass would find the copy set
        // aside in the first.
        fs::remove_all(store);
        fs::create_directories(store);
        writeFile(store / "data.bin", damaged);
        const RunResult r = persist(command);
        EXPECT_EQ(0, r.exitCode) << describe(r);
        ASSERT_EQ(0u, r.err.rfind(prefix, 0)) << r.err;
        // The 13 is the length of " was kept as ". The path is then read up to the next space, so
        // the path of the temporary directory must not contain one.
        const std::string keptAt = r.err.substr(r.err.find(" was kept as ") + 13);
        EXPECT_EQ(" and an empty store started\n", keptAt.substr(keptAt.find(' ')));
        EXPECT_TRUE(readFile(keptAt.substr(0, keptAt.find(' '))) == damaged) << "the kept file differs";
        // The new store holds just what the command itself wrote: the key k after set, nothing
        // after repair.
        EXPECT_EQ(command.front() == "set" ? "k\n" : "", ok({"keys", "app"}));
    }
    // The last pass was repair, so the store is whole now and a second repair leaves it alone.
    // Once the file is removed, repair must report that without making a new one.
    EXPECT_EQ(path + " is sound; nothing to repair\n", ok({"repair"}));
    fs::remove(store / "data.bin");
    EXPECT_EQ(path + " does not exist yet; nothing to repair\n", ok({"repair"}));
    EXPECT_FALSE(fs::exists(store / "data.bin"));
}

// One row whose type another program made into no whole number: read-only
// commands name the row and exit with the damaged-file code, leaving the file
// as it is; repair sees the damage too and keeps the file aside.
TEST_F(PersistTool, ADamagedRowIsNamedAndTreatedAsADamagedFile) {
    // The order of these two writes matters: k becomes the second row of its table, and the
    // expected message says "row 2".
    ok({"set", "app", "good", "v"});
    ok({"set", "app", "k", "v"});
    {
        sqlite3* raw = nullptr;
        // Opened for reading and writing but without the create flag, so a wrong path fails here
        // instead of making an empty database.
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2((store / "data.bin").string().c_str(), &raw, SQLITE_OPEN_READWRITE,
                                             nullptr));
        // Closes the connection at the end of this block, before the file is read as the snapshot
        // and before the tool opens it in another process.
        std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
        // SQLite does not hold a value to the column's declared type outside STRICT tables, so the
        // text 'x' is stored as it is. The file stays a valid database; only this row is wrong.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db.get(), "UPDATE dictionary_v2 SET type = 'x' WHERE key_col = 'k'",
                                          nullptr, nullptr, nullptr));
    }
    const std::string damaged = readFile(store / "data.bin");
    const std::string path = (store / "data.bin").string();
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"get", "app", "k"}, {"get", "app", "good"}, {"list", "app"}, {"export", "app"}, {"schemas"}}) {
        SCOPED_TRACE(command.front() + " " + command.back());
        const RunResult r = persist(command);
        // Even reading the intact key "good", or listing the schemas, reports the damaged row: one
        // bad row counts as damage to the whole file.
        EXPECT_EQ(5, r.exitCode) << describe(r);
        EXPECT_EQ(0u, r.err.rfind("persist: " + path +
                                      " is damaged (dictionary_v2 row 2 (schema 'app', key 'k'): the type 'x' is "
                                      "not a whole number); it was left as it is",
                                  0))
            << r.err;
        EXPECT_TRUE(readFile(store / "data.bin") == damaged) << "a read-only command changed the file";
    }
    const RunResult repaired = persist({"repair"});
    EXPECT_EQ(0, repaired.exitCode) << describe(repaired);
    EXPECT_EQ(0u, repaired.err.rfind("persist: " + path + " was damaged; it was kept as ", 0)) << repaired.err;
    // Repair sets the whole file aside, not the bad row, so the intact key "good" is gone from the
    // new store too.
    EXPECT_EQ("", ok({"keys", "app"}));
}

// ------------------------------------------------------ configuration, folder

TEST_F(PersistTool, WithoutConfigurationUsesTheUserDataFolder) {
    struct Case {
        const char* name;
        bool setXdg;
        fs::path expected;
    };
    const fs::path home = dir.path() / "home";
    const fs::path xdg = dir.path() / "xdg";
    const Case cases[] = {
        {"HOME only", false, home / ".local" / "share" / "persistence"},
        {"XDG_DATA_HOME", true, xdg / "persistence"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runner for each case keeps XDG_DATA_HOME from reaching another case. No --var-path
        // is given, so the tool has to choose the folder itself.
        ToolRunner r(dir.path());
        if (c.setXdg) r.setEnv("XDG_DATA_HOME", xdg.string());
        const RunResult set = r.run({"set", "s", "k", "v"});
        EXPECT_EQ(0, set.exitCode) << describe(set);
        EXPECT_EQ("persist: no configuration; made database folder " + c.expected.string() + "\n", set.err);
        EXPECT_TRUE(fs::exists(c.expected / "data.bin"));
        const RunResult get = r.run({"get", "s", "k"});
        EXPECT_EQ("v\n", get.out);
        EXPECT_EQ("", get.err) << "the folder is named only when it is made";
    }
}

// Calls the runner directly, because persist() would add --var-path and so override the folder
// that the configuration names.
TEST_F(PersistTool, ConfigurationFileNamesTheFolder) {
    const fs::path folder = dir.path() / "configured";
    fs::create_directories(folder);
    writeFile(dir.path() / "app.ini", "[Directories]\nVarPath = " + folder.string() + "\n");

    const RunResult set = runner.run({"--config", (dir.path() / "app.ini").string(), "set", "s", "k", "v"});
    EXPECT_EQ(0, set.exitCode) << describe(set);
    EXPECT_EQ("", set.err);
    EXPECT_TRUE(fs::exists(folder / "data.bin"));

    // The same through the library's own variable.
    ToolRunner viaEnv(dir.path());
    viaEnv.setEnv("PERSISTENCE_CONFIG", (dir.path() / "app.ini").string());
    // The value was written through --config, so finding it here shows that both ways lead to the
    // same folder.
    const RunResult get = viaEnv.run({"get", "s", "k"});
    EXPECT_EQ(0, get.exitCode) << describe(get);
    EXPECT_EQ("v\n", get.out);
    EXPECT_EQ("", get.err);

    const RunResult missing = runner.run({"--config", (dir.path() / "none.ini").string(), "list", "s"});
    // An unreadable configuration gives 3, whereas an unusable database folder gives 4.
    EXPECT_EQ(3, missing.exitCode);
    EXPECT_EQ("persist: cannot read configuration file " + (dir.path() / "none.ini").string() + "\n", missing.err);
}

TEST_F(PersistTool, FolderErrorsNameTheFolderAndSayWhy) {
    const fs::path missing = dir.path() / "missing";
    const fs::path file = dir.path() / "plain-file";
    writeFile(file, "x");
    const fs::path nested = dir.path() / "nested";
    fs::create_directories(nested / "data.bin");  // a folder where the file should be
    struct Case {
        fs::path folder;
        std::string message;
    };
    const Case cases[] = {
        {missing, "persist: database folder '" + missing.string() + "' does not exist (create it first, e.g. mkdir " +
                      missing.string() + ")\n"},
        {file, "persist: database folder '" + file.string() + "' is not a folder: a file is in its place\n"},
        {nested, "persist: cannot use database folder '" + nested.string() +
                     "': data.bin in it is a folder, not a file\n"},
    };
    for (const Case& c : cases) {
        for (const char* command : {"set", "get", "schemas"}) {
            SCOPED_TRACE(c.folder.string() + " " + command);
            // The arguments grow with the command: schemas takes none, get takes "s k" and set
            // takes "s k v". Each is complete, so the refusal can only come from the folder and
            // not from the usage check.
            std::vector<std::string> args = {"--var-path", c.folder.string(), command};
            if (std::string(command) != "schemas") args.insert(args.end(), {"s", "k"});
            if (std::string(command) == "set") args.push_back("v");
            const RunResult r = runner.run(args);
            EXPECT_EQ(4, r.exitCode) << describe(r);
            EXPECT_EQ(c.message, r.err);
        }
    }
    // Neither set nor a reading command may create a folder that was named explicitly; only the
    // default folder is made on demand.
    EXPECT_FALSE(fs::exists(missing));
}

#ifndef _WIN32
// POSIX permission bits; Wine, which runs the Windows build, checks no DACL.
TEST_F(PersistTool, AFolderWithoutWritePermissionIsNamedWithTheSystemsReason) {
    // Permission bits do not hold root back, so the write would succeed and the checks below would
    // fail.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write in any folder";
    const fs::path locked = dir.path() / "locked";
    fs::create_directories(locked);
    // Reading and entering stay allowed and only creating files is not, so the tool gets as far as
    // the write before it fails.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const RunResult r = runner.run({"--var-path", locked.string(), "set", "s", "k", "v"});
    // Restored straight after the run and before the checks, so the temporary directory can be
    // removed whatever they find. The database file below is treated the same way.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(4, r.exitCode) << describe(r);
    EXPECT_EQ("persist: cannot write in database folder '" + locked.string() + "': Permission denied\n", r.err);

    ok({"set", "s", "k", "v"});
    fs::permissions(store / "data.bin", fs::perms::none);
    const RunResult locked_file = persist({"get", "s", "k"});
    fs::permissions(store / "data.bin", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(4, locked_file.exitCode) << describe(locked_file);
    EXPECT_EQ("persist: cannot open database file '" + (store / "data.bin").string() + "': Permission denied\n",
              locked_file.err);
}
#endif

#ifdef __linux__
// A small file system of its own, filled up after the store is made; needs
// the right to mount one (root, as in CI), else it skips.
TEST_F(PersistTool, AFullDiskIsNamed) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const fs::path small = dir.path() / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // The destructor unmounts on every way out of the test, including the return of a failed
    // ASSERT. As a local it runs before the fixture removes its directory, which must no longer
    // have a file system mounted in it. MNT_DETACH takes the mount away even while something still
    // uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{small.string()};

    // Hides the fixture's member of the same name. persist() and ok() would still use the member,
    // so this test passes its folder to the runner itself.
    const fs::path store = small / "store";
    fs::create_directories(store);
    const RunResult made = runner.run({"--var-path", store.string(), "set", "s", "k", "v"});
    ASSERT_EQ(0, made.exitCode) << describe(made);
    {
        std::ofstream filler(small / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // Each block is flushed at once, so a full disk is noticed at the block that no longer
        // fits; the loop ends when a write or a flush fails. The filler lies beside the store
        // folder, not in it.
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    // 60000 bytes cannot fit into space the database file already has, so the store must ask the
    // full file system for more.
    const RunResult full = runner.run({"--var-path", store.string(), "set", "s", "other", std::string(60000, 'v')});
    EXPECT_EQ(4, full.exitCode) << describe(full);
    EXPECT_EQ("persist: no space left on the disk of database folder '" + store.string() + "'\n", full.err);
    // The value stored before the disk filled up can still be read, so the failed write did not
    // harm the database.
    EXPECT_EQ("v\n", runner.run({"--var-path", store.string(), "get", "s", "k"}).out);
}
#endif

// An empty folder or file name names none: refused, the default folder never
// made in its place.
TEST_F(PersistTool, AnEmptyFolderOrConfigurationNameIsAUsageError) {
    const fs::path defaultFolder = dir.path() / "home" / ".local" / "share" / "persistence";
    struct Case {
        const char* option;
        const char* message;
    };
    const Case cases[] = {
        {"--var-path", "persist: --var-path needs a folder: an empty text names none\n"},
        {"--config", "persist: --config needs a file: an empty text names none\n"},
    };
    for (const Case& c : cases)
        for (const char* command : {"set", "keys"}) {
            SCOPED_TRACE(std::string(c.option) + " " + command);
            std::vector<std::string> args = {c.option, "", command, "s"};
            if (std::string(command) == "set") args.insert(args.end(), {"k", "v"});
            // An empty text must not be treated as an option left out: that would lead to the
            // default folder, which the last check in the loop shows was not made.
            const RunResult r = runner.run(args);
            EXPECT_EQ(2, r.exitCode) << describe(r);
            EXPECT_EQ(c.message, r.err);
            EXPECT_FALSE(fs::exists(defaultFolder));
        }
}

// --var-path replaces the folder alone: the store keeps the journal mode that
// the configuration asks for (a WAL file has 2 in bytes 18 and 19 of its
// header, a rollback-journal file 1).
TEST_F(PersistTool, AFolderGivenOnTheCommandLineKeepsTheConfigurationsStoreSettings) {
    const fs::path config = dir.path() / "wal.ini";
    writeFile(config, "[Directories]\nVarPath = " + (dir.path() / "elsewhere").string() +
                          "\n[Database]\nJournalMode = WAL\n");
    // persist() adds --var-path, so this run has both options, and the configuration names a
    // different folder. The journal mode must come from the file and the folder from the command
    // line; "elsewhere" must not appear.
    const RunResult r = persist({"--config", config.string(), "set", "s", "k", "v"});
    ASSERT_EQ(0, r.exitCode) << describe(r);
    const std::string header = readFile(store / "data.bin");
    // Guards the two reads below, which need at least 20 bytes.
    ASSERT_GE(header.size(), 20u);
    EXPECT_EQ(2, header[18]) << "the store left WAL mode";
    EXPECT_EQ(2, header[19]);
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

// A key the store cannot take is named with its length before anything is
// written, instead of the store's general change-set error.
TEST_F(PersistTool, AKeyLongerThanTheStoreTakesIsNamedAndNothingIsWritten) {
    ok({"set", "s", "kept", "v"});
    const std::string longKey(101, 'k');
    // The message shows the first 40 bytes of the key and then "...", but gives the full length,
    // 101.
    const std::string said = "key \"" + std::string(40, 'k') +
                             "...\" is 101 bytes long; the store takes keys of 1 to 100 bytes\n";
    const fs::path file = dir.path() / "long.json";
    writeFile(file, R"({"entries": [{"key": "a", "value": "1"}, {"key": ")" + longKey +
                        R"(", "value": "2"}]})");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Writing, removing and importing give the same sentence; import puts the file and the entry
    // number before it. Entries count from 0, so the second one is "entry 1". The empty key fails
    // at the lower end of the range of 1 to 100.
    const Case cases[] = {
        {{"set", "s", longKey, "v"}, "persist: " + said},
        {{"rm", "s", longKey}, "persist: " + said},
        {{"set", "s", "", "v"},
         "persist: key \"\" is 0 bytes long; the store takes keys of 1 to 100 bytes\n"},
        {{"import", "s", file.string()}, "persist: " + file.string() + ": entry 1: " + said},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = persist(c.args);
        EXPECT_EQ(3, r.exitCode) << describe(r);
        EXPECT_EQ(c.message, r.err);
    }
    // The import's first entry, "a", is valid and would be listed here had it been written before
    // the long key was found.
    EXPECT_EQ("kept\n", ok({"keys", "s"}));
}

#ifndef _WIN32
// A FIFO in place of data.bin (no such thing on Windows) would block every
// command that opens it until some writer came.
TEST_F(PersistTool, AFifoInPlaceOfTheDatabaseIsNamedAndNeverOpened) {
    ASSERT_EQ(0, ::mkfifo((store / "data.bin").c_str(), 0600));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "s", "k"}, std::vector<std::string>{"set", "s", "k", "v"},
          std::vector<std::string>{"schemas"}, std::vector<std::string>{"repair"}}) {
        SCOPED_TRACE(command.front());
        const RunResult r = persist(command);
        EXPECT_EQ(4, r.exitCode) << describe(r);
        EXPECT_EQ("persist: cannot use database folder '" + store.string() +
                      "': data.bin in it is a FIFO, not a file\n",
                  r.err);
        // Checked by type instead of content, since reading the FIFO would block the test itself.
        // It also shows that set and repair did not replace it with a regular file.
        EXPECT_EQ(fs::file_type::fifo, fs::symlink_status(store / "data.bin").type());
    }
}
#endif

#ifdef __linux__
// A folder of the system's own (no blocks, no free space) is no full disk.
TEST_F(PersistTool, AFolderOfAFileSystemWithoutBlocksIsNotCalledAFullDisk) {
    const RunResult r = runner.run({"--var-path", "/proc/self", "set", "s", "k", "v"});
    EXPECT_EQ(4, r.exitCode) << describe(r);
    // Only the beginning is compared, because the reason after the colon comes from the system and
    // may vary.
    EXPECT_EQ(0u, r.err.rfind("persist: cannot write in database folder '/proc/self': ", 0))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("space")) << r.err;
}
#endif

// ---------------------------------------------------------------- usage, help

TEST_F(PersistTool, UsageErrorsExitWithTwo) {
    // These run without --var-path, so a command that went past the usage check would work on the
    // default folder. The check after the loop shows that none did.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"get", "s"},
        {"set", "s", "k", "v", "--type", "float"},
        {"--scope-type", "8", "list", "s"},
        {"query", "s", "x", "--sort", "sideways"},
        {"query", "s", "x", "--starts-with", "--ends-with"},
        {"query", "s", "x", "--limit", "-1"},
        {"list", "s", "--no-such-option"},
    };
    for (const auto& args : cases) {
        std::string name;
        for (const std::string& a : args) name += a + " ";
        SCOPED_TRACE(name);
        const RunResult r = runner.run(args);
        EXPECT_EQ(2, r.exitCode) << describe(r);
        // One line in the tool's voice.
        EXPECT_EQ(0u, r.err.rfind("persist", 0)) << r.err;
        EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "home" / ".local")) << "a usage error touched the store";
}

TEST_F(PersistTool, UnknownOrMissingCommandNamesTheCommands) {
    // Compared literally and in this order, so a command that is added, renamed or moved in the
    // tool needs the same change here.
    const std::string commands =
        "; the commands are: set, get, list, keys, rm, clear, query, import, export, schemas, repair, watch, seal, keygen "
        "(persist --help tells more)\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Options before the command must not confuse the search for it: in "--app mail" the word mail
    // is a value, while "--domain=d" takes no further word and "--" is only a separator. With
    // "--app mail" alone, no command is left.
    const Case cases[] = {
        {{"frobnicate"}, "persist: unknown command 'frobnicate'" + commands},
        {{"--app", "mail", "--json", "frobnicate", "s"}, "persist: unknown command 'frobnicate'" + commands},
        {{"--domain=d", "--", "frobnicate"}, "persist: unknown command 'frobnicate'" + commands},
        {{}, "persist: no command given" + commands},
        {{"--app", "mail"}, "persist: no command given" + commands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult r = runner.run(c.args);
        EXPECT_EQ(2, r.exitCode) << describe(r);
        EXPECT_EQ(c.message, r.err);
        EXPECT_EQ("", r.out);
    }
}

TEST_F(PersistTool, HelpOnEveryLevel) {
    const std::vector<std::string> commands = {"set",    "get",    "list",    "keys", "rm",   "clear", "query",
                                               "import", "export", "schemas", "repair", "seal", "keygen"};
    const RunResult top = runner.run({"--help"});
    EXPECT_EQ(0, top.exitCode);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The two spaces before and the one after match an entry of the command list, not the same
        // word within a sentence.
        EXPECT_NE(std::string::npos, top.out.find("  " + command + " ")) << top.out;
        const RunResult r = runner.run({command, "--help"});
        EXPECT_EQ(0, r.exitCode) << describe(r);
        EXPECT_NE(std::string::npos, r.out.find("Usage: persist " + command)) << r.out;
    }
}

// ------------------------------------------------------------ remote backend

TEST_F(PersistTool, RemoteSchemaWithTheDefaultBackend) {
    // No --backend-dsn is given, so a remote schema works here through whatever backend the tool
    // uses by default.
    ok({"--remote", "set", "r", "k", "5", "--type", "int"});
    EXPECT_EQ("5\n", ok({"--remote", "get", "r", "k"}));
    const RunResult import = persist({"--remote", "import", "r", (dir.path() / "any.json").string()});
    // The file any.json does not exist, yet the code is 2 and not the 4 of an unreadable file:
    // import with --remote is refused before the file is looked for.
    EXPECT_EQ(2, import.exitCode) << describe(import);
}

#ifdef PERSIST_HAS_POSTGRES
TEST_F(PersistTool, BackendConnectionStringIsNeverShown) {
    const std::string secret = "tool-secret-pw-7731";
    // libpq takes a host that begins with a slash as a folder of Unix sockets. This one does not
    // exist, so the connection fails at once and without any network.
    const std::string dsn = "host=" + (dir.path() / "no-server").string() + " port=1 password=" + secret;
    const RunResult r = persist({"--remote", "--backend-dsn", dsn, "set", "r", "k", "v"});
    EXPECT_EQ(3, r.exitCode) << describe(r);
    // Comparing the complete text rules out the password on standard error; the two searches below
    // cover standard output and the library's log.
    EXPECT_EQ("persist: KeyValueSchema initRemoteSchema() error due to: Unable to connect to backend in order to "
              "init Schema\n",
              r.err);
    EXPECT_EQ(std::string::npos, r.out.find(secret));
    EXPECT_EQ(std::string::npos, readFile(dir.path() / "library.log").find(secret));
}

TEST_F(PersistTool, RemoteValuesReachAnotherDeviceThroughThePostgresBackend) {
    const char* dsn = std::getenv("PERSISTENCE_PG_TEST_DSN");
    if (dsn == nullptr || *dsn == '\0') GTEST_SKIP() << "PERSISTENCE_PG_TEST_DSN is not set";
    // Process id and time make the domain differ from run to run, so values that earlier or
    // parallel runs left on a shared server are not found.
    const std::string domain =
        "persist-tool-" + std::to_string(::getpid()) + "-" + std::to_string(std::time(nullptr));
    const fs::path deviceA = dir.path() / "device-a";
    const fs::path deviceB = dir.path() / "device-b";
    fs::create_directories(deviceA);
    fs::create_directories(deviceB);

    const RunResult set = runner.run({"--var-path", deviceA.string(), "--remote", "--domain", domain,
                                      "--backend-dsn", dsn, "set", "shared", "k", "from device A"});
    EXPECT_EQ(0, set.exitCode) << describe(set);

    // Another process, on device B, names the backend through the
    // environment, reads the value from the server and registers the schema
    // in its own file.
    ToolRunner other(dir.path());
    // A runner of its own, so the variable does not reach the fixture's runner. The folder of
    // device B starts empty, so the value can only have come from the server.
    other.setEnv("PERSISTENCE_PG_DSN", dsn);
    const RunResult get =
        other.run({"--var-path", deviceB.string(), "--remote", "--domain", domain, "get", "shared", "k", "--json"});
    EXPECT_EQ(0, get.exitCode) << describe(get);
    EXPECT_EQ(json({{"key", "k"}, {"type", "string"}, {"value", "from device A"}}), json::parse(get.out));

    const RunResult schemas = other.run({"--var-path", deviceB.string(), "schemas", "--json"});
    ASSERT_EQ(0, schemas.exitCode) << describe(schemas);
    const json registered = json::parse(schemas.out);
    // Device B only read the value, yet its file must now hold one registration; the checks below
    // index it.
    ASSERT_EQ(1u, registered.size()) << registered.dump();
    EXPECT_EQ("shared", registered[0].at("name"));
    EXPECT_EQ(domain, registered[0].at("domain"));
    EXPECT_EQ("LOCAL_REMOTE", registered[0].at("properties").at("STORAGE_STRATEGY"));
}
#endif

// ---------------------------------------------------------------- seal, keygen

TEST_F(PersistTool, KeygenWritesAnOwnerOnlyKeyAndSealUsesIt) {
    const fs::path key = dir.path() / "seal.key";
    const RunResult gen = runner.run({"keygen", key.string()});
    EXPECT_EQ(0, gen.exitCode) << describe(gen);
    // The helper returns a description of what is wrong with the file's access rights, so an empty
    // text means that it found nothing.
    EXPECT_EQ("", testsupport::privateFileProblem(key));
    const std::string keyText = readFile(key);

    const RunResult again = runner.run({"keygen", key.string()});
    // A second keygen on the same path has to fail and leave the file alone: a new key would make
    // everything sealed with the old one unreadable.
    EXPECT_EQ(3, again.exitCode);
    EXPECT_EQ(keyText, readFile(key)) << "an existing key file was overwritten";

    const RunResult sealed = runner.run({"seal", "--key-file", key.string()}, "device-1234\n");
    ASSERT_EQ(0, sealed.exitCode) << describe(sealed);
    // Must come before the next line, where size() - 1 on an empty string would wrap round. The
    // character cut off there is the line end that the tool prints after the sealed text.
    ASSERT_FALSE(sealed.out.empty());
    const std::string sealedText = sealed.out.substr(0, sealed.out.size() - 1);
    EXPECT_EQ(std::string::npos, sealedText.find("device-1234"));

    // The library unseals it with the same key, without the line end.
    std::string plain;
    {
        // Decryption runs in this process, not in a child, so the variable has to be set here. The
        // block limits it to this one call.
        ScopedEnv keyFile("PERSISTENCE_SEAL_KEY_FILE", key.u8string().c_str());
        SealService::decrypt(sealedText, plain);
    }
    EXPECT_EQ("device-1234", plain);

    // The key file can come from the environment as well.
    ToolRunner viaEnv(dir.path());
    viaEnv.setEnv("PERSISTENCE_SEAL_KEY_FILE", key.string());
    EXPECT_EQ(0, viaEnv.run({"seal"}, "x").exitCode);
}

// Neither --key-file nor the variable is given. The tool has to fail with no output at all rather
// than pass the text through unsealed.
TEST_F(PersistTool, SealWithoutKeyFails) {
    const RunResult r = runner.run({"seal"}, "secret");
    EXPECT_EQ(3, r.exitCode);
    EXPECT_EQ("persist: no seal key file: PERSISTENCE_SEAL_KEY_FILE is not set\n", r.err);
    EXPECT_EQ("", r.out);
}

// ---------------------------------------------------------------- watch

// A watch in one process, writes by other processes. The watch may begin
// after some of the writes, and commits close together come as one notice
// (its keys in key order), so its lines must be a run of consecutive writes.
class PersistWatch : public PersistTool {
protected:
    // Runs "watch watched --count lines" while write(i) is called for
    // i = 0, 1, ... until the watch has ended; returns its lines.
    std::vector<std::string> watchWhile(bool jsonOutput, int lines, const std::function<void(int)>& write) {
        std::vector<std::string> args = {"--var-path", store.string(), "watch", "watched", "--count",
                                         std::to_string(lines)};
        // Put at the very front as a global option, before --var-path and the command.
        if (jsonOutput) args.insert(args.begin(), "--json");
        // A runner of its own: each runner captures output in files of its folder.
        const fs::path watchFolder = dir.path() / "watch";
        fs::create_directories(watchFolder);
        const ToolRunner watchRunner(watchFolder);
        // Written by the watcher thread and read by the loop below, so it must be atomic. The
        // result itself need not be: it is read only after join().
        std::atomic<bool> finished{false};
        RunResult watched;
        std::thread watcher([&] {
            watched = watchRunner.run(args);
            finished = true;
        });
        // The writes go on because it is unknown when the watch becomes ready; one made too early
        // is simply not reported. The loop ends once the watch has printed its lines, or after 300
        // writes, the range that the callers search.
        for (int i = 0; i < 300 && !finished; ++i) write(i);
        watcher.join();
        EXPECT_EQ(0, watched.exitCode) << describe(watched);
        std::vector<std::string> out;
        std::string::size_type start = 0, end;
        // Only text that ends in a line end counts as a line, so an unfinished remainder would be
        // dropped.
        while ((end = watched.out.find('\n', start)) != std::string::npos) {
            out.push_back(watched.out.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    static std::string key(int i) {
        char text[16];
        // Three digits keep key order equal to number order, k002 before k010, for the 300 writes.
        // Without the padding "k10" would sort before "k2", and keys reported together would not
        // appear in the order they were written.
        std::snprintf(text, sizeof text, "k%03d", i);
        return text;
    }
};

TEST_F(PersistWatch, PrintsOneLinePerChangedKeyOfOtherProcesses) {
    struct Format {
        bool json;
        std::string set, removed;  // the line of key k001, set and removed
    };
    const std::vector<Format> formats = {
        {false, "set\tk001", "removed\tk001"},
        {true, R"({"change":"set","key":"k001","schema":"watched"})",
         R"({"change":"removed","key":"k001","schema":"watched"})"},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.json ? "--json" : "text");
        // The second format starts with the keys of the first one gone, so its sets store new keys
        // again.
        ok({"clear", "watched"});
        const auto lineOf = [&](const std::string& pattern, int i) {
            std::string line = pattern;
            return line.replace(line.find("k001"), 4, key(i));
        };
        constexpr int kLines = 4;
        int stored = 0;
        const std::vector<std::string> sets = watchWhile(format.json, kLines, [&](int i) {
            ok({"set", "watched", key(i), "v"});
            // Counts the keys written so far; the removal step below needs to know which ones
            // exist.
            stored = i + 1;
        });
        ASSERT_EQ(static_cast<std::size_t>(kLines), sets.size());
        int first = -1;
        // Finds out which write the watch saw first. If its first line names k005, the other three
        // must name k006, k007 and k008; a lost, doubled or reordered line breaks the run.
        for (int i = 0; i < 300 && first < 0; ++i)
            if (sets.front() == lineOf(format.set, i)) first = i;
        ASSERT_GE(first, 0) << sets.front();
        for (int n = 0; n < kLines; ++n) EXPECT_EQ(lineOf(format.set, first + n), sets[n]);

        // Keys beyond those stored are stored and removed in turn.
        const std::vector<std::string> removed = watchWhile(format.json, 1, [&](int i) {
            // rm exits with 1 for an absent key, which ok() would report as a failure. If seven
            // keys were stored, k000 to k006 are just removed, and from k007 on each is stored
            // first.
            if (i >= stored) ok({"set", "watched", key(i), "v"});
            ok({"rm", "watched", key(i)});
        });
        ASSERT_EQ(1u, removed.size());
        bool known = false;
        // Any key in the range will do, since the number of removals made before the watch began
        // is not known.
        for (int i = 0; i < 300 && !known; ++i) known = removed.front() == lineOf(format.removed, i);
        EXPECT_TRUE(known) << removed.front();
    }
}

}  // namespace
