#include "persistence/platform/LogService.h"

#include <mutex>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/NoDestructor.h"

namespace {

constexpr char kLogFileVariable[] = "PERSISTENCE_LOG";

// Everything the log shares between threads. Never destroyed: destructors of
// other static objects may still log while the process exits.
struct LogState {
    std::mutex mutex;  // held for each whole line, and while the sink changes
    LogService::Sink sink;
};

LogState& state() {
    static platform::NoDestructor<LogState> s;
    return *s;
}

// The default destination: the file named by the environment variable, read
// at every line so that a change of it takes effect at once; standard error
// when it is unset or empty, or when the file cannot be written.
void writeDefault(const std::string& line) {
    std::string text = line;
    text.push_back('\n');
    std::string path;
    if (platform::environmentValue(kLogFileVariable, path) && !path.empty() &&
        platform::appendToFile(path, text.data(), text.size()))
        return;
    platform::writeToStandardError(text.data(), text.size());
}

}  // namespace

LogService* LogService::getDefaultInstance() {
    static LogService instance;
    return &instance;
}

void LogService::logError(const std::string& line) {
    try {
        LogState& s = state();
        std::lock_guard<std::mutex> guard(s.mutex);
        if (s.sink) {
            s.sink(line);
        } else {
            writeDefault(line);
        }
    } catch (...) {
        // A failing sink or an exhausted allocator must not turn a log line
        // into a failure of the caller, which is already handling one.
    }
}

void LogService::setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.sink = std::move(sink);
}

std::string LogService::format(const char* source, int line, const std::string& message) {
    std::string text = source != nullptr ? source : "";
    text += "[";
    text += std::to_string(line);
    text += "] -> ";
    text += message;
    return text;
}
