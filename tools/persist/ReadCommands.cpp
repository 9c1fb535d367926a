// The commands that only read: get, list, keys, query, export, schemas.

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "Output.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/sqlite/StoreFile.h"

namespace persist {
namespace {

using nlohmann::json;

// Asks the opened schema for its properties rather than the --multi option, so the answer follows
// what the schema itself reports. A missing property counts as not multi-valued.
bool isMultiValued(const KeyValueSchema& schema) {
    const auto properties = schema.getProperties();
    const auto it = properties.find(KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY);
    return it != properties.end() && it->second == KeyValueSchema::ENABLE_PROPERTY;
}

void runGet(const Globals& globals, const std::string& schemaName, const std::string& key) {
    // This comes before openSchema in every command here: it points the library at the database
    // folder, and with Access::Read it refuses a damaged file instead of replacing it.
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    std::vector<Schema::internal_proxy> entries;
    try {
        schema.get(key, entries);
    } catch (const Schema::_key_not_found_exception&) {
        // The library's exception becomes a ToolError with its own exit code, so that a script can
        // tell a missing key from other failures.
        throw ToolError(kExitNotFound, "schema '" + schemaName + "' has no key '" + key + "'");
    }
    if (globals.json) {
        // The schema decides the shape, not the number of values found: a multi-valued schema
        // prints an array even for a single value, so a reader of the JSON need not handle both
        // forms for one schema.
        if (isMultiValued(schema)) {
            printEntries(entries, true);
        } else {
            // front() relies on get leaving at least one entry whenever it does not throw.
            printJson(entryJson(entries.front().key, decodeStored(entries.front().value)));
        }
        return;
    }
    // Plain output is the bare value without key or type, one line per value, so it can be used
    // directly in a shell.
    for (const Schema::internal_proxy& entry : entries)
        std::cout << decodeStored(entry.value).display << '\n';
}

// An empty schema is no error here: the JSON form prints an empty array and the plain form prints
// nothing.
void runList(const Globals& globals, const std::string& schemaName) {
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    printEntries(schema.getAll(), globals.json);
}

void runKeys(const Globals& globals, const std::string& schemaName) {
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    const std::vector<std::string> keys = schema.getAllKeys();
    if (globals.json) {
        printJson(json(keys));
        return;
    }
    for (const std::string& key : keys) std::cout << key << '\n';
}

// Filled by the command line parser and read by runQuery once parsing is done. The defaults stand
// for options not given: no flag set means a match anywhere in the key, an empty sort means no
// ordering, and limit 0 means no limit.
struct QueryArgs {
    std::string schema;
    std::string text;
    bool startsWith = false;
    bool endsWith = false;
    std::string sort;
    std::uint32_t limit = 0;
};

void runQuery(const Globals& globals, const QueryArgs& args) {
    // The parser refuses both flags together, so the order of these two tests never has to settle
    // a conflict.
    const Schema::QueryType match = args.startsWith ? Schema::STARTS_WITH
                                    : args.endsWith ? Schema::ENDS_WITH
                                                    : Schema::CONTAINS;
    const Schema::SortType order = args.sort == "asc"    ? Schema::ASCENDING
                                   : args.sort == "desc" ? Schema::DESCENDING
                                                         : Schema::NO_SORT;
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, args.schema, true);
    std::vector<Schema::internal_proxy> found;
    try {
        // The matching, ordering and limit are all left to the library; the loop below only keeps
        // the order it receives.
        found = schema.query(args.text, match, order, args.limit);
    } catch (const Schema::_no_match_exception&) {
        throw ToolError(kExitNotFound,
                        "no key of schema '" + args.schema + "' matches '" + args.text + "'");
    }
    // The query names the matching keys in their order; their values are
    // read one key at a time.
    std::vector<Schema::internal_proxy> entries;
    // A key can occur more than once among the hits, while get fetches all values of a key at
    // once. Reading each key only the first time keeps its values from being printed again: hits
    // a, a, b lead to reads of a and b.
    std::set<std::string> seen;
    for (const Schema::internal_proxy& hit : found) {
        if (!seen.insert(hit.key).second) continue;
        try {
            // The same vector is passed for every hit, so this needs get to append to it; the
            // values then stand in the order of the hits.
            schema.get(hit.key, entries);
        } catch (const Schema::_key_not_found_exception&) {
            // removed meanwhile
        }
    }
    // When all the matching keys vanished between the query and the reads, this prints an empty
    // result and the command still succeeds.
    printEntries(entries, globals.json);
}

// Wraps the entries in an object that also carries the schema name, whatever globals.json says,
// because the output is meant to be read back. The whole list is held in memory until it is
// printed.
void runExport(const Globals& globals, const std::string& schemaName) {
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, schemaName, true);
    json list = json::array();
    for (const Schema::internal_proxy& entry : schema.getAll())
        list.push_back(entryJson(entry.key, decodeStored(entry.value)));
    printJson(json{{"schema", schemaName}, {"entries", std::move(list)}});
}

void runSchemas(const Globals& globals) {
    prepareStore(globals.store, Access::Read);
    // Takes the list straight from StoreFile without opening a schema, so no schema name is
    // needed. The call has no folder argument and depends on prepareStore having set the folder.
    const std::vector<StoreFile::SchemaEntry> schemas = StoreFile::listSchemas();
    if (globals.json) {
        json list = json::array();
        for (const StoreFile::SchemaEntry& info : schemas)
            list.push_back(json{{"name", info.name},
                                {"domain", info.domain},
                                {"scopeType", info.scopeType},
                                {"properties", info.properties}});
        printJson(list);
        return;
    }
    for (const StoreFile::SchemaEntry& info : schemas) {
        std::cout << info.name << "\tdomain=" << info.domain << "\tscope-type=" << info.scopeType;
        // Properties follow the fixed columns as name=value fields, so lines can differ in length.
        for (const auto& property : info.properties)
            std::cout << '\t' << property.first << '=' << property.second;
        std::cout << '\n';
    }
}

}  // namespace

void addGetCommand(CLI::App& app, const Globals& globals) {
    // The first text is the schema name and the second the key. Both are shared with the callback
    // because the parser fills them after this function has returned.
    auto args = std::make_shared<std::pair<std::string, std::string>>();
    CLI::App* command = addSchemaCommand(app, "get", "Print the value(s) of a key", args->first);
    command->add_option("KEY", args->second, "Key")->required();
    // globals is captured by reference, so it must outlive the parsing of app; its options are
    // read only when the callback runs, after they have been filled in.
    command->callback([&globals, args] { runGet(globals, args->first, args->second); });
}

void addListCommand(CLI::App& app, const Globals& globals) {
    auto schema = std::make_shared<std::string>();
    addSchemaCommand(app, "list", "Print every entry: key, type, value", *schema)
        ->callback([&globals, schema] { runList(globals, *schema); });
}

void addKeysCommand(CLI::App& app, const Globals& globals) {
    auto schema = std::make_shared<std::string>();
    addSchemaCommand(app, "keys", "Print every key", *schema)->callback([&globals, schema] {
        runKeys(globals, *schema);
    });
}

// The store matches keys with SQL's LIKE, and the text is its pattern.
const char* const kQueryTextHelp =
    "Text to look for in the keys. It is a LIKE pattern: % in it matches any run of characters "
    "and _ any one character (there is no escape, so a % or _ of a key matches too), and ASCII "
    "letters match in either case";

void addQueryCommand(CLI::App& app, const Globals& globals) {
    auto args = std::make_shared<QueryArgs>();
    CLI::App* command =
        addSchemaCommand(app, "query", "Print the entries whose key matches TEXT", args->schema);
    command->add_option("TEXT", args->text, kQueryTextHelp)->required();
    CLI::Option* starts =
        command->add_flag("--starts-with", args->startsWith, "Keys that begin with TEXT");
    CLI::Option* ends = command->add_flag("--ends-with", args->endsWith, "Keys that end with TEXT");
    // Giving both flags is refused while parsing, before runQuery is reached.
    starts->excludes(ends);
    command->add_option("--sort", args->sort, "Order by stored value: asc or desc")
        ->check(CLI::IsMember({"asc", "desc"}));
    command->add_option("--limit", args->limit, "At most N entries (0: all)");
    command->callback([&globals, args] { runQuery(globals, *args); });
}

void addExportCommand(CLI::App& app, const Globals& globals) {
    auto schema = std::make_shared<std::string>();
    addSchemaCommand(app, "export", "Print the schema as JSON that import reads back", *schema)
        ->callback([&globals, schema] { runExport(globals, *schema); });
}

void addSchemasCommand(CLI::App& app, const Globals& globals) {
    app.add_subcommand("schemas", "Print the registered schemas (read-only)")->callback([&globals] {
        runSchemas(globals);
    });
}

}  // namespace persist
