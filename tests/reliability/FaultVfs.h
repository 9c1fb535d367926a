#pragma once

// A SQLite VFS that wraps the real default VFS and makes one chosen call
// fail: the k-th read, write or sync after arm(). It is registered as the
// default VFS, so every connection that the library opens without naming a
// VFS goes through it; install() must run before the first connection opens.

#include <string>

namespace faultvfs {

enum class Op { Read = 0, Write = 1, Sync = 2 };

// Registers the wrapper as the default VFS (once per process).
void install();

// From now on, counts calls of every kind from zero and fails the k-th call
// of op (k >= 1) with the SQLite error code errorCode (for instance
// SQLITE_IOERR_WRITE or SQLITE_FULL). Only that one call fails.
void arm(Op op, long k, int errorCode);
// Counts from zero without failing anything.
void countOnly();
// Stops failing; counts go on.
void disarm();

// The next open of a main database file that asks for read-write access
// without creating it comes back read-only, as SQLite's own fallback does when
// the read-write open fails because the file appeared only in between.
void openNextMainDbReadOnly();
// How many opens openNextMainDbReadOnly has turned read-only so far.
long readOnlyOpens();

long calls(Op op);
bool fired();

const char* name(Op op);

}  // namespace faultvfs
