// persist: look into a persistence store and script it from the command line.

#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Store.h"
#include "Terminal.h"

namespace {

using namespace persist;

const char* const kFooter =
    "Exit codes: 0 success, 1 not found (a missing key, a query without match),\n"
    "2 usage (also a value that does not convert to its --type), 3 any other failure.\n"
    "Without --var-path or --config the folder comes from the configuration\n"
    "(PERSISTENCE_CONFIG or config.ini, Directories/VarPath), else\n"
    "$XDG_DATA_HOME/persistence (default ~/.local/share/persistence).\n"
    "Arguments after -- are never options: persist set --type double -- s k -inf";

int fail(int code, const std::string& message) {
    std::cerr << "persist: " << message << '\n';
    return code;
}

int run(int argc, char** argv) {
    CLI::App app{"Reads and writes the schemas of a persistence store.", "persist"};
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();

    StoreOptions store;
    bool jsonOutput = false;
    app.add_option("--domain", store.domain, "Domain of the schema (default: Identities/DomainID of the "
                                             "configuration, else the library's default domain)");
    app.add_option("--app", store.app, "Application id");
    app.add_option("--user", store.user, "User id");
    app.add_option("--scope-type", store.scopeType,
                   "Which ids bind the schema: 1 application, 2 user, 4 device, added up (default 7)")
        ->check(CLI::Range(0, 7));
    app.add_flag("--multi", store.multi, "Multi-valued schema: a key holds several values");
    app.add_flag("--remote", store.remote, "Local-remote schema (served by the backend too)");
    app.add_option("--var-path", store.varPath, "Database folder")->check(CLI::ExistingDirectory);
    app.add_option("--config", store.configFile, "Configuration file (INI) to use instead of the default");
    app.add_flag("--json", jsonOutput, "Machine-readable output (JSON) from read commands");
#ifdef PERSISTENCE_HAVE_POSTGRES
    app.add_option("--backend-dsn", store.backendDsn,
                   "PostgreSQL connection string of the backend of --remote schemas "
                   "(default: PERSISTENCE_PG_DSN)");
#endif

    std::string schema, key, value, text, file, path, keyFile;
    std::string typeName = "string";
    std::string sortName;
    std::uint32_t limit = 0;
    bool startsWithFlag = false;
    bool endsWithFlag = false;

    auto* set = app.add_subcommand("set", "Store a value under a key");
    set->add_option("SCHEMA", schema, "Schema name")->required();
    set->add_option("KEY", key, "Key")->required();
    set->add_option("VALUE", value, "Value")->required();
    set->add_option("--type", typeName, "Type of the value: int, uint, bool, double or string")
        ->check(CLI::IsMember({"int", "uint", "bool", "double", "string"}))
        ->capture_default_str();

    auto* get = app.add_subcommand("get", "Print the value(s) of a key");
    get->add_option("SCHEMA", schema, "Schema name")->required();
    get->add_option("KEY", key, "Key")->required();

    auto* list = app.add_subcommand("list", "Print every entry: key, type, value");
    list->add_option("SCHEMA", schema, "Schema name")->required();

    auto* keys = app.add_subcommand("keys", "Print every key");
    keys->add_option("SCHEMA", schema, "Schema name")->required();

    auto* rm = app.add_subcommand("rm", "Remove a key and its value(s)");
    rm->add_option("SCHEMA", schema, "Schema name")->required();
    rm->add_option("KEY", key, "Key")->required();

    auto* clear = app.add_subcommand("clear", "Remove every entry of the schema");
    clear->add_option("SCHEMA", schema, "Schema name")->required();

    auto* query = app.add_subcommand("query", "Print the entries whose key matches TEXT");
    query->add_option("SCHEMA", schema, "Schema name")->required();
    query->add_option("TEXT", text, "Text to look for in the keys")->required();
    auto* startsOpt = query->add_flag("--starts-with", startsWithFlag, "Keys that begin with TEXT");
    auto* endsOpt = query->add_flag("--ends-with", endsWithFlag, "Keys that end with TEXT");
    startsOpt->excludes(endsOpt);
    query->add_option("--sort", sortName, "Order by stored value: asc or desc")
        ->check(CLI::IsMember({"asc", "desc"}));
    query->add_option("--limit", limit, "At most N entries (0: all)");

    auto* import = app.add_subcommand("import", "Store every entry of a JSON file in one change set");
    import->add_option("SCHEMA", schema, "Schema name")->required();
    import->add_option("FILE", file, "JSON file as written by export")->required();

    auto* exportCmd = app.add_subcommand("export", "Print the schema as JSON that import reads back");
    exportCmd->add_option("SCHEMA", schema, "Schema name")->required();

    app.add_subcommand("schemas", "Print the registered schemas (read-only)");

    auto* seal = app.add_subcommand(
        "seal", "Print the sealed text of standard input (one trailing line end is dropped)");
    seal->add_option("--key-file", keyFile, "Key file (default: PERSISTENCE_SEAL_KEY_FILE)");

    auto* keygen = app.add_subcommand("keygen", "Write a new key file, readable by its owner only");
    keygen->add_option("PATH", path, "Where to write the key")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }

    store.domainGiven = app.count("--domain") > 0;
    if (store.backendDsn.empty()) store.backendDsn = environment("PERSISTENCE_PG_DSN");

    if (*set) {
        runSet(store, schema, key, value, typeName);
    } else if (*get) {
        runGet(store, schema, key, jsonOutput);
    } else if (*list) {
        runList(store, schema, jsonOutput);
    } else if (*keys) {
        runKeys(store, schema, jsonOutput);
    } else if (*rm) {
        runRemove(store, schema, key);
    } else if (*clear) {
        runClear(store, schema);
    } else if (*query) {
        const Schema::QueryType match = startsWithFlag ? Schema::STARTS_WITH
                                        : endsWithFlag ? Schema::ENDS_WITH
                                                       : Schema::CONTAINS;
        const Schema::SortType order = sortName == "asc"    ? Schema::ASCENDING
                                       : sortName == "desc" ? Schema::DESCENDING
                                                            : Schema::NO_SORT;
        runQuery(store, schema, text, match, order, limit, jsonOutput);
    } else if (*import) {
        runImport(store, schema, file);
    } else if (*exportCmd) {
        runExport(store, schema);
    } else if (*seal) {
        runSeal(keyFile);
    } else if (*keygen) {
        runKeygen(path);
    } else {
        runSchemas(store, jsonOutput);
    }
    return kExitOk;
}

}  // namespace

namespace {

int runAndReport(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const ToolError& e) {
        return fail(e.exitCode(), e.what());
    } catch (const std::exception& e) {
        // The library's errors (schema, DAO, sealing) carry their own message.
        return fail(kExitFailure, e.what());
    }
}

}  // namespace

#ifdef _WIN32
// Windows passes the arguments as UTF-16; the tool and the library work in
// UTF-8, so no argument goes through the ANSI code page.
int wmain(int argc, wchar_t** wideArgv) {
    useBinaryOutput();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(toUtf8(wideArgv[i]));
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return runAndReport(argc, argv.data());
}
#else
int main(int argc, char** argv) { return runAndReport(argc, argv); }
#endif
