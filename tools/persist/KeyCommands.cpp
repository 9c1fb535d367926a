// The commands of sealed texts: seal and keygen.

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "Command.h"
#include "Terminal.h"
#include "persistence/platform/SealService.h"

namespace persist {
namespace {

const char* const kSealKeyFileVariable = "PERSISTENCE_SEAL_KEY_FILE";

// The key file reaches SealService only through the environment variable, so it is set before seal
// runs; an empty keyFile leaves the variable as the process inherited it.
void runSeal(const std::string& keyFile) {
    if (!keyFile.empty() && !setEnvironment(kSealKeyFileVariable, keyFile))
        throw ToolError(kExitFailure, "cannot set the key file for sealing");
    std::ostringstream buffer;
    buffer << std::cin.rdbuf();
    std::string plain = buffer.str();
    // One line end typed or piped after the text is not part of it.
    if (!plain.empty() && plain.back() == '\n') {
        plain.pop_back();
        // The carriage return goes only together with the line feed: "abc\r\n" becomes "abc",
        // "abc\n\n" becomes "abc\n", and a lone "\r" at the end stays part of the text.
        if (!plain.empty() && plain.back() == '\r') plain.pop_back();
    }
    std::cout << SealService::seal(plain) << '\n';
}

void runKeygen(const std::string& path) {
    SealService::generateKeyFile(path);
    std::cout << "key file written: " << path << '\n';
}

}  // namespace

void addSealCommand(CLI::App& app, const Globals&) {
    // The option writes into this string while the arguments are parsed, after this function has
    // returned; the copy of the pointer held by the callback keeps it alive until then.
    auto keyFile = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "seal", "Print the sealed text of standard input (one trailing line end is dropped)");
    command->add_option("--key-file", *keyFile, "Key file (default: PERSISTENCE_SEAL_KEY_FILE)");
    command->callback([keyFile] { runSeal(*keyFile); });
}

void addKeygenCommand(CLI::App& app, const Globals&) {
    auto path = std::make_shared<std::string>();
    CLI::App* command =
        app.add_subcommand("keygen", "Write a new key file, readable by its owner only");
    command->add_option("PATH", *path, "Where to write the key")->required();
    command->callback([path] { runKeygen(*path); });
}

}  // namespace persist
