#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace reliability {

// A child program started with posix_spawn (no fork of a process that holds
// SQLite connections or threads). Its standard input and output are pipes to
// this process; its standard error goes to a file. The destructor kills and
// reaps a child that is still running.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& stderrPath);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits up to timeoutMs for one whole line of output (without its
    // newline); false on end of output or time-out.
    bool readLine(std::string& line, int timeoutMs);
    // Writes text and a newline to the child's input.
    void writeLine(const std::string& text);
    // SIGKILL; the child is reaped by wait().
    void kill();
    // Reaps the child and returns its wait status; repeated calls return the
    // same status.
    int wait();
    // Reads output to its end (the child has exited) and returns its lines;
    // a last line without newline is returned too.
    std::vector<std::string> readRemainingLines();

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffer_;
};

// "exit 3", "signal 9" and the like, for messages.
std::string describeWaitStatus(int status);
bool killedBy(int status, int signal);
bool exitedCleanly(int status);

// The whole content of a file, or the empty text.
std::string readFile(const std::string& path);

}  // namespace reliability
