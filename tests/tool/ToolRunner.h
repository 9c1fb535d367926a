#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tooltest {

// The whole content of a file (empty when it cannot be read), and a file
// written with exactly text.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& text);

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the persist binary in a child process with a controlled environment:
// HOME points into the given folder, XDG_DATA_HOME is unset, the default
// configuration file names a file that does not exist and library log lines go
// to a file in the folder, so a test sees only what the tool itself prints.
class ToolRunner {
public:
    explicit ToolRunner(std::filesystem::path folder);

    void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
    void unsetEnv(const std::string& name) { env_.erase(name); }

    // Standard input is the given text; standard output and error are captured.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
#ifndef _WIN32
    // The same with standard error on a pseudo terminal (standard output is
    // captured as above, standard error is what the terminal received).
    RunResult runWithTerminalStderr(const std::vector<std::string>& args) const;
#endif

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::vector<std::string> environmentBlock() const;

    std::filesystem::path folder_;
    std::map<std::string, std::string> env_;
};

// The environment of this process, one NAME=value entry each (UTF-8).
std::vector<std::string> currentEnvironment();

}  // namespace tooltest
