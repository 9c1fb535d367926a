#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct sqlite3;
struct sqlite3_file;

// A look without any lock at whether any connection may have committed to a
// database in write-ahead-log mode.
//
// Every commit of any connection, in this process or another, rewrites the
// header at the start of the wal-index (the file's "-shm" mapping): two
// copies of 48 bytes, the second written first, then a barrier, then the
// first. The header holds the log's frame count, salts and checksums, so it
// never comes back to an earlier value while a connection keeps the file
// open. Reading the first copy, the VFS's shared-memory barrier, then the
// second, and finding them equal gives a header that was complete; finding it
// equal to a header read earlier means that no commit ended in between.
//
// The stamp only says "unchanged since the recorded header" or "maybe
// changed"; its owner answers "maybe" by the reliable check (PRAGMA
// data_version) and then records the header it read BEFORE that check, never
// one read after it: a commit between the check and a later read of the
// header would otherwise be taken as already seen.
//
// One per connection, used by that connection's owner alone.
class WalIndexStamp {
public:
    static constexpr std::size_t kHeaderWords = 12;  // 48 bytes
    using Header = std::array<std::uint32_t, kHeaderWords>;

    // Reads the two copies of the header at region into header, with the
    // shared-memory barrier of file's VFS between them: true when they agree
    // and hold an initialized header of the known layout. region points at
    // the start of the wal-index, aligned for 32-bit words.
    static bool readHeader(const volatile std::uint32_t* region, sqlite3_file* file,
                           Header& header) noexcept;

    // Maps the wal-index of connection's main database through its VFS,
    // without extending or creating it. Call only when the connection is in
    // WAL mode and has completed a read, so that its wal-index is open
    // (otherwise the VFS would open one). False, and unarmed, when the VFS
    // has no shared memory or the header is not of the known layout.
    bool arm(sqlite3* connection);
    // Drops the mapping; call before the connection closes.
    void disarm() noexcept;
    bool armed() const { return region_ != nullptr; }

    enum class Look {
        Unchanged,  // complete and equal to the recorded header: no commit since
        Changed,    // complete but different (or nothing recorded yet)
        Unknown,    // unarmed, or the two copies disagree (a commit is being written)
    };
    // Reads the current header into seen and compares it with the recorded one.
    Look look(Header& seen) const noexcept;
    // Keeps seen, the header of a look that said Changed, for the next look.
    void record(const Header& seen) noexcept;
    // Leaves nothing recorded: the next look says Changed at best.
    void forget() noexcept { hasRecord_ = false; }

private:
    const volatile std::uint32_t* region_ = nullptr;
    sqlite3_file* file_ = nullptr;
    Header recorded_{};
    bool hasRecord_ = false;
};
