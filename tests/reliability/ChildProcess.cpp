/*
 * Starts a program with pipes on its standard input and output and turns what it prints into
 * lines. The constructor keeps one end of each pipe; reads collect in buffer_, which carries bytes
 * after a newline over to the next readLine. Once wait() has stored the status, reaped_ stops
 * further signals and waits on a pid that the system may have given to another process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace reliability {

namespace {

// Resetting fd to -1 makes a second call harmless, as when the destructor runs after readLine has
// closed the pipe.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stderrPath) {
    int in[2];
    int out[2];
    // Without close-on-exec the child would inherit the write end of its own input and never see
    // it end. The dup2 copies made below don't carry the flag, so they survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0) throw systemError("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw systemError("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (rc != 0) {
        closeFd(toChild_);
        closeFd(fromChild_);
        pid_ = -1;
        // posix_spawn returns its error code, while systemError reads errno. The pipes are closed
        // by hand because no destructor runs when a constructor throws.
        errno = rc;
        throw systemError("posix_spawn " + program);
    }
    // A child that dies must not take us with it through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    closeFd(toChild_);
    closeFd(fromChild_);
}

// The deadline is fixed once, so output that trickles in can't extend it. On a time-out a partial
// line stays in buffer_ for the next call.
bool ChildProcess::readLine(std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            // With "ready 4\n5\n" buffered, this call returns "ready 4" and leaves "5\n".
            buffer_.erase(0, nl + 1);
            return true;
        }
        if (fromChild_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        // Less than a millisecond left rounds to 0 and counts as timed out; a negative value would
        // make poll wait without limit.
        if (left <= 0) return false;
        pollfd p{fromChild_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[4096];
        const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closeFd(fromChild_);
            return false;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

void ChildProcess::writeLine(const std::string& text) {
    const std::string data = text + "\n";
    std::size_t done = 0;
    // A pipe may accept only part of the data, so continue from the first unwritten byte.
    while (done < data.size()) {
        const ssize_t n = ::write(toChild_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw systemError("write to child");
        done += static_cast<std::size_t>(n);
    }
}

void ChildProcess::kill() {
    if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
    if (reaped_ || pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw systemError("waitpid");
    }
    reaped_ = true;
    status_ = status;
    return status_;
}

// Each line gets its own ten seconds.
std::vector<std::string> ChildProcess::readRemainingLines() {
    std::vector<std::string> lines;
    std::string line;
    while (readLine(line, 10000)) lines.push_back(line);
    if (!buffer_.empty()) {
        lines.push_back(buffer_);
        buffer_.clear();
    }
    return lines;
}

std::string describeWaitStatus(int status) {
    std::ostringstream out;
    if (WIFEXITED(status))
        out << "exit " << WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        out << "signal " << WTERMSIG(status);
    else
        out << "status " << status;
    return out.str();
}

// WTERMSIG has meaning only after WIFSIGNALED holds, hence the order.
bool killedBy(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // For a file that didn't open this inserts nothing, and str() is empty.
    out << in.rdbuf();
    return out.str();
}

}  // namespace reliability
