#pragma once

struct sqlite3;

// How a connection of the store waits for a lock that another connection
// holds: the same time-out as sqlite3_busy_timeout, and the same pauses as
// SQLite's own handler after four short ones of 50, 100, 200 and 400
// microseconds. A writer that meets a brief read lock (another process
// looking at the file) goes on soon after it is released instead of sleeping
// a whole millisecond; writers that wait for each other soon sleep as long as
// with SQLite's handler (shorter pauses throughout made eight threads that
// write to one file a third slower). Like SQLite's own handler, the time-out
// counts the pauses asked for, through the default file system's sleep.
//
// The handler keeps no state; it runs on the thread of the statement that
// waits.
namespace busywait {

// Installs the handler on connection, replacing any busy handler or time-out.
void install(sqlite3* connection, int timeoutMs);

// The pause, in microseconds, before the attempt that follows `attempts`
// failed ones; 0 once the pauses before it add up to the time-out.
int pauseMicroseconds(int attempts, int timeoutMs);

}  // namespace busywait
