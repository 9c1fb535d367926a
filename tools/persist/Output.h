#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Values.h"
#include "persistence/api/Schema.h"

namespace persist {

// Writes value as indented JSON and a line end. Throws ToolError when a text
// in it is not valid UTF-8.
void printJson(const nlohmann::json& value);

// {"key": ..., "type": ..., "value": ...}, the form of export and --json.
nlohmann::json entryJson(const std::string& key, const StoredValue& value);

// One line per entry, "key<TAB>type<TAB>value", or a JSON array of entryJson.
void printEntries(const std::vector<Schema::internal_proxy>& entries, bool json);

}  // namespace persist
