// A consumer of the header-only C++ wrapper over the C interface, built with
// whatever compiler and standard library the test chooses (libc++ included):
// it includes nothing of the library but persistence_c.hpp and stores and
// reads every value type. Works in a fresh folder of its own under the
// system's temporary folder; exits 0 when every check passed, and names each
// failed one.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <limits>
#include <random>
#include <string>

#include "persistence/capi/persistence_c.hpp"

namespace {

// A failed check only adds to this count and the run goes on; run() turns it into the exit status
// at the end.
int failures = 0;

void check(bool ok, const char* what, int line) {
    if (!ok) {
        ++failures;
        std::cerr << "wrapper_consumer.cpp:" << line << ": failed: " << what << "\n";
    }
}
// A macro, so that the condition's text and the line of the call itself are reported.
#define CHECK(cond) check((cond), #cond, __LINE__)

// Runs body, which must throw pst::Error with code and (when given) message.
template <typename Body>
void expectError(pst_status code, const char* message, Body&& body, int line) {
    // Only pst::Error is caught; an exception of another type leaves this function.
    try {
        body();
        check(false, "no pst::Error thrown", line);
    } catch (const pst::Error& e) {
        check(e.code() == code, "the error's code", line);
        // The actual message serves as the description, so a mismatch prints what was really
        // thrown.
        if (message != nullptr) check(std::string(e.what()) == message, e.what(), line);
    }
}

}  // namespace

int run(const std::string& folder);

int main() {
    namespace fs = std::filesystem;
    // The random number keeps runs that share the temporary folder apart.
    const fs::path folder =
        fs::temp_directory_path() / ("wrapper-consumer-" + std::to_string(std::random_device()()));
    fs::create_directories(folder);
    // The schema and cursor are local to run(), so they are destroyed before the folder is
    // removed.
    const int status = run(folder.u8string());
    // With an error code, remove_all reports a failed removal without throwing, and the status of
    // the checks stands.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}

int run(const std::string& folder) {
    try {
        CHECK(pst::versionNumber() == PST_VERSION_NUMBER);
        // Must come before the schema is opened, so that the store lands in this folder.
        pst::config::useValues(PST_CONFIG_SYSTEM, {{"Directories/VarPath", folder}});
        CHECK(pst::config::get(PST_CONFIG_SYSTEM, "Directories/VarPath") == folder);
        CHECK(!pst::config::get(PST_CONFIG_SYSTEM, "Identities/DomainID"));

        // Passed by pointer and also used as output: only MULTIVALUED goes in, and the open adds
        // the other properties checked below.
        pst::Properties properties{{"MULTIVALUED", "NO"}};
        pst::Schema schema = pst::Schema::openLocal("wrapped", "1", "app", "user", &properties);
        CHECK(properties.at("STORAGE_STRATEGY") == "LOCAL" && properties.at("AUTO_FLUSH") == "YES");
        CHECK(schema.property("MULTIVALUED") == "NO");

        // Four bytes: "z", a NUL and one two-byte UTF-8 character. Without the length the string
        // would stop after "z".
        const std::string text("z\0\xc3\xa9", 4);
        // The lowest signed and the highest unsigned value each fit only their own 64-bit type, so
        // a mix-up of the two would show.
        schema.setInt("int", std::numeric_limits<std::int64_t>::min());
        schema.setUInt("uint", std::numeric_limits<std::uint64_t>::max());
        // -0.25 is exact in binary, so comparing with == is sound.
        schema.setDouble("double", -0.25);
        schema.setBool("bool", true);
        schema.setText("text", text);
        CHECK(schema.get("int")[0].type() == PST_TYPE_INT);
        CHECK(schema.get("int")[0].asInt() == std::numeric_limits<std::int64_t>::min());
        CHECK(schema.get("uint")[0].type() == PST_TYPE_UINT);
        CHECK(schema.get("uint")[0].asUInt() == std::numeric_limits<std::uint64_t>::max());
        CHECK(schema.get("double")[0].type() == PST_TYPE_DOUBLE);
        CHECK(schema.get("double")[0].asDouble() == -0.25);
        CHECK(schema.get("bool")[0].type() == PST_TYPE_BOOL);
        CHECK(schema.get("bool")[0].asBool());
        const pst::Entries texts = schema.get("text");
        CHECK(texts.size() == 1 && texts[0].type() == PST_TYPE_STRING && texts[0].asText() == text);
        // Stores the double again from its serialized form; this makes the sixth key counted
        // below.
        schema.setSerialized("copy", schema.get("double")[0].serialized());
        CHECK(schema.get("copy")[0].asDouble() == -0.25);
        CHECK(schema.exist("bool") && !schema.exist("none"));

        expectError(
            PST_KEY_NOT_FOUND, "KeyValueSchema error get() due to: invalid key ->none",
            [&] { schema.get("none"); }, __LINE__);
        expectError(
            PST_VALUE_TYPE,
            "Schema::decodeInt() error: expected an Int value, found a String value",
            [&] { texts[0].asInt(); }, __LINE__);
        // The byte 0xFF never occurs in UTF-8. The refused key "bad" must not be stored, or the
        // counts of six would be wrong.
        expectError(
            PST_INVALID_ARGUMENT, "pst_schema_set_text: value is not UTF-8",
            [&] { schema.setText("bad", "\xff"); }, __LINE__);
        expectError(
            PST_PROPERTY_NOT_FOUND, nullptr, [&] { schema.property("COLOUR"); }, __LINE__);
        expectError(
            PST_NO_MATCH, nullptr, [&] { schema.query("zzz", PST_QUERY_CONTAINS); }, __LINE__);

        std::size_t all = 0;
        for (pst::EntryView entry : schema.getAll()) all += entry.key().empty() ? 0 : 1;
        CHECK(all == 6);
        CHECK(schema.getAllKeys().size() == 6);
        CHECK(schema.query("int", PST_QUERY_ENDS_WITH).size() == 2);  // int, uint
        // Keys come back sorted, not in the order of writing: "copy" was written last but is
        // second.
        pst::Cursor cursor = schema.cursorAll();
        std::string keys;
        while (auto entry = cursor.next()) keys += std::string(entry->key()) + ",";
        CHECK(keys == "bool,copy,double,int,text,uint,");
        // A finished cursor stays finished when asked again.
        CHECK(!cursor.next());

        schema.remove("copy");
        CHECK(!schema.exist("copy"));
        // An emptied schema gives an empty result from getAll(), whereas a query without a match
        // throws.
        schema.removeAll();
        CHECK(schema.getAll().empty());
    } catch (const pst::Error& e) {
        // Reached by errors outside expectError; they end the run with 1 even if no check had
        // failed.
        std::cerr << "wrapper_consumer: unexpected error " << e.code() << ": " << e.what() << "\n";
        return 1;
    }
    if (failures == 0) std::cout << "wrapper_consumer: every check passed\n";
    return failures == 0 ? 0 : 1;
}
