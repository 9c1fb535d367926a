#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/FileSystem.h"

struct sqlite3;

// The replacement of a damaged store file, the same for the DAO that meets
// one and for StoreFile::repair: the file is moved aside with its companions
// (platform::moveAside: data.bin.damaged-YYYYMMDDTHHMMSS, UTC, a name that
// never replaces another file), or deleted when it cannot be moved, and a new
// empty database is created in its place (SQLiteDAOHelper::createDB, whose
// failure propagates). damaged is the stamp of the file that was found
// damaged: a file at path that is another one now (replaced by another
// connection or process) is left alone (AlreadyReplaced). When the file can
// be neither moved nor deleted, nothing is created (Kept). aside receives the
// new name; report, when given, hears the outcome before anything is created.
// The connections of this process that still have the old file open find out
// through replacementCount and identityOf.
using AsideReport = std::function<void(platform::AsideResult moved, const std::string& aside)>;
platform::AsideResult replaceDamagedFile(const std::string& path,
                                         const platform::FileStamp& damaged, std::string& aside,
                                         const AsideReport& report = nullptr);

// How many damaged files this process has moved aside or deleted so far: a
// connection that saw the same count last has nothing to check.
std::uint64_t replacementCount() noexcept;

// What SQLite says of the file that connection's main database was opened on.
enum class FileIdentity {
    Same,     // the path still names that file
    Moved,    // the path names another file now, or nothing
    Unknown,  // SQLite's file layer cannot tell (on Windows, where a file that
              // a connection holds open can be neither moved nor deleted)
};

// SQLite's own answer (SQLITE_FCNTL_HAS_MOVED), which compares the open file
// with what the path names now: one stat of the path on POSIX.
FileIdentity identityOf(sqlite3* connection);
