#pragma once

#include <string>

class LogService;

// What became of a damaged database file.
struct DamagedFileOutcome {
    bool gone = false;    // the path is free for a new file
    std::string keptAt;   // where the file was moved; empty when it was deleted or stayed
};

// Moves the damaged database file at dbPath aside, next to it, as
// dbPath.damaged-YYYYMMDDTHHMMSS[-n] (UTC), with its journal, WAL and
// shared-memory files if any (log line 1100 of SQLiteDaoImpl); deletes it when
// it cannot be moved (1101); leaves it when neither works (1102). Does not
// make a new file. The caller holds no connection to the file. Never throws
// for a file-system failure.
DamagedFileOutcome moveDamagedFileAside(const std::string& dbPath, LogService& log);
