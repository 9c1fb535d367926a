#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct sqlite3;

class ConfigService;

// The optional settings of the SQLite store, read from configuration scope 0
// each time a DAO is made. Absent keys leave the store as it is by default:
// rollback journal, synchronous EXTRA (applyJournalMode), no read cache.
//
//   "Database/JournalMode" = "WAL"         switch data.bin to a write-ahead log
//   "Database/Synchronous" = "NORMAL"      with WAL: sync at checkpoints only
//   "Database/ReadCacheEntries" = N        cache up to N decoded values per DAO
//   "Database/ReadCacheBytes" = B          ... and at most about B bytes of them
//
// Values are compared exactly ("WAL", "NORMAL"); any other value of a key is
// ignored with a log line, as if the key were absent.
struct StoreSettings {
    static const char* const kJournalModeKey;
    static const char* const kSynchronousKey;
    static const char* const kReadCacheKey;
    static const char* const kReadCacheBytesKey;
    static const char* const kWal;
    static const char* const kNormal;

    bool writeAheadLog = false;
    bool relaxedSync = false;
    std::size_t readCacheEntries = 0;  // 0: no bound of entries
    std::size_t readCacheBytes = 0;    // 0: no bound of bytes; the cache is off when both are 0

    // The settings of config (null: none); problems receives one message per
    // value that was ignored.
    static StoreSettings read(ConfigService* config, std::vector<std::string>& problems);
};

// What applyJournalMode did.
enum class JournalOutcome {
    Default,       // nothing asked: the file keeps whatever mode it has
    WriteAhead,    // the file is in WAL mode with the asked synchronous level
    NotSwitched,   // WAL asked but not possible; the file keeps its mode
};

// Puts connection (on the file at path, in folder) into the journal mode that
// settings ask for, before any other statement of the DAO runs. First, in any
// mode, synchronous EXTRA: in the rollback journal a commit then also syncs
// the folder after it deleted the journal, so an acknowledged flush survives a
// power cut (the file and its journal mode stay as they are). With WAL:
// refuses a folder on a network file system, switches the file with "PRAGMA
// journal_mode=WAL" (persistent: every later connection uses the log), sets
// synchronous FULL (NORMAL when relaxed), bounds the log file that a
// checkpoint leaves behind and reserves the log's working size on the disk
// (LogReservation.h). detail receives the reason for NotSwitched.
JournalOutcome applyJournalMode(sqlite3* connection, const StoreSettings& settings,
                                const std::string& folder, std::string& detail);
