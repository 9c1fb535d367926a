#pragma once

#include <functional>
#include <string>

#include "persistence/Export.h"

// The log. Every line the library writes goes through logError. By default a
// line and a newline are appended to the file named by PERSISTENCE_LOG, or
// written to standard error when that is unset (or when the file cannot be
// written). The variable is read at every line. Each line reaches the file in
// one write in append mode, so lines of several processes sharing the file do
// not mix either. A host can install a sink of its own instead.
//
// Threads: logError may be called from any thread; lines never interleave. The
// sink is called with a lock held, one line at a time, so it must not log
// itself; setSink waits for a line in progress, so once it returns the old
// sink is no longer called.
class PERSISTENCE_API LogService {
public:
    using Sink = std::function<void(const std::string& line)>;

    // The process-wide logger; valid for the rest of the process, never freed
    // by callers.
    static LogService* getDefaultInstance();

    // Records one complete line (a newline is added) and returns; never throws,
    // not even when the sink throws.
    void logError(const std::string& line);

    // Sends every line to sink from now on; an empty sink restores the default.
    static void setSink(Sink sink);

    // The line form of the library: source, "[", line in decimal, "] -> ",
    // message. A null source counts as empty.
    static std::string format(const char* source, int line, const std::string& message);

private:
    LogService() = default;
};
