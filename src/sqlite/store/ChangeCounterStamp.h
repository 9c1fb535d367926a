#pragma once

#include <cstdint>

struct sqlite3;
struct sqlite3_file;

// A look without any lock at whether any connection may have committed to a
// database in the rollback journal.
//
// In the rollback journal every commit that changes the file increments the
// change counter in its header (4 bytes at offset 24 of page 1) before it
// returns; SQLite itself compares these bytes before each read to tell
// whether its page cache still holds. A process that keeps
// its lock across commits (exclusive locking mode) increments it at the first
// of them, and nobody reads the file until that lock ends. So a counter equal
// to one read earlier means that no commit changed the file in between. The
// look also reads the header's format bytes (offsets 18 and 19): a file in
// WAL mode, whose commits leave the counter as it is, is never "unchanged".
//
// The stamp only says "unchanged since the recorded counter" or "maybe
// changed"; its owner answers "maybe" by the reliable check (PRAGMA
// data_version) and then records the counter it read BEFORE that check.
//
// One per connection, used by that connection's owner alone.
class ChangeCounterStamp {
public:
    // Takes the connection's main database file; false, and unarmed, when
    // its VFS gives none.
    bool arm(sqlite3* connection);
    void disarm() noexcept;
    bool armed() const { return file_ != nullptr; }

    enum class Look {
        Unchanged,  // the recorded counter, rollback journal format
        Changed,    // another counter, or nothing recorded yet
        Unknown,    // unarmed, the header cannot be read, or not the rollback journal's format
    };
    Look look(std::uint32_t& seen) const noexcept;
    void record(std::uint32_t seen) noexcept;
    void forget() noexcept { hasRecord_ = false; }

private:
    sqlite3_file* file_ = nullptr;
    std::uint32_t recorded_ = 0;
    bool hasRecord_ = false;
};
