#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace persist {

// Exit codes of the tool, one per kind of failure, whichever command meets it.
enum ExitCode : int {
    kExitOk = 0,
    kExitNotFound = 1,  // a missing key, a query without match, a removal of a missing key
    kExitUsage = 2,     // the command line, or a value or import file that does not convert
    kExitFailure = 3,   // the store or another library service refused or failed
    kExitFile = 4,      // the database folder, or a file the command names, cannot be used
    kExitDamaged = 5,   // data.bin is damaged; a read-only command left it as it was
};

// A failure the tool reports itself, with the exit code it ends with.
class ToolError : public std::runtime_error {
public:
    ToolError(int exitCode, const std::string& message)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

// Writes the one line that describes error on standard error ("persist: "
// and the reason) and returns the exit code of its kind. A library error
// that the database folder explains is reported as the folder's problem.
int reportFailure(const std::exception& error);

}  // namespace persist
