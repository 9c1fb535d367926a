/*
 * Waits out a locked database by sleeping in growing steps until a time budget is used up. SQLite
 * calls the installed handler with the count of earlier tries, and the time already waited is
 * recomputed from that count.
 */
#include "sqlite/toolkit/BusyWait.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace busywait {
namespace {

// The pauses in microseconds: four short ones, then those of SQLite's own
// handler; the last is repeated until the time-out.
constexpr int kPausesUs[] = {50,    100,   200,   400,   1000,  2000,  5000,  10000,
                             15000, 20000, 25000, 25000, 25000, 50000, 50000, 100000};
constexpr int kPauseCount = static_cast<int>(std::size(kPausesUs));

// The pointer is the millisecond count itself, never dereferenced. Returning 0 makes SQLite give
// up with SQLITE_BUSY.
int onBusy(void* timeout, int attempts) {
    const int pause = pauseMicroseconds(attempts, static_cast<int>(reinterpret_cast<std::intptr_t>(timeout)));
    if (pause <= 0) return 0;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->xSleep == nullptr) return 0;
    vfs->xSleep(vfs, pause);
    return 1;
}

}  // namespace

int pauseMicroseconds(int attempts, int timeoutMs) {
    const long long timeoutUs = static_cast<long long>(timeoutMs) * 1000;
    long long waited = 0;
    for (int i = 0; i < attempts && waited < timeoutUs; ++i) waited += kPausesUs[std::min(i, kPauseCount - 1)];
    if (waited >= timeoutUs) return 0;
    // The last pause is cut to the time left: with 2 ms, five attempts have waited 1750, so 250
    // remain instead of 2000.
    return static_cast<int>(std::min<long long>(kPausesUs[std::min(attempts, kPauseCount - 1)], timeoutUs - waited));
}

void install(sqlite3* connection, int timeoutMs) {
    sqlite3_busy_handler(connection, onBusy, reinterpret_cast<void*>(static_cast<std::intptr_t>(timeoutMs)));
}

}  // namespace busywait
