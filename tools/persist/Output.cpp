/*
 * Writes stored entries to standard output, as indented JSON or as tab-separated lines. Serialized
 * values pass through decodeStored first, so both forms show the same kinds, and the JSON forms
 * share one entry layout and one way of printing.
 */
#include "Output.h"

#include <iostream>

#include "Errors.h"

namespace persist {

using nlohmann::json;

void printJson(const json& value) {
    std::string text;
    try {
        // The text is built in full before anything is printed, so a failed conversion leaves
        // standard output empty instead of holding half a document.
        text = value.dump(2);
    } catch (const json::type_error&) {
        throw ToolError(kExitFailure,
                        "a stored text is not valid UTF-8 and cannot be written as JSON; "
                        "use the output without --json");
    }
    std::cout << text << '\n';
}

json entryJson(const std::string& key, const StoredValue& value) {
    return json{{"key", key}, {"type", kindName(value.kind)}, {"value", value.json}};
}

void printEntries(const std::vector<Schema::internal_proxy>& entries, bool jsonOutput) {
    if (jsonOutput) {
        json list = json::array();
        for (const Schema::internal_proxy& entry : entries)
            list.push_back(entryJson(entry.key, decodeStored(entry.value)));
        printJson(list);
        return;
    }
    for (const Schema::internal_proxy& entry : entries) {
        const StoredValue value = decodeStored(entry.value);
        std::cout << entry.key << '\t' << kindName(value.kind) << '\t' << value.display << '\n';
    }
}

}  // namespace persist
