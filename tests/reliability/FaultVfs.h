#pragma once

// A SQLite VFS that wraps the real default VFS and makes one chosen call
// fail: the k-th read, write or sync after arm(); an observer may follow
// every change of a file (observe()). It is registered as the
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

// The calls that change what a disk keeps of a file.
enum class Change { Write, Sync, Truncate };

// Told of every open, close, change and deletion that goes through the
// wrapper, on the thread of the SQLite call, for a model of what a disk keeps
// (PowerCut.h). file identifies an open file until closed() is told of it.
class FileObserver {
public:
    virtual ~FileObserver() = default;
    // path as SQLite named it; flags of the open; created: it did not exist.
    virtual void opened(const void* file, const char* path, int flags, bool created) = 0;
    virtual void closed(const void* file) = 0;
    // Before and after the call; rc is the call's result.
    virtual void changing(const void* file, Change change) = 0;
    virtual void changed(const void* file, Change change, int rc) = 0;
    // Before xDelete, which may clear syncDir (a folder that is never
    // synced), and after it.
    virtual void deleting(const char* path, int& syncDir) = 0;
    virtual void deleted(const char* path, int syncDir, int rc) = 0;
};

// From now on tells observer (null: nobody) of the calls above.
void observe(FileObserver* observer);

}  // namespace faultvfs
