#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

struct sqlite3;

// Replacing a damaged database file, and how the connections of this process
// that still hold the old file find out. Every replacement of the store goes
// through moveAside here, which counts it; a DAO compares the count with the
// one it saw last before each operation and, when it changed, asks whether its
// own file is still the one at its path.
namespace filereplacement {

// platform::moveAside; when the damaged file is gone (moved aside or
// deleted), the count goes up.
platform::AsideResult moveAside(const std::string& path, const platform::FileStamp& damaged,
                                std::string& aside);

// How many damaged files this process has moved aside or deleted so far.
std::uint64_t count() noexcept;

// What SQLite says of the file that connection's main database was opened on.
enum class Identity {
    Same,     // the path still names that file
    Moved,    // the path names another file now, or nothing
    Unknown,  // SQLite's file layer cannot tell (on Windows: a file that a
              // connection holds open cannot be moved or deleted anyway)
};

// SQLite's own answer (SQLITE_FCNTL_HAS_MOVED), which compares the open file
// with what the path names now; one stat of the path on POSIX.
Identity identityOf(sqlite3* connection);

}  // namespace filereplacement
