/*
 * Works out each pause afresh from SQLite's count of failed attempts, so the handler needs only
 * the time-out, which travels inside its pointer argument.
 */
#include "sqlite/BusyWait.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>

namespace busywait {
namespace {

constexpr double kFirstPauseUs = 25;
constexpr double kGrowth = 1.125;
constexpr double kLongestPauseUs = 100000;  // as SQLite's own handler

int onBusy(void* timeout, int attempts) {
    const int pause = pauseMicroseconds(attempts, static_cast<int>(reinterpret_cast<std::intptr_t>(timeout)));
    if (pause <= 0) return 0;
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr || vfs->xSleep == nullptr) return 0;
    vfs->xSleep(vfs, pause);
    return 1;
}

}  // namespace

// Replays the earlier pauses in whole microseconds, as they were slept. With a 1000 ms time-out
// and attempts 2, 25 + 28 have been waited and the next pause is 31.
int pauseMicroseconds(int attempts, int timeoutMs) {
    const double timeoutUs = static_cast<double>(timeoutMs) * 1000;
    double waited = 0;
    double pause = kFirstPauseUs;
    for (int i = 0; i < attempts && waited < timeoutUs; ++i) {
        waited += static_cast<double>(static_cast<int>(pause));
        pause = std::min(pause * kGrowth, kLongestPauseUs);
    }
    if (waited >= timeoutUs) return 0;
    // The last pause is cut to the time left.
    return static_cast<int>(std::min(pause, timeoutUs - waited));
}

void install(sqlite3* connection, int timeoutMs) {
    sqlite3_busy_handler(connection, onBusy, reinterpret_cast<void*>(static_cast<std::intptr_t>(timeoutMs)));
}

}  // namespace busywait
