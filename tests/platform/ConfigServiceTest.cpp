/*
 * Checks that a configuration object per scope reads section/name keys from an ini file, from a
 * file chosen by an environment variable or a hook, or from values in memory. The fixture gives
 * each test an empty working folder, so a test writes the files it needs and then asks through
 * valueOf(), which fetches the instance anew each time. That fetch matters: the tests expect it to
 * notice a changed, replaced or removed file, while the object's address stays the same per scope.
 * Sources are process-wide state, so they are reset before and after each test.
 */
#include "persistence/platform/ConfigService.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Truncating rewrites the same file in place instead of making a new one, which the
// change-detection test relies on. Binary mode keeps "\r\n" and "\n" as given on every system. The
// stream closes on return, so the text is on disk before the next read.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test starts from the default sources with both variables unset, in a
// fresh working folder, and leaves the process as it found it.
class ConfigServiceTest : public ::testing::Test {
protected:
    // The members are built before this runs, so the folder exists and both variables are already
    // unset when the default sources are chosen.
    void SetUp() override {
        oldCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        ConfigService::useDefaultSource(ConfigService::SYSTEM);
        ConfigService::useDefaultSource(ConfigService::IDENTITY);
    }
    // Runs before the members are destroyed, so the process has left the test's folder by the time
    // dir goes away; Windows refuses to remove a folder that is some process's current one.
    void TearDown() override {
        ConfigService::useDefaultSource(ConfigService::SYSTEM);
        ConfigService::useDefaultSource(ConfigService::IDENTITY);
        std::filesystem::current_path(oldCwd_);
    }

    static ConfigService* instance(ConfigService::Scope scope) {
        return ConfigService::getDefaultInstance(scope);
    }

    // Turns each outcome into a text of its own, so one comparison tells a missing source from a
    // missing key. "<untouched>" would come out if getValue() reported success without writing the
    // value.
    static std::string valueOf(ConfigService::Scope scope, const std::string& key) {
        ConfigService* config = instance(scope);
        if (config == nullptr) return "<null instance>";
        std::string value = "<untouched>";
        if (config->getValue(key, value) != 0) return "<not found>";
        return value;
    }

    TempDir dir;
    ScopedEnv systemEnv{"PERSISTENCE_CONFIG", nullptr};
    ScopedEnv identityEnv{"PERSISTENCE_IDENTITY", nullptr};

private:
    std::filesystem::path oldCwd_;
};

TEST_F(ConfigServiceTest, ParsesEntriesAsWritten) {
    // The text opens with a UTF-8 byte order mark, which must not become part of the first key,
    // and ends without a line end, which must not cost the last entry. Only the VarPath line ends
    // in "\r\n"; its value must keep the final backslash and lose the "\r".
    writeFile(dir.file("config.ini"),
              "\xEF\xBB\xBF"
              "top = level\n"
              "; comment = no\n"
              "# also = no\n"
              "   ; indented comment = no\n"
              "\n"
              "[Directories]\n"
              "VarPath=C:\\data\\store\\\r\n"
              "Spaced   =   inner  blanks kept \t\n"
              "Equals = a=b=c\n"
              "Semicolon = x ; y\n"
              "Quoted = \"q\"\n"
              "Empty =\n"
              "not an entry\n"
              "= no name\n"
              "Dup = first\n"
              "Dup = second\n"
              "  [ Identities ]  \n"
              "DomainID = 42\n"
              "case = lower\n"
              "Case = upper\n"
              "[Directories]\n"
              "Reopened = yes");

    struct Case {
        const char* key;
        const char* expected;
    };
    // A key is the section and the name joined by a slash, or the bare name for an entry before
    // the first section. Blanks around section, name and value go, inner ones stay. The first '='
    // splits, so "Equals = a=b=c" yields "a=b=c". A repeated name takes the last value, a reopened
    // section adds to the earlier one, and names differ by case. Quotes and a ';' inside a value
    // are ordinary characters.
    const Case cases[] = {
        {"top", "level"},
        {"Directories/VarPath", "C:\\data\\store\\"},
        {"Directories/Spaced", "inner  blanks kept"},
        {"Directories/Equals", "a=b=c"},
        {"Directories/Semicolon", "x ; y"},
        {"Directories/Quoted", "\"q\""},
        {"Directories/Empty", ""},
        {"Directories/Dup", "second"},
        {"Identities/DomainID", "42"},
        {"Identities/case", "lower"},
        {"Identities/Case", "upper"},
        {"Directories/Reopened", "yes"},
        {"; comment", "<not found>"},
        {"comment", "<not found>"},
        {"also", "<not found>"},
        {"# also", "<not found>"},
        {"Directories/not an entry", "<not found>"},
        {"Directories/", "<not found>"},
        {"DomainID", "<not found>"},
        {"Directories/DomainID", "<not found>"},
        {"identities/DomainID", "<not found>"},
        {"Identities/ DomainID", "<not found>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, valueOf(ConfigService::SYSTEM, c.key)) << c.key;
}

// Both readers follow one contract: zero and the value on a hit, non-zero and an untouched
// argument on a miss. Callers can therefore put a default in the variable and ignore the result.
TEST_F(ConfigServiceTest, MissingKeyLeavesValueAndReturnsNonZero) {
    writeFile(dir.file("config.ini"), "[A]\nb = c\n");
    ConfigService* config = instance(ConfigService::SYSTEM);
    ASSERT_NE(nullptr, config);
    std::string value = "caller's";
    EXPECT_NE(0, config->getValue("A/missing", value));
    EXPECT_EQ("caller's", value);
    EXPECT_NE(0, config->readValue("A/missing", value));
    EXPECT_EQ("caller's", value);
    EXPECT_EQ(0, config->readValue("A/b", value));
    EXPECT_EQ("c", value);
}

TEST_F(ConfigServiceTest, UnavailableSourceGivesNullInstance) {
    // No config.ini in the working folder.
    EXPECT_EQ(nullptr, instance(ConfigService::SYSTEM));
    EXPECT_EQ(nullptr, instance(ConfigService::IDENTITY));

    // A folder is no readable file.
    std::filesystem::create_directory(dir.file("folder.ini"));
    ConfigService::useFile(ConfigService::SYSTEM, dir.file("folder.ini"));
    EXPECT_EQ(nullptr, instance(ConfigService::SYSTEM));

    ConfigService::Scope unknown = static_cast<ConfigService::Scope>(2);
    EXPECT_EQ(nullptr, ConfigService::getDefaultInstance(unknown));
}

// A scope named by its constant reaches the same object as one in a variable.
TEST_F(ConfigServiceTest, ScopeConstantsAndVariablesReachTheSameObject) {
    // Different values under the same key let the last check prove that the IDENTITY object holds
    // its own values, not those of SYSTEM.
    ConfigService::useValues(ConfigService::SYSTEM, {{"S/k", "v"}});
    ConfigService::useValues(ConfigService::IDENTITY, {{"S/k", "w"}});
    for (ConfigService::Scope scope : {ConfigService::SYSTEM, ConfigService::IDENTITY}) {
        ConfigService* const viaVariable = ConfigService::getDefaultInstance(scope);
        ASSERT_NE(nullptr, viaVariable);
        const ConfigService::Scope constant = scope;
        EXPECT_EQ(viaVariable, ConfigService::getDefaultInstance(constant));
    }
    EXPECT_NE(ConfigService::getDefaultInstance(ConfigService::SYSTEM),
              ConfigService::getDefaultInstance(ConfigService::IDENTITY));
    std::string value;
    EXPECT_EQ(0, ConfigService::getDefaultInstance(ConfigService::IDENTITY)->getValue("S/k", value));
    EXPECT_EQ("w", value);
}

TEST_F(ConfigServiceTest, SameObjectFollowsChangesOfTheFile) {
    const std::string path = dir.file("config.ini");
    writeFile(path, "[S]\nk = one\n");
    ConfigService* first = instance(ConfigService::SYSTEM);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ("one", valueOf(ConfigService::SYSTEM, "S/k"));

    // Rewritten at once with the same size, within one tick of the file
    // clock: the stamp is the same, and only the file's recent time tells.
    const auto justNow = std::filesystem::last_write_time(path);
    // "one" and "two" have the same length and the file is rewritten in place, so once the time is
    // put back, neither size, time nor file identity differs.
    writeFile(path, "[S]\nk = two\n");
    std::filesystem::last_write_time(path, justNow);
    EXPECT_EQ("two", valueOf(ConfigService::SYSTEM, "S/k"));
    EXPECT_EQ(first, instance(ConfigService::SYSTEM));

    // Files last written long ago: only the stamp can tell a change.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    writeFile(path, "[S]\nk = old\n");
    // The time is set after the writing, because writing moves it to now. An hour back, the file
    // no longer counts as recent, so the steps below test one part of the stamp each.
    std::filesystem::last_write_time(path, longAgo);
    EXPECT_EQ("old", valueOf(ConfigService::SYSTEM, "S/k"));
    // Same size and time, but another file (renamed over it).
    writeFile(dir.file("next.ini"), "[S]\nk = new\n");
    std::filesystem::last_write_time(dir.file("next.ini"), longAgo);
    std::filesystem::rename(dir.file("next.ini"), path);
    EXPECT_EQ("new", valueOf(ConfigService::SYSTEM, "S/k"));
    // Same file and time, other size.
    writeFile(path, "[S]\nk = longer\n");
    std::filesystem::last_write_time(path, longAgo);
    EXPECT_EQ("longer", valueOf(ConfigService::SYSTEM, "S/k"));
    // Same file and size, other time.
    writeFile(path, "[S]\nk = second\n");
    // "longer" and "second" both have six letters, so the one second added here is the only
    // difference.
    std::filesystem::last_write_time(path, longAgo + std::chrono::seconds(1));
    EXPECT_EQ("second", valueOf(ConfigService::SYSTEM, "S/k"));

    // Removed: null, and the object forgets the values; back again: same object.
    std::filesystem::remove(path);
    EXPECT_EQ(nullptr, instance(ConfigService::SYSTEM));
    std::string value = "kept";
    // The pointer fetched at the start is still used after the instance came back null: the object
    // outlives its source and merely finds nothing.
    EXPECT_NE(0, first->getValue("S/k", value));
    EXPECT_EQ("kept", value);
    writeFile(path, "[S]\nk = back again\n");
    EXPECT_EQ(first, instance(ConfigService::SYSTEM));
    EXPECT_EQ("back again", valueOf(ConfigService::SYSTEM, "S/k"));
}

TEST_F(ConfigServiceTest, EnvironmentVariablesChooseTheFilePerScope) {
    writeFile(dir.file("config.ini"), "[S]\nk = default system\n");
    writeFile(dir.file("identity.ini"), "[Identities]\nAgentID = default identity\n");
    writeFile(dir.file("a.ini"), "[S]\nk = from a\n");
    writeFile(dir.file("b.ini"), "[S]\nk = from b\n");

    EXPECT_EQ("default system", valueOf(ConfigService::SYSTEM, "S/k"));
    EXPECT_EQ("default identity", valueOf(ConfigService::IDENTITY, "Identities/AgentID"));
    // The scopes do not fall back on each other: S/k is in config.ini, but IDENTITY reads
    // identity.ini.
    EXPECT_EQ("<not found>", valueOf(ConfigService::IDENTITY, "S/k"));

    systemEnv.set(dir.file("a.ini"));
    EXPECT_EQ("from a", valueOf(ConfigService::SYSTEM, "S/k"));
    EXPECT_EQ("default identity", valueOf(ConfigService::IDENTITY, "Identities/AgentID"));
    systemEnv.set(dir.file("b.ini").c_str());
    EXPECT_EQ("from b", valueOf(ConfigService::SYSTEM, "S/k"));
    identityEnv.set(dir.file("a.ini").c_str());
    EXPECT_EQ("from a", valueOf(ConfigService::IDENTITY, "S/k"));
    // A named file that is missing gives null; the default config.ini, still in the folder, does
    // not step in for it.
    systemEnv.set(dir.file("absent.ini").c_str());
    EXPECT_EQ(nullptr, instance(ConfigService::SYSTEM));
    // Set but empty counts as unset.
    systemEnv.set("");
    EXPECT_EQ("default system", valueOf(ConfigService::SYSTEM, "S/k"));

    // The default names are relative to the working folder of the moment.
    TempDir other;
    writeFile(other.file("config.ini"), "[S]\nk = other folder\n");
    // PERSISTENCE_CONFIG is still empty here, so the default name applies, and it must be looked
    // up in the new folder although no source was set in between.
    std::filesystem::current_path(other.path());
    EXPECT_EQ("other folder", valueOf(ConfigService::SYSTEM, "S/k"));
}

TEST_F(ConfigServiceTest, HooksOverrideAndRestoreTheSource) {
    writeFile(dir.file("config.ini"), "[S]\nk = file\n");
    writeFile(dir.file("host.ini"), "[S]\nk = host file\n");
    // Kept to show that switching between file, memory and default source changes the contents of
    // this object, never its address.
    ConfigService* config = instance(ConfigService::SYSTEM);
    ASSERT_NE(nullptr, config);

    ConfigService::useValues(ConfigService::SYSTEM, {{"S/k", "memory"}, {"D/p", "C:\\x"}});
    EXPECT_EQ("memory", valueOf(ConfigService::SYSTEM, "S/k"));
    EXPECT_EQ("C:\\x", valueOf(ConfigService::SYSTEM, "D/p"));
    EXPECT_EQ(config, instance(ConfigService::SYSTEM));

    // Values in memory do not depend on any file.
    std::filesystem::remove(dir.file("config.ini"));
    EXPECT_EQ("memory", valueOf(ConfigService::SYSTEM, "S/k"));
    // An empty set of values is still an available source: the instance exists and only the key is
    // missing, hence "<not found>" and not "<null instance>".
    ConfigService::useValues(ConfigService::SYSTEM, {});
    EXPECT_EQ("<not found>", valueOf(ConfigService::SYSTEM, "S/k"));

    ConfigService::useFile(ConfigService::SYSTEM, dir.file("host.ini"));
    EXPECT_EQ("host file", valueOf(ConfigService::SYSTEM, "S/k"));
    // The hook acts on one scope only. IDENTITY still looks for identity.ini, which this test
    // never writes.
    EXPECT_EQ("<null instance>", valueOf(ConfigService::IDENTITY, "S/k"));

    // config.ini was removed above, so going back to the default source gives null until the file
    // is written again.
    ConfigService::useDefaultSource(ConfigService::SYSTEM);
    EXPECT_EQ(nullptr, instance(ConfigService::SYSTEM));
    writeFile(dir.file("config.ini"), "[S]\nk = file again\n");
    EXPECT_EQ("file again", valueOf(ConfigService::SYSTEM, "S/k"));
    EXPECT_EQ(config, instance(ConfigService::SYSTEM));
}

// Four readers fetch the instance and read one key while the main thread switches the source 2000
// times: even rounds select the file, odd ones the values in memory. A reader may see either
// value, but nothing mixed or half-written.
TEST_F(ConfigServiceTest, ReadersAndSourceChangesRunConcurrently) {
    writeFile(dir.file("config.ini"), "[S]\nk = file\n");
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                ConfigService::Scope scope = ConfigService::SYSTEM;
                ConfigService* config = ConfigService::getDefaultInstance(scope);
                // A null instance or a missing key is passed over, since this test judges only the
                // values that are delivered.
                if (config == nullptr) continue;
                std::string value;
                if (config->getValue("S/k", value) == 0 && value != "file" && value != "memory")
                    ++bad;
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        if (i % 2)
            ConfigService::useValues(ConfigService::SYSTEM, {{"S/k", "memory"}});
        else
            ConfigService::useDefaultSource(ConfigService::SYSTEM);
    }
    // Must come before the joins, as the readers loop until they see it. After the joins no thread
    // changes the count any more.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(0, bad.load());
}

}  // namespace
