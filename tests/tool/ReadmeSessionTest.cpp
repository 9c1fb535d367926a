// The console session of the README's "Command-line tool" section, typed line
// by line into an empty folder by a shell that finds persist on its PATH: each
// command must print exactly what the README shows, on standard output and
// (the lines after "2> ") on standard error.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "support/TestSupport.h"

// The README's console block is parsed into steps that pair a command with the text expected on
// each stream, and the steps then run in order under one shared environment. Each step gets a new
// shell started in the same folder, so files left by one command are there for the next, while a
// `cd` or a shell variable is lost. Captured output goes to a scratch folder beside the session
// folder, so a command that lists its folder does not see it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Step {
    std::string command;  // after "$ "
    std::string out;
    std::string err;
};

// The steps of the first console block after the section's heading.
std::vector<Step> readmeSession(const fs::path& readme) {
    // A file that cannot be opened yields no steps, which the test's minimum count turns into a
    // failure.
    std::ifstream in(readme);
    std::vector<Step> steps;
    std::string line;
    bool inSection = false;
    bool inBlock = false;
    while (std::getline(in, line)) {
        if (!inSection) {
            // The whole line must match, so a reworded heading or a trailing space leaves the
            // session unfound.
            inSection = line == "## Command-line tool";
        } else if (!inBlock) {
            inBlock = line == "```console";
        } else if (line == "```") {
            break;
        } else if (line.rfind("$ ", 0) == 0) {
            steps.push_back({line.substr(2), "", ""});
        } else if (!steps.empty() && line.rfind("2> ", 0) == 0) {
            steps.back().err += line.substr(3) + "\n";
        } else if (!steps.empty()) {
            // getline strips the newline, so it is put back to match real output byte for byte. A
            // blank line inside the block counts as expected output, and lines before the first
            // command are ignored.
            steps.back().out += line + "\n";
        }
    }
    return steps;
}

// The test's environment, without any of the variables that would point
// persist at another configuration or log, and with persist first on PATH.
std::vector<std::string> sessionEnvironment(const fs::path& home) {
    const char* const dropped[] = {"HOME",
                                   "XDG_DATA_HOME",
                                   "PERSISTENCE_CONFIG",
                                   "PERSISTENCE_IDENTITY",
                                   "PERSISTENCE_LOG",
                                   "PERSISTENCE_SEAL_KEY_FILE",
                                   "PERSISTENCE_PG_DSN",
                                   "PATH"};
    std::vector<std::string> env;
    std::string path = "/usr/bin:/bin";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        // PATH is saved here because the inherited entry is dropped below and rebuilt with the
        // tool's folder in front.
        if (text.rfind("PATH=", 0) == 0) path = text.substr(5);
        bool drop = false;
        // The "=" limits the match to the exact name: "HOME" drops "HOME=/x" but keeps
        // "HOME_DIR=/x".
        for (const char* name : dropped) drop = drop || text.rfind(std::string(name) + "=", 0) == 0;
        if (!drop) env.push_back(text);
    }
    env.push_back("PATH=" + fs::path(PERSIST_BINARY).parent_path().string() + ":" + path);
    env.push_back("HOME=" + home.string());
    env.push_back("PERSISTENCE_CONFIG=" + (home / "no-config.ini").string());
    env.push_back("PERSISTENCE_IDENTITY=" + (home / "no-identity.ini").string());
    return env;
}

tooltest::RunResult runShell(const std::string& command, const fs::path& folder,
                             const fs::path& scratch, const std::vector<std::string>& env) {
    const std::string script = "cd '" + folder.string() + "' && " + command;
    const std::string outFile = (scratch / "out").string();
    const std::string errFile = (scratch / "err").string();
    // These arrays only borrow the strings' buffers, so script and env must outlive the spawn
    // call; both arrays must end in a null pointer.
    std::vector<char*> argv = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                               const_cast<char*>(script.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& item : env) envp.push_back(const_cast<char*>(item.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is at end of file from the start, so a command that reads it cannot hang
    // waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Every step reuses the same two files; without O_TRUNC, a short output would be followed by
    // the tail of a longer earlier one.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    tooltest::RunResult result;
    if (rc != 0) return result;
    int status = 0;
    // A signal can interrupt the wait before the child ends, so only that error is retried.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit statuses run from 0 to 255, so -1 marks a shell that was killed by a signal.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = tooltest::readFile(outFile);
    result.err = tooltest::readFile(errFile);
    return result;
}

TEST(ReadmeSession, RunsAsShownFromAnEmptyFolder) {
    const std::vector<Step> steps = readmeSession(fs::path(PERSISTENCE_SOURCE_DIR) / "README.md");
    // This has to stop the test: with no steps the loop below would check nothing and pass.
    ASSERT_GE(steps.size(), 10u) << "the README's console session was not found";

    testsupport::TempDir dir;
    const fs::path session = dir.path() / "session";
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directories(session);
    fs::create_directories(scratch / "home");
    const std::vector<std::string> env = sessionEnvironment(scratch / "home");
    for (const Step& step : steps) {
        // The checks below do not stop the loop, so the trace tells which command a mismatch
        // belongs to.
        SCOPED_TRACE("$ " + step.command);
        const tooltest::RunResult r = runShell(step.command, session, scratch, env);
        EXPECT_EQ(0, r.exitCode);  // the session's failing commands end with echo
        EXPECT_EQ(step.out, r.out);
        EXPECT_EQ(step.err, r.err);
    }
}

}  // namespace
