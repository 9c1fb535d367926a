// persist: look into a persistence store and script it from the command line.

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Command.h"
#include "Terminal.h"
#include "persistence/platform/LogService.h"

namespace {

using namespace persist;

// The exit codes are written out by hand, so a change to the kExit constants has to be repeated
// here.
const char* const kFooter =
    "The options of persist itself (--var-path DIR, --app, --user, --json, --verbose, ...)\n"
    "go before or after the command; persist --help lists them.\n"
    "Exit codes: 0 success, 1 not found (a missing key, a query without match, a removal\n"
    "of a missing key), 2 usage (also a value or import file that does not convert),\n"
    "3 the store failed, 4 the database folder or a named file cannot be used,\n"
    "5 data.bin is damaged (read-only commands leave it; persist repair moves it aside).\n"
    "Without --var-path or --config the folder comes from the configuration\n"
    "(PERSISTENCE_CONFIG or config.ini, Directories/VarPath), else\n"
    "$XDG_DATA_HOME/persistence (default ~/.local/share/persistence).\n"
    "Arguments after -- are never options: persist set --type double -- s k -inf";

const char* const kScopeTypeHelp =
    "Which ids belong to the schema's scope: 1 application, 2 user, 4 device, added up. "
    "Default: all three (7), but an id that is not given (--app, --user) is left out, so a "
    "schema made without --app and --user is stored with 4 (the device only). "
    "A schema is later opened only with the same scope";

// The options write straight into globals through references, so globals must outlive app. Values
// are in place once parsing has reached the command's callback.
void addGlobalOptions(CLI::App& app, Globals& globals) {
    StoreOptions& store = globals.store;
    // A function option, so that the fact that it was given is recorded beside the value; an empty
    // or default text alone could not show that. The two folder and file options below do the
    // same.
    app.add_option_function<std::string>(
        "--domain",
        [&store](const std::string& domain) {
            store.domain = domain;
            store.domainGiven = true;
        },
        "Domain of the schema (default: Identities/DomainID of the configuration, else the "
        "library's "
        "default domain)");
    app.add_option("--app", store.app, "Application id");
    app.add_option("--user", store.user, "User id");
    // The range covers exactly the sums of 1, 2 and 4: 5, for example, is application plus device.
    app.add_option("--scope-type", store.scopeType, kScopeTypeHelp)->check(CLI::Range(0, 7));
    app.add_flag("--multi", store.multi, "Multi-valued schema: a key holds several values");
    app.add_flag("--remote", store.remote, "Local-remote schema (served by the backend too)");
    app.add_option_function<std::string>(
        "--var-path",
        [&store](const std::string& folder) {
            store.varPath = folder;
            store.varPathGiven = true;
        },
        "Database folder (it must exist); the other keys of the configuration still count");
    app.add_option_function<std::string>(
        "--config",
        [&store](const std::string& file) {
            store.configFile = file;
            store.configGiven = true;
        },
        "Configuration file (INI) to use instead of the default");
    app.add_flag("--json", globals.json, "Machine-readable output (JSON) from read commands");
    app.add_flag(
        "--verbose", globals.verbose,
        "Also show the library's log lines on standard error (with PERSISTENCE_LOG they go to "
        "that file)");
#ifdef PERSISTENCE_HAVE_POSTGRES
    app.add_option("--backend-dsn", store.backendDsn,
                   "PostgreSQL connection string of the backend of --remote schemas")
        ->envname("PERSISTENCE_PG_DSN");
#endif
}

// The first argument that is neither an option nor an option's value: the
// command the user meant, or the empty text.
std::string commandWord(const CLI::App& app, int argc, char** argv) {
    // Used for the error message after parsing has failed, so it walks the raw arguments again.
    // For "persist --app 7 lst" it skips --app and its 7 and returns "lst".
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return i + 1 < argc ? argv[i + 1] : std::string();
        // A lone "-" counts as a word, not as an option.
        if (word.size() < 2 || word[0] != '-') return word;
        // In the form --app=7 the value is part of the same argument, so the next one must not be
        // skipped.
        if (word.find('=') != std::string::npos) continue;
        const CLI::Option* option = app.get_option_no_throw(word);
        // Flags expect no value and skip nothing. An option unknown to app is treated like a flag,
        // so the argument after it may be taken for the command.
        if (option != nullptr && option->get_items_expected_min() > 0) ++i;  // its value
    }
    return std::string();
}

std::string commandList(const CLI::App& app) {
    std::string list;
    // The empty filter asks for all registered commands; get_subcommands() without an argument, as
    // in run(), gives those found on the command line.
    for (const CLI::App* command : app.get_subcommands({})) {
        if (!list.empty()) list += ", ";
        list += command->get_name();
    }
    return list;
}

// The chosen command runs inside app.parse, through its callback. Exceptions that are not the
// parser's own leave this function and are turned into an exit code by runAndReport.
int run(int argc, char** argv, Globals& globals) {
    CLI::App app{"Reads and writes the schemas of a persistence store.", "persist"};
    app.footer(kFooter);
    app.require_subcommand(1);
    // Lets the global options follow the command name. Subcommands inherit this setting when they
    // are created, so it has to come before addCommands.
    app.fallthrough();
    app.set_version_flag("--version", std::string("persist ") + PERSIST_VERSION,
                         "Print the version of persist and exit");

    addGlobalOptions(app, globals);
    addCommands(app, globals);

    // The library's log lines are for the log file; on the terminal only when
    // asked for.
    if (environment("PERSISTENCE_LOG").empty()) {
        // Installed before parsing because the commands run during it. The verbose flag is read
        // for each log line, so it takes effect although it is not parsed yet at this point.
        LogService::setSink([&globals](const std::string& line) {
            if (globals.verbose) std::cerr << line << '\n';
        });
    }

    try {
        // The requests for help and version arrive as exceptions derived from ParseError, so their
        // handlers must stand before the general one; otherwise they would be reported as usage
        // errors.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // No command was recognized, so the message names the word that was probably meant as one,
        // or says that there was none.
        if (app.get_subcommands().empty()) {
            const std::string word = commandWord(app, argc, argv);
            const std::string message =
                word.empty() ? "no command given" : "unknown command '" + word + "'";
            std::cerr << "persist: " << message << "; the commands are: " << commandList(app)
                      << " (persist --help tells more)\n";
            return kExitUsage;
        }
        // One line, in the tool's voice, that says where to read more.
        const std::string command = app.get_subcommands().front()->get_name();
        std::cerr << "persist " << command << ": " << e.what() << " (persist " << command
                  << " --help tells more)\n";
        return kExitUsage;
    }
    return kExitOk;
}

int runAndReport(int argc, char** argv) {
    // Declared outside run(), so that it outlives app, whose options and callbacks refer to it,
    // and is still there while reportFailure runs.
    Globals globals;  // read by the log sink until the process ends
    try {
        return run(argc, argv, globals);
    } catch (const std::exception& e) {
        return reportFailure(e);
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
    // The pointers are taken in a second loop, once args is complete: a push_back that reallocates
    // could move the strings and leave earlier pointers dangling.
    for (std::string& arg : args) argv.push_back(&arg[0]);
    // Ends the array with a null pointer, as the argv of main does; argc does not count it.
    argv.push_back(nullptr);
    return runAndReport(argc, argv.data());
}
#else
int main(int argc, char** argv) { return runAndReport(argc, argv); }
#endif
