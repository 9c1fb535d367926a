#pragma once

#include <functional>
#include <string>

#include "persistence/Export.h"

// The log. Every line the library writes goes through logError. By default a
// line and a newline are appended to the file named by PERSISTENCE_LOG, or
// written to standard error when that is unset. A host can install a sink of
// its own instead.
//
// Threads: logError may be called from any thread; lines never interleave.
class PERSISTENCE_API LogService {
public:
    using Sink = std::function<void(const std::string& line)>;

    // The process-wide logger; valid for the rest of the process, never freed
    // by callers.
    static LogService* getDefaultInstance();

    // Records one complete line and returns; never throws.
    void logError(const std::string& line);

    // Sends every line to sink from now on; an empty sink restores the default.
    static void setSink(Sink sink);

    // The line form of the library: source, "[", line, "] -> ", message.
    static std::string format(const char* source, int line, const std::string& message);

private:
    LogService() = default;
};
