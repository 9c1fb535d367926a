// The commands that change the store: set, rm, clear, import, repair.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "Terminal.h"
#include "Values.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/sqlite/StoreFile.h"

namespace persist {
namespace {

using nlohmann::json;

// Imports of at least this many entries show a progress bar on a terminal.
constexpr std::size_t kProgressThreshold = 2000;
// Width of the bar in characters. It also limits the drawing: update() redraws when another of
// these cells fills, so a long import draws about forty times and not once per entry.
constexpr int kProgressWidth = 40;
// How much of a refused key an error message shows.
constexpr std::size_t kShownKeyBytes = 40;

// A progress bar on standard error, drawn only on a terminal and only for
// imports long enough to need one.
class Progress {
public:
    // The threshold also guards the division in update(): a total of 0 leaves the bar disabled, so
    // total_ is at least 2000 wherever it is a divisor.
    explicit Progress(std::size_t total)
        : total_(total), enabled_(total >= kProgressThreshold && stderrIsTerminal()) {}

    // Expects done to grow from 1 to total_; a larger value would make the padding count below
    // negative. With 5000 entries a cell stands for 125 of them: done = 124 gives 124 * 40 / 5000
    // = 0 cells, done = 125 gives 1.
    void update(std::size_t done) {
        if (!enabled_) return;
        const int filled = static_cast<int>(done * kProgressWidth / total_);
        if (filled == shown_ && done != total_) return;
        shown_ = filled;
        // The carriage return draws over the previous bar. The text does not get shorter as done
        // grows, so nothing of the old line stays visible.
        std::cerr << "\rimporting [" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kProgressWidth - filled), ' ') << "] "
                  << done << '/' << total_ << std::flush;
    }
    // Ends the bar's line, so that whatever is printed next, an error message included, starts on
    // a line of its own. runImport calls it on both its success and its failure path.
    void finish() {
        if (enabled_) std::cerr << '\n';
    }

private:
    std::size_t total_;
    bool enabled_;
    // The number of cells last drawn. -1 equals no real fill, so the first update() draws the bar
    // even when it is still empty.
    int shown_ = -1;
};

// A key the store would refuse (its message names no key and no reason):
// said before anything is written.
void checkKeySize(const std::string& key, const std::string& where = std::string()) {
    // The limit counts bytes, not characters: a key of non-ASCII text reaches it with fewer
    // characters.
    if (!key.empty() && key.size() <= StoreFile::kMaxKeyBytes) return;
    std::string shown = key;
    if (key.size() > kShownKeyBytes) {
        std::size_t end = kShownKeyBytes;
        // key[end] is the first byte cut off. If it is a UTF-8 continuation byte (10xxxxxx), the
        // cut would split a character, so end moves back to that character's first byte. For a
        // two-byte character at bytes 39 and 40, end goes from 40 to 39 and the whole character is
        // dropped.
        while (end > 0 && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80)
            --end;  // whole characters
        shown = key.substr(0, end) + "...";
    }
    throw ToolError(kExitFailure, where + "key \"" + shown + "\" is " + std::to_string(key.size()) +
                                      " bytes long; the store takes keys of 1 to " +
                                      std::to_string(StoreFile::kMaxKeyBytes) + " bytes");
}

// An entry that has passed the checks of readImportFile: the key has a size the store takes and
// the value is already converted to its kind, so runImport can queue it without looking at it
// again.
struct ImportEntry {
    std::string key;
    InputValue value;
};

// The JSON reader turns a number too small for a double into zero. This pass
// over the same text finds the first such number, so that an import never
// stores 0 for a number that is not.
class TooSmallNumbers : public nlohmann::json_sax<json> {
public:
    // The number as it is written in the file, for the error message; empty while none has been
    // found.
    std::string first;

    // The parsed value alone cannot tell a real zero from an underflow, so the source text
    // decides: a nonzero digit before the exponent means the number was not zero. 1e-400 has its
    // digit at 0 and the e at 1, so it is recorded; 0e5 has its first nonzero digit after the e
    // and is a true zero. Without an exponent the second search gives npos, which is greater than
    // any digit position.
    bool number_float(number_float_t value, const string_t& text) override {
        const std::size_t digit = text.find_first_of("123456789");
        if (value == 0 && first.empty() && digit != std::string::npos && digit < text.find_first_of("eE"))
            first = text;
        // True tells the parser to go on, here and in the handlers below, which have nothing to
        // check.
        return true;
    }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

// Reads and checks the whole file: a file that cannot be read is a file
// error, one that is not an export of the expected form a usage error.
std::vector<ImportEntry> readImportFile(const std::string& file) {
    // The name is taken as UTF-8 on every platform, and binary mode hands the bytes to the parser
    // without newline translation.
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    if (!in) throw ToolError(kExitFile, "cannot read " + file);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError(kExitFile, "cannot read " + file);

    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        throw ToolError(kExitUsage, file + " is not valid JSON: " + e.what());
    }
    // The order of these tests matters: document is not const, so indexing it with a missing name
    // would insert a null, and indexing an array by name would throw.
    if (!document.is_object() || !document.contains("entries") || !document["entries"].is_array())
        throw ToolError(kExitUsage, file + ": expected an object with an array \"entries\"");
    TooSmallNumbers tooSmall;
    // The result can be ignored because json::parse has accepted the same text above. The pass
    // covers the whole document, so a too small number outside "entries" refuses the file as well.
    json::sax_parse(text, &tooSmall);
    if (!tooSmall.first.empty())
        throw ToolError(kExitUsage, file + ": the number " + tooSmall.first + " is too small for a double");

    std::vector<ImportEntry> entries;
    std::size_t index = 0;
    for (const json& item : document["entries"]) {
        // Entries are numbered from 0 in messages, so the second one is "entry 1".
        const std::string where = file + ": entry " + std::to_string(index++);
        if (!item.is_object()) throw ToolError(kExitUsage, where + " is not an object");
        // item is const, and indexing a const object with a missing name is undefined, so
        // contains() has to come first here and for "value" below.
        if (!item.contains("key") || !item["key"].is_string())
            throw ToolError(kExitUsage, where + " has no string \"key\"");
        const std::string key = item["key"].get<std::string>();
        // Done before the messages below quote the key in full, which limits how long they can
        // get.
        checkKeySize(key, where + ": ");
        // An entry without "type" is read as a string.
        Kind kind = Kind::String;
        if (item.contains("type")) {
            if (!item["type"].is_string() || !kindFromName(item["type"].get<std::string>(), kind))
                throw ToolError(kExitUsage,
                                where + " (key \"" + key +
                                    "\") has an unknown \"type\": " + item["type"].dump());
        }
        if (!item.contains("value"))
            throw ToolError(kExitUsage, where + " (key \"" + key + "\") has no \"value\"");
        try {
            // Entries keep the order of the file, and two with the same key stay two entries;
            // nothing is merged here.
            entries.push_back({key, parseJsonValue(kind, item["value"])});
        } catch (const BadValue& e) {
            throw ToolError(kExitUsage, where + " (key \"" + key + "\"): " + e.what());
        }
    }
    return entries;
}

// Filled by the command line parser through references to these members, then read by runSet.
struct SetArgs {
    std::string schema;
    std::string key;
    std::string value;
    std::string type = "string";
};

// The value and the key are checked before prepareStore, so a mistake on the command line is
// reported without opening the store.
void runSet(const Globals& globals, const SetArgs& args) {
    Kind kind = Kind::String;
    // kindFromName also knows "raw", which this command does not offer, so Raw is refused
    // separately.
    if (!kindFromName(args.type, kind) || kind == Kind::Raw)
        throw ToolError(kExitUsage, "unknown type " + args.type);
    InputValue input;
    try {
        input = parseValue(kind, args.value);
    } catch (const BadValue& e) {
        throw ToolError(kExitUsage, e.what());
    }
    checkKeySize(args.key);
    prepareStore(globals.store, Access::Write);
    // Opened with true, and no flush follows; runImport passes false and has to flush by itself.
    KeyValueSchema schema = openSchema(globals.store, args.schema, true);
    storeValue(schema, args.key, input);
}

void runRemove(const Globals& globals, const std::string& schemaName, const std::string& key) {
    checkKeySize(key);
    prepareStore(globals.store, Access::Write);
    KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    // Just the missing key is translated, into its own exit code, so that scripts can tell it from
    // a failure of the store. Other exceptions pass through to runAndReport.
    try {
        schema.remove(key);
    } catch (const Schema::_removed_key_not_found_exception&) {
        throw ToolError(kExitNotFound,
                        "schema '" + schemaName + "' has no key '" + key + "' to remove");
    }
}

// Has no counterpart to the not-found result of runRemove: it does not report whether there was
// anything to remove.
void runClear(const Globals& globals, const std::string& schemaName) {
    prepareStore(globals.store, Access::Write);
    KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    schema.removeAll();
}

// Checks every entry before anything is stored; then sets them all on a
// schema that writes only on flush, and flushes once.
void runImport(const Globals& globals, const std::string& schemaName, const std::string& file) {
    if (globals.store.remote)
        throw ToolError(
            kExitUsage,
            "import needs a local schema: a local-remote schema writes every change at once, "
            "so an import could not be stored in one change set");
    // Read in full before the store is prepared, so a bad entry anywhere in the file ends the
    // import with nothing queued.
    const std::vector<ImportEntry> entries = readImportFile(file);
    prepareStore(globals.store, Access::Write);
    KeyValueSchema schema = openSchema(globals.store, schemaName, false);
    Progress progress(entries.size());
    try {
        std::size_t done = 0;
        for (const ImportEntry& entry : entries) {
            storeValue(schema, entry.key, entry.value);
            // Incremented first, so the last call passes the total and completes the bar.
            progress.update(++done);
        }
    } catch (...) {
        // The bar's line is ended before the error is reported, and the rethrow skips the flush
        // below.
        progress.finish();
        schema.reset();
        throw;
    }
    progress.finish();
    // The success line comes after the flush, so it is not printed when the flush throws. Its
    // number counts entries of the file, not distinct keys.
    schema.flush();
    std::cout << "imported " << entries.size() << " entries into " << schemaName << '\n';
}

// When repairStore() returns true there is nothing left to say here. The inspection afterwards
// just chooses between the two messages for a store that needed no repair.
void runRepair(const Globals& globals) {
    prepareStore(globals.store, Access::FolderOnly);
    if (repairStore()) return;
    const bool exists = StoreFile::inspect() != StoreFile::State::Missing;
    std::cout << StoreFile::path() << (exists ? " is sound" : " does not exist yet")
              << "; nothing to repair\n";
}

}  // namespace

void addSetCommand(CLI::App& app, const Globals& globals) {
    // The options keep references into this object and are filled during parsing, after this
    // function has returned. The callback's copy of the shared pointer keeps it alive until then.
    auto args = std::make_shared<SetArgs>();
    CLI::App* command = addSchemaCommand(app, "set", "Store a value under a key", args->schema);
    command->add_option("KEY", args->key, "Key")->required();
    command->add_option("VALUE", args->value, "Value")->required();
    // Refuses other names while parsing, before runSet is reached; the accepted names must stay
    // among those kindFromName knows.
    command
        ->add_option("--type", args->type, "Type of the value: int, uint, bool, double or string")
        ->check(CLI::IsMember({"int", "uint", "bool", "double", "string"}))
        ->capture_default_str();
    command->callback([&globals, args] { runSet(globals, *args); });
}

void addRemoveCommand(CLI::App& app, const Globals& globals) {
    // first is the schema name, second the key.
    auto args = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* command = addSchemaCommand(app, "rm", "Remove a key and its value(s)", args->first);
    command->add_option("KEY", args->second, "Key")->required();
    command->callback([&globals, args] { runRemove(globals, args->first, args->second); });
}

void addClearCommand(CLI::App& app, const Globals& globals) {
    // Shared for the same reason as the arguments of set: the parser writes to the string after
    // this function has ended.
    auto schema = std::make_shared<std::string>();
    addSchemaCommand(app, "clear", "Remove every entry of the schema", *schema)
        ->callback([&globals, schema] { runClear(globals, *schema); });
}

void addImportCommand(CLI::App& app, const Globals& globals) {
    // first is the schema name, second the file name.
    auto args = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* command = addSchemaCommand(
        app, "import", "Store every entry of a JSON file in one change set", args->first);
    command->add_option("FILE", args->second, "JSON file as written by export")->required();
    command->callback([&globals, args] { runImport(globals, args->first, args->second); });
}

void addRepairCommand(CLI::App& app, const Globals& globals) {
    // Added to app directly and not through addSchemaCommand, because it works on the store as a
    // whole and takes no schema name.
    app.add_subcommand(
           "repair",
           "Move a damaged data.bin aside (the path is printed) and start an empty store; a sound "
           "file is left as it is")
        ->callback([&globals] { runRepair(globals); });
}

}  // namespace persist
