/*
 * Registers the tool's commands with CLI11. addCommands calls the add function of each command in
 * turn, and addSchemaCommand is the shared first step for a command that works on a named schema.
 */
#include <CLI/CLI.hpp>

#include "Command.h"

namespace persist {

CLI::App* addSchemaCommand(CLI::App& app, const char* name, const char* description,
                           std::string& schema) {
    CLI::App* command = app.add_subcommand(name, description);
    // CLI11 keeps a reference to schema and fills it during the parse, so the string must still
    // exist then.
    command->add_option("SCHEMA", schema, "Schema name")->required();
    return command;
}

void addCommands(CLI::App& app, const Globals& globals) {
    addSetCommand(app, globals);
    addGetCommand(app, globals);
    addListCommand(app, globals);
    addKeysCommand(app, globals);
    addRemoveCommand(app, globals);
    addClearCommand(app, globals);
    addQueryCommand(app, globals);
    addImportCommand(app, globals);
    addExportCommand(app, globals);
    addSchemasCommand(app, globals);
    addRepairCommand(app, globals);
    addWatchCommand(app, globals);
    addSealCommand(app, globals);
    addKeygenCommand(app, globals);
}

}  // namespace persist
