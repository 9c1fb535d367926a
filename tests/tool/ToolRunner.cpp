/*
 * Prepares the environment the tool under test starts with and supplies two small file helpers.
 * The constructor seeds env_ with paths inside the test's folder, setEnv and unsetEnv adjust it,
 * and environmentBlock merges it with the parent's variables each time a run starts a child.
 */
#include "ToolRunner.h"

#include <fstream>
#include <sstream>

namespace tooltest {
namespace {

// Variables the runner decides itself; the parent's values are dropped.
const char* const kControlled[] = {"HOME", "XDG_DATA_HOME", "PERSISTENCE_CONFIG", "PERSISTENCE_IDENTITY",
                                   "PERSISTENCE_LOG", "PERSISTENCE_SEAL_KEY_FILE", "PERSISTENCE_PG_DSN"};

}  // namespace

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

ToolRunner::ToolRunner(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Creates folder_ too when it is missing; run needs it for its stream files.
    std::filesystem::create_directories(folder_ / "home");
    env_["HOME"] = (folder_ / "home").u8string();
    env_["PERSISTENCE_CONFIG"] = (folder_ / "no-such-config.ini").u8string();
    env_["PERSISTENCE_IDENTITY"] = (folder_ / "no-such-identity.ini").u8string();
    env_["PERSISTENCE_LOG"] = (folder_ / "library.log").u8string();
}

std::vector<std::string> ToolRunner::environmentBlock() const {
    std::vector<std::string> block;
    for (const std::string& text : currentEnvironment()) {
        bool controlled = false;
        // The equals sign is part of the prefix: HOME=/x is dropped, HOMEDRIVE=C: stays.
        for (const char* name : kControlled)
            controlled = controlled || text.rfind(std::string(name) + "=", 0) == 0;
        if (!controlled) block.push_back(text);
    }
    // Controlled names come from env_ alone, so after unsetEnv the child lacks the variable
    // instead of seeing the parent's value.
    for (const auto& item : env_) block.push_back(item.first + "=" + item.second);
    return block;
}

}  // namespace tooltest
