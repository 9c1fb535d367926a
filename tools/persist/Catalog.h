#pragma once

#include <map>
#include <string>
#include <vector>

namespace persist {

// One registered schema as the database file records it.
struct SchemaInfo {
    long long id = 0;
    std::string name;
    std::string domain;
    int scopeType = 0;
    std::map<std::string, std::string> properties;  // the stored properties
};

// Reads the registered schemas of the database file in folder, opened
// read-only; the file is never created or changed. Throws ToolError.
std::vector<SchemaInfo> readSchemas(const std::string& folder);

}  // namespace persist
