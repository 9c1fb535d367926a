/*
 * Compares the change counter, read through the connection's own file handle, with the one last
 * recorded. While unarmed, look answers Unknown and record keeps nothing.
 */
#include "sqlite/store/ChangeCounterStamp.h"

#include <sqlite3.h>

namespace {

// Bytes 18 to 27 of the database header: the write and read format versions
// (1: rollback journal, 2: WAL), four more, then the change counter.
constexpr int kFirstByte = 18;
constexpr int kBytes = 10;
constexpr unsigned char kRollbackFormat = 1;

}  // namespace

bool ChangeCounterStamp::arm(sqlite3* connection) {
    disarm();
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->xRead == nullptr)
        return false;
    // SQLite owns this handle, which is gone once the connection closes.
    file_ = file;
    return true;
}

void ChangeCounterStamp::disarm() noexcept {
    file_ = nullptr;
    hasRecord_ = false;
}

ChangeCounterStamp::Look ChangeCounterStamp::look(std::uint32_t& seen) const noexcept {
    if (file_ == nullptr) return Look::Unknown;
    unsigned char header[kBytes];
    // An empty file gives a short-read error here, hence Unknown.
    if (file_->pMethods->xRead(file_, header, kBytes, kFirstByte) != SQLITE_OK) return Look::Unknown;
    if (header[0] != kRollbackFormat || header[1] != kRollbackFormat) return Look::Unknown;
    // The counter is big-endian and starts at file offset 24, which is index 6 here: bytes 0, 0,
    // 1, 2 give 258.
    seen = (std::uint32_t(header[6]) << 24) | (std::uint32_t(header[7]) << 16) | (std::uint32_t(header[8]) << 8) |
           std::uint32_t(header[9]);
    return hasRecord_ && seen == recorded_ ? Look::Unchanged : Look::Changed;
}

void ChangeCounterStamp::record(std::uint32_t seen) noexcept {
    recorded_ = seen;
    hasRecord_ = file_ != nullptr;
}
