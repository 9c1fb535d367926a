// Starts the tool with posix_spawn; standard error can be a pseudo terminal.
#include "ToolRunner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tooltest {
namespace {

// The null-terminated pointer array that posix_spawn takes for arguments and environment. It
// borrows the strings' buffers, so items must outlive it unchanged; two items give three pointers,
// the last one null.
struct Argv {
    explicit Argv(const std::vector<std::string>& items) {
        for (const std::string& item : items) pointers.push_back(const_cast<char*>(item.c_str()));
        pointers.push_back(nullptr);
    }
    std::vector<char*> pointers;
};

int waitFor(pid_t pid) {
    int status = 0;
    // A signal that arrives in this process can interrupt the wait while the child still runs, so
    // EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // A death by signal is folded into the exit code as shells do it: exit code 3 gives 3, SIGKILL
    // (9) gives 128 + 9 = 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file descriptor, closed when it goes out of scope.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same number twice, perhaps after it was reused for another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Starts the tool with args, the environment block env and actions (which
// are destroyed here); throws when it cannot be started.
pid_t spawnTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                posix_spawn_file_actions_t& actions) {
    // By convention argv[0] is the program itself, so the caller's args start at index 1.
    std::vector<std::string> argvItems{PERSIST_BINARY};
    argvItems.insert(argvItems.end(), args.begin(), args.end());
    const Argv argv(argvItems);
    const Argv envp(env);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, PERSIST_BINARY, &actions, nullptr, argv.pointers.data(),
                               envp.pointers.data());
    // Destroyed before rc is checked, so that the throw below does not leak them.
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and need not set errno, hence strerror(rc).
    if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    return pid;
}

}  // namespace

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
}

// The streams are files, not pipes: the child never waits for a reader, so its output can be read
// after it has ended. The file names are fixed, so a second run in the same folder overwrites the
// first one's files.
RunResult ToolRunner::run(const std::vector<std::string>& args, const std::string& input) const {
    const auto in = folder_ / "stdin.txt";
    const auto out = folder_ / "stdout.txt";
    const auto err = folder_ / "stderr.txt";
    writeFile(in, input);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // O_TRUNC keeps the tail of a longer earlier output from showing up behind a shorter one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawnTool(args, environmentBlock(), actions);

    RunResult result;
    result.exitCode = waitFor(pid);
    result.out = readFile(out);
    result.err = readFile(err);
    return result;
}

RunResult ToolRunner::runWithTerminalStderr(const std::vector<std::string>& args) const {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    const Descriptor master(posix_openpt(O_RDWR | O_NOCTTY));
    if (master.fd < 0 || grantpt(master.fd) != 0 || unlockpt(master.fd) != 0)
        throw std::runtime_error("no pseudo terminal");
    // The child is to get the terminal only as its descriptor 2, not this end as well.
    fcntl(master.fd, F_SETFD, FD_CLOEXEC);
    const auto out = folder_ / "stdout.txt";
    pid_t pid = 0;
    {
        // The inner scope closes this end right after the start. If the parent kept it open, the
        // read loop below would not see the terminal close and would wait forever.
        const Descriptor slave(open(ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (slave.fd < 0) throw std::runtime_error("cannot open the pseudo terminal");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The copy made by dup2 does not carry close-on-exec, so descriptor 2 survives the exec
        // while slave.fd itself is closed.
        posix_spawn_file_actions_adddup2(&actions, slave.fd, 2);
        pid = spawnTool(args, environmentBlock(), actions);
    }  // only the child holds the terminal now

    // Read until the child's end of the terminal is closed (EIO), so that the
    // child never blocks on a full terminal buffer.
    RunResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master.fd, buffer, sizeof buffer);
        if (n > 0) {
            result.err.append(buffer, static_cast<size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // End of data and any error but EINTR end the loop alike; what was read so far is
            // kept.
            break;
        }
    }
    result.exitCode = waitFor(pid);
    result.out = readFile(out);
    return result;
}

}  // namespace tooltest
