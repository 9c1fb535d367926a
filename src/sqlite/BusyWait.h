#pragma once

struct sqlite3;

// How a connection of the store waits for a lock that another connection
// holds: the same time-out as sqlite3_busy_timeout, but the first pauses are
// tens of microseconds and each is an eighth longer than the one before, so a
// writer that meets a brief read lock (another process looking at the file)
// goes on almost as soon as it is released instead of sleeping a whole
// millisecond or more. Like SQLite's own handler, the time-out counts the
// pauses asked for, through the default file system's sleep.
//
// The handler keeps no state; it runs on the thread of the statement that
// waits.
namespace busywait {

// Installs the handler on connection, replacing any busy handler or time-out.
void install(sqlite3* connection, int timeoutMs);

// The pause before the attempt after `attempts` failed ones, in microseconds,
// and the sum of the pauses before it; 0 once the sum has reached the time-out.
int pauseMicroseconds(int attempts, int timeoutMs);

}  // namespace busywait
