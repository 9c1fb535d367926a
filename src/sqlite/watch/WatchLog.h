/*
 * Fixes the numbers and wording of the watcher's error lines and writes them through the default
 * log service.
 */
#pragma once

#include <string>

#include "persistence/platform/LogService.h"

// The watcher's log lines (source "ChangeWatcher").
namespace watchlog {

inline constexpr char kSource[] = "ChangeWatcher";
inline constexpr int kCallbackThrewLine = 100;
inline constexpr int kReadFailedLine = 101;
inline constexpr int kStopFailedLine = 102;

// The schema name goes between start and end; the exception's text, or kUnknownError when it has
// none, follows.
inline constexpr char kCallbackThrewStart[] = "ChangeWatcher: a watch callback of schema '";
inline constexpr char kCallbackThrewEnd[] = "' threw: ";
inline constexpr char kUnknownError[] = "an exception of unknown type";
inline constexpr char kStopFailed[] = "ChangeWatcher: stopping a watch failed: ";
inline constexpr char kReadFailedStart[] = "ChangeWatcher: cannot read the watched schemas of ";

// The caller passes one of the constants above as line, not its position in the source.
inline void logLine(int line, const std::string& message) {
    LogService::getDefaultInstance()->logError(LogService::format(kSource, line, message));
}

}  // namespace watchlog
