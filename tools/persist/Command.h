#pragma once

#include <string>

#include "Store.h"

namespace CLI {
class App;
}

namespace persist {

// What every command reads besides its own arguments: the options of the top
// level. The parse fills them in before any command's handler runs.
struct Globals {
    StoreOptions store;
    bool json = false;     // machine-readable output of the read commands
    bool verbose = false;  // the library's log lines on standard error too
};

// Each of these adds one command to app: its arguments, its options and its
// handler, which CLI11 calls once the whole command line is parsed. A handler
// writes its result to standard output and throws on failure (ToolError, a
// library error or a standard exception; main reports it). globals must
// outlive app.
void addSetCommand(CLI::App& app, const Globals& globals);
void addGetCommand(CLI::App& app, const Globals& globals);
void addListCommand(CLI::App& app, const Globals& globals);
void addKeysCommand(CLI::App& app, const Globals& globals);
void addRemoveCommand(CLI::App& app, const Globals& globals);
void addClearCommand(CLI::App& app, const Globals& globals);
void addQueryCommand(CLI::App& app, const Globals& globals);
void addImportCommand(CLI::App& app, const Globals& globals);
void addExportCommand(CLI::App& app, const Globals& globals);
void addSchemasCommand(CLI::App& app, const Globals& globals);
void addSealCommand(CLI::App& app, const Globals& globals);
void addKeygenCommand(CLI::App& app, const Globals& globals);
void addRepairCommand(CLI::App& app, const Globals& globals);
void addWatchCommand(CLI::App& app, const Globals& globals);

// Adds a command whose first argument is SCHEMA, stored in schema.
CLI::App* addSchemaCommand(CLI::App& app, const char* name, const char* description,
                           std::string& schema);

// Every command above, in the order --help lists them.
void addCommands(CLI::App& app, const Globals& globals);

}  // namespace persist
