#include "Commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Catalog.h"
#include "Terminal.h"
#include "Values.h"
#include "persistence/api/KeyValueSchema.h"
#include "persistence/api/Schema.h"
#include "persistence/platform/SealService.h"

namespace persist {
namespace {

using nlohmann::json;

// Beginnings of the library's messages for a key without value.
const std::string kGetMissingPrefix = "KeyValueSchema error get() due to: invalid key ->";
const std::string kRemoveMissingPrefix = "KeyValueSchema flush() key does not exists. DAO Error: ";
// The library's message for a query that found nothing (the local store
// answers a query without match with a refusal).
const std::string kQueryNoMatch =
    "KeyValueSchema getAllRawData() error due to:" + std::string(75, ' ') + "Can't request in the local DAO";

const char* const kSealKeyFileVariable = "PERSISTENCE_SEAL_KEY_FILE";
// Imports of at least this many entries show a progress bar on a terminal.
constexpr std::size_t kProgressThreshold = 2000;
constexpr int kProgressWidth = 40;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void printJson(const json& value) {
    std::string text;
    try {
        text = value.dump(2);
    } catch (const json::type_error&) {
        throw ToolError(kExitFailure, "a stored text is not valid UTF-8 and cannot be written as JSON; "
                                      "use the output without --json");
    }
    std::cout << text << '\n';
}

json entryJson(const std::string& key, const StoredValue& value) {
    return json{{"key", key}, {"type", kindName(value.kind)}, {"value", value.json}};
}

void printEntry(const std::string& key, const StoredValue& value) {
    std::cout << key << '\t' << kindName(value.kind) << '\t' << value.display << '\n';
}

void printEntries(const std::vector<Schema::internal_proxy>& entries, bool jsonOutput) {
    if (jsonOutput) {
        json list = json::array();
        for (const Schema::internal_proxy& entry : entries)
            list.push_back(entryJson(entry.key, decodeStored(entry.value)));
        printJson(list);
        return;
    }
    for (const Schema::internal_proxy& entry : entries) printEntry(entry.key, decodeStored(entry.value));
}

bool isMultiValued(const KeyValueSchema& schema) {
    const auto properties = schema.getProperties();
    const auto it = properties.find(KeyValueSchema::MULTIVALUED_SCHEMA_PROPERTY);
    return it != properties.end() && it->second == KeyValueSchema::ENABLE_PROPERTY;
}

Kind kindOf(const std::string& typeName) {
    Kind kind = Kind::String;
    if (!kindFromName(typeName, kind) || kind == Kind::Raw)
        throw ToolError(kExitUsage, "unknown type " + typeName);
    return kind;
}

// A progress bar on standard error, drawn only on a terminal and only for
// imports long enough to need one.
class Progress {
public:
    explicit Progress(std::size_t total)
        : total_(total), enabled_(total >= kProgressThreshold && stderrIsTerminal()) {}

    void update(std::size_t done) {
        if (!enabled_) return;
        const int filled = static_cast<int>(done * kProgressWidth / total_);
        if (filled == shown_ && done != total_) return;
        shown_ = filled;
        std::cerr << "\rimporting [" << std::string(static_cast<std::size_t>(filled), '#')
                  << std::string(static_cast<std::size_t>(kProgressWidth - filled), ' ') << "] " << done
                  << '/' << total_ << std::flush;
    }
    void finish() {
        if (enabled_) std::cerr << '\n';
    }

private:
    std::size_t total_;
    bool enabled_;
    int shown_ = -1;
};

struct ImportEntry {
    std::string key;
    InputValue value;
};

std::vector<ImportEntry> readImportFile(const std::string& file) {
    std::ifstream in(std::filesystem::u8path(file), std::ios::binary);
    if (!in) throw ToolError(kExitFailure, "cannot read " + file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ToolError(kExitFailure, "cannot read " + file);

    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error& e) {
        throw ToolError(kExitFailure, file + " is not valid JSON: " + e.what());
    }
    if (!document.is_object() || !document.contains("entries") || !document["entries"].is_array())
        throw ToolError(kExitFailure, file + ": expected an object with an array \"entries\"");

    std::vector<ImportEntry> entries;
    std::size_t index = 0;
    for (const json& item : document["entries"]) {
        const std::string where = file + ": entry " + std::to_string(index++);
        if (!item.is_object()) throw ToolError(kExitFailure, where + " is not an object");
        if (!item.contains("key") || !item["key"].is_string())
            throw ToolError(kExitFailure, where + " has no string \"key\"");
        const std::string key = item["key"].get<std::string>();
        Kind kind = Kind::String;
        if (item.contains("type")) {
            if (!item["type"].is_string() || !kindFromName(item["type"].get<std::string>(), kind))
                throw ToolError(kExitFailure, where + " (key \"" + key + "\") has an unknown \"type\": " +
                                                  item["type"].dump());
        }
        if (!item.contains("value"))
            throw ToolError(kExitFailure, where + " (key \"" + key + "\") has no \"value\"");
        try {
            entries.push_back({key, parseJsonValue(kind, item["value"])});
        } catch (const BadValue& e) {
            throw ToolError(kExitFailure, where + " (key \"" + key + "\"): " + e.what());
        }
    }
    return entries;
}

}  // namespace

void runSet(const StoreOptions& options, const std::string& schemaName, const std::string& key,
            const std::string& value, const std::string& typeName) {
    InputValue input;
    try {
        input = parseValue(kindOf(typeName), value);
    } catch (const BadValue& e) {
        throw ToolError(kExitUsage, e.what());
    }
    prepareStore(options);
    KeyValueSchema schema = openSchema(options, schemaName, true);
    storeValue(schema, key, input);
}

void runGet(const StoreOptions& options, const std::string& schemaName, const std::string& key,
            bool jsonOutput) {
    prepareStore(options);
    const KeyValueSchema schema = openSchema(options, schemaName, true);
    std::vector<Schema::internal_proxy> entries;
    try {
        schema.get(key, entries);
    } catch (const Schema::_query_exception& e) {
        if (startsWith(e.what(), kGetMissingPrefix)) throw ToolError(kExitNotFound, e.what());
        throw;
    }
    if (jsonOutput) {
        if (isMultiValued(schema)) {
            printEntries(entries, true);
        } else {
            printJson(entryJson(entries.front().key, decodeStored(entries.front().value)));
        }
        return;
    }
    for (const Schema::internal_proxy& entry : entries) std::cout << decodeStored(entry.value).display << '\n';
}

void runList(const StoreOptions& options, const std::string& schemaName, bool jsonOutput) {
    prepareStore(options);
    const KeyValueSchema schema = openSchema(options, schemaName, true);
    printEntries(schema.getAll(), jsonOutput);
}

void runKeys(const StoreOptions& options, const std::string& schemaName, bool jsonOutput) {
    prepareStore(options);
    const KeyValueSchema schema = openSchema(options, schemaName, true);
    const std::vector<std::string> keys = schema.getAllKeys();
    if (jsonOutput) {
        printJson(json(keys));
        return;
    }
    for (const std::string& key : keys) std::cout << key << '\n';
}

void runRemove(const StoreOptions& options, const std::string& schemaName, const std::string& key) {
    prepareStore(options);
    KeyValueSchema schema = openSchema(options, schemaName, true);
    try {
        schema.remove(key);
    } catch (const Schema::_update_exception& e) {
        if (startsWith(e.what(), kRemoveMissingPrefix)) throw ToolError(kExitNotFound, e.what());
        throw;
    }
}

void runClear(const StoreOptions& options, const std::string& schemaName) {
    prepareStore(options);
    KeyValueSchema schema = openSchema(options, schemaName, true);
    schema.removeAll();
}

void runQuery(const StoreOptions& options, const std::string& schemaName, const std::string& text,
              Schema::QueryType match, Schema::SortType order, std::uint32_t limit,
              bool jsonOutput) {
    prepareStore(options);
    const KeyValueSchema schema = openSchema(options, schemaName, true);
    std::vector<Schema::internal_proxy> found;
    try {
        found = schema.query(text, match, order, limit);
    } catch (const Schema::_query_exception& e) {
        if (e.what() == kQueryNoMatch) throw ToolError(kExitNotFound, e.what());
        throw;
    }
    // The query names the matching keys in their order; their values are
    // read one key at a time.
    std::vector<Schema::internal_proxy> entries;
    std::set<std::string> seen;
    for (const Schema::internal_proxy& hit : found) {
        if (!seen.insert(hit.key).second) continue;
        try {
            schema.get(hit.key, entries);
        } catch (const Schema::_query_exception& e) {
            if (!startsWith(e.what(), kGetMissingPrefix)) throw;  // removed meanwhile
        }
    }
    printEntries(entries, jsonOutput);
}

void runImport(const StoreOptions& options, const std::string& schemaName, const std::string& file) {
    if (options.remote)
        throw ToolError(kExitUsage,
                        "import needs a local schema: a local-remote schema writes every change at once, "
                        "so an import could not be stored in one change set");
    const std::vector<ImportEntry> entries = readImportFile(file);
    prepareStore(options);
    KeyValueSchema schema = openSchema(options, schemaName, false);
    Progress progress(entries.size());
    try {
        std::size_t done = 0;
        for (const ImportEntry& entry : entries) {
            storeValue(schema, entry.key, entry.value);
            progress.update(++done);
        }
    } catch (...) {
        progress.finish();
        schema.reset();
        throw;
    }
    progress.finish();
    schema.flush();
    std::cout << "imported " << entries.size() << " entries into " << schemaName << '\n';
}

void runExport(const StoreOptions& options, const std::string& schemaName) {
    prepareStore(options);
    const KeyValueSchema schema = openSchema(options, schemaName, true);
    json list = json::array();
    for (const Schema::internal_proxy& entry : schema.getAll())
        list.push_back(entryJson(entry.key, decodeStored(entry.value)));
    printJson(json{{"schema", schemaName}, {"entries", std::move(list)}});
}

void runSchemas(const StoreOptions& options, bool jsonOutput) {
    const std::string folder = prepareStore(options);
    const std::vector<SchemaInfo> schemas = readSchemas(folder);
    if (jsonOutput) {
        json list = json::array();
        for (const SchemaInfo& info : schemas)
            list.push_back(json{{"name", info.name},
                                {"domain", info.domain},
                                {"scopeType", info.scopeType},
                                {"properties", info.properties}});
        printJson(list);
        return;
    }
    for (const SchemaInfo& info : schemas) {
        std::cout << info.name << "\tdomain=" << info.domain << "\tscope-type=" << info.scopeType;
        for (const auto& property : info.properties) std::cout << '\t' << property.first << '=' << property.second;
        std::cout << '\n';
    }
}

void runSeal(const std::string& keyFile) {
    if (!keyFile.empty() && !setEnvironment(kSealKeyFileVariable, keyFile))
        throw ToolError(kExitFailure, "cannot set the key file for sealing");
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    std::string plain = buffer.str();
    // One line end typed or piped after the text is not part of it.
    if (!plain.empty() && plain.back() == '\n') {
        plain.pop_back();
        if (!plain.empty() && plain.back() == '\r') plain.pop_back();
    }
    std::cout << SealService::seal(plain) << '\n';
}

void runKeygen(const std::string& path) {
    SealService::generateKeyFile(path);
    std::cout << "key file written: " << path << '\n';
}

}  // namespace persist
