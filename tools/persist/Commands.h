#pragma once

#include <cstdint>
#include <string>

#include "Store.h"
#include "persistence/api/Schema.h"

namespace persist {

// Every command writes its result to standard output and throws ToolError, a
// library error or a standard exception on failure (main turns them into the
// message and exit code). jsonOutput selects the machine-readable form.
void runSet(const StoreOptions& options, const std::string& schema, const std::string& key,
            const std::string& value, const std::string& typeName);
void runGet(const StoreOptions& options, const std::string& schema, const std::string& key,
            bool jsonOutput);
void runList(const StoreOptions& options, const std::string& schema, bool jsonOutput);
void runKeys(const StoreOptions& options, const std::string& schema, bool jsonOutput);
void runRemove(const StoreOptions& options, const std::string& schema, const std::string& key);
void runClear(const StoreOptions& options, const std::string& schema);
void runQuery(const StoreOptions& options, const std::string& schema, const std::string& text,
              Schema::QueryType match, Schema::SortType order, std::uint32_t limit,
              bool jsonOutput);
// Reads the whole file and checks every entry before anything is stored;
// then sets them all on a schema that writes only on flush, and flushes once.
void runImport(const StoreOptions& options, const std::string& schema, const std::string& file);
void runExport(const StoreOptions& options, const std::string& schema);
void runSchemas(const StoreOptions& options, bool jsonOutput);
void runSeal(const std::string& keyFile);
void runKeygen(const std::string& path);

}  // namespace persist
