#include "sqlite/store/WalIndexStamp.h"

#include <sqlite3.h>

namespace {

// The wal-index header of every SQLite since the write-ahead log exists:
// iVersion, unused, iChange, isInit, bigEndCksum, szPage, mxFrame, nPage,
// aFrameCksum[2], aSalt[2], aCksum[2], in the machine's byte order.
constexpr std::uint32_t kKnownVersion = 3007000;
constexpr std::size_t kIsInitByte = 12;
// The size of a region of the wal-index, as SQLite maps it.
constexpr int kRegionSize = 32768;

void copyHeader(const volatile std::uint32_t* from, WalIndexStamp::Header& to) noexcept {
    for (std::size_t i = 0; i < WalIndexStamp::kHeaderWords; ++i) to[i] = from[i];
}

}  // namespace

bool WalIndexStamp::readHeader(const volatile std::uint32_t* region, sqlite3_file* file,
                               Header& header) noexcept {
    // The writer stores the second copy, a barrier, then the first: a first
    // copy read before the barrier that equals the second read after it was
    // complete when it was read.
    Header second;
    copyHeader(region, header);
    file->pMethods->xShmBarrier(file);
    copyHeader(region + kHeaderWords, second);
    if (header != second || header[0] != kKnownVersion) return false;
    return reinterpret_cast<const unsigned char*>(header.data())[kIsInitByte] == 1;
}

bool WalIndexStamp::arm(sqlite3* connection) {
    disarm();
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap == nullptr || file->pMethods->xShmBarrier == nullptr)
        return false;
    // bExtend 0: an open wal-index is mapped as it is; nothing is created or grown.
    void volatile* region = nullptr;
    if (file->pMethods->xShmMap(file, 0, kRegionSize, 0, &region) != SQLITE_OK || region == nullptr)
        return false;
    region_ = static_cast<const volatile std::uint32_t*>(region);
    file_ = file;
    return true;
}

void WalIndexStamp::disarm() noexcept {
    region_ = nullptr;
    file_ = nullptr;
    hasRecord_ = false;
}

WalIndexStamp::Look WalIndexStamp::look(Header& seen) const noexcept {
    if (region_ == nullptr || !readHeader(region_, file_, seen)) return Look::Unknown;
    return hasRecord_ && seen == recorded_ ? Look::Unchanged : Look::Changed;
}

void WalIndexStamp::record(const Header& seen) noexcept {
    recorded_ = seen;
    hasRecord_ = region_ != nullptr;
}
