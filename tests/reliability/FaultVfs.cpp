/*
 * Puts a pass-through layer between SQLite and its default VFS that can fail one counted read,
 * write or sync and report file changes to an observer. install() comes first: it looks up the
 * real VFS and registers the wrapper in front of it. From then on xOpen pairs each SQLite file
 * handle with a real one, and the x functions unwrap the handle and forward the call. The
 * counters, the armed fault and the observer are process-wide atomics, shared by all connections.
 */
#include "FaultVfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace faultvfs {

namespace {

// Set by install(). SQLite passes the wrapper as the first argument of the VFS functions below, so
// they ignore it and pass this pointer on instead.
sqlite3_vfs* real = nullptr;
sqlite3_vfs wrapper;
std::atomic<long> counts[3];
// -1 equals no Op value, so nothing fails while it is set, though shouldFail() still counts.
std::atomic<int> armedOp{-1};
std::atomic<long> armedAt{0};
std::atomic<int> armedCode{SQLITE_OK};
std::atomic<bool> hasFired{false};
std::atomic<bool> nextOpenReadOnly{false};
std::atomic<long> readOnlyOpenCount{0};
std::atomic<FileObserver*> observer{nullptr};

// Tells the observer, if any, of a change around the call.
template <typename Call>
int observed(sqlite3_file* f, Change change, Call call) {
    // Loaded once, so that both callbacks reach the same observer even if observe() swaps it
    // during the call.
    FileObserver* o = observer.load();
    if (o != nullptr) o->changing(f, change);
    const int rc = call();
    if (o != nullptr) o->changed(f, change, rc);
    return rc;
}

// Counts the call and tells whether it is the one to fail.
bool shouldFail(Op op) {
    // The atomic increment gives each call its own number, starting at 1. After arm(Op::Write, 3,
    // code) the third write gets n == 3 and fails; the fourth gets 4 and passes.
    const long n = ++counts[static_cast<int>(op)];
    if (armedOp.load() != static_cast<int>(op) || n != armedAt.load()) return false;
    hasFired = true;
    return true;
}

// base must stay the first member: SQLite holds a pointer to it, and inner() casts that pointer
// back to File.
struct File {
    sqlite3_file base;
    sqlite3_file* inner;  // the real VFS's file, placed right after this struct
};

sqlite3_file* inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

int xClose(sqlite3_file* f) {
    // Told before the real close, while the handle still identifies an open file.
    if (FileObserver* o = observer.load()) o->closed(f);
    return inner(f)->pMethods->xClose(inner(f));
}
int xRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    if (shouldFail(Op::Read)) return armedCode.load();
    return inner(f)->pMethods->xRead(inner(f), buf, amount, offset);
}
int xWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    // An injected failure returns before the real call, so the file stays unchanged and the
    // observer hears nothing of it.
    if (shouldFail(Op::Write)) return armedCode.load();
    return observed(f, Change::Write, [&] { return inner(f)->pMethods->xWrite(inner(f), buf, amount, offset); });
}
// Op has no value for truncation, so this is observed but neither counted nor failed.
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return observed(f, Change::Truncate, [&] { return inner(f)->pMethods->xTruncate(inner(f), size); });
}
int xSync(sqlite3_file* f, int flags) {
    if (shouldFail(Op::Sync)) return armedCode.load();
    return observed(f, Change::Sync, [&] { return inner(f)->pMethods->xSync(inner(f), flags); });
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return inner(f)->pMethods->xFileSize(inner(f), size); }
int xLock(sqlite3_file* f, int level) { return inner(f)->pMethods->xLock(inner(f), level); }
int xUnlock(sqlite3_file* f, int level) { return inner(f)->pMethods->xUnlock(inner(f), level); }
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return inner(f)->pMethods->xFileControl(inner(f), op, arg);
}
int xSectorSize(sqlite3_file* f) { return inner(f)->pMethods->xSectorSize(inner(f)); }
int xDeviceCharacteristics(sqlite3_file* f) { return inner(f)->pMethods->xDeviceCharacteristics(inner(f)); }
int xShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return inner(f)->pMethods->xShmMap(inner(f), region, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return inner(f)->pMethods->xShmLock(inner(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) { inner(f)->pMethods->xShmBarrier(inner(f)); }
int xShmUnmap(sqlite3_file* f, int deleteFlag) { return inner(f)->pMethods->xShmUnmap(inner(f), deleteFlag); }
// Method tables by the version of the real file's table. Memory mapping
// (version 3) is left out, so that every read goes through xRead.
sqlite3_io_methods methodsV1;
sqlite3_io_methods methodsV2;

void initMethods() {
    sqlite3_io_methods m{};
    m.iVersion = 1;
    m.xClose = xClose;
    m.xRead = xRead;
    m.xWrite = xWrite;
    m.xTruncate = xTruncate;
    m.xSync = xSync;
    m.xFileSize = xFileSize;
    m.xLock = xLock;
    m.xUnlock = xUnlock;
    m.xCheckReservedLock = xCheckReservedLock;
    m.xFileControl = xFileControl;
    m.xSectorSize = xSectorSize;
    m.xDeviceCharacteristics = xDeviceCharacteristics;
    methodsV1 = m;
    // methodsV1 was copied before this point, so its shared-memory entries stay null; only
    // methodsV2 gets them.
    m.iVersion = 2;
    m.xShmMap = xShmMap;
    m.xShmLock = xShmLock;
    m.xShmBarrier = xShmBarrier;
    m.xShmUnmap = xShmUnmap;
    methodsV2 = m;
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    // The real file's bytes start right behind this struct, in the space that install() adds to
    // szOsFile.
    file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
    // SQLite calls xClose after a failed open only if pMethods is set, so null must stand until
    // the real open has set its own table.
    file->base.pMethods = nullptr;
    const int asked = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE;
    // The exchange comes last in the condition, so that only an open that matches the flags uses
    // up the request. A journal open or a creating open leaves it pending.
    if ((flags & asked) == asked && (flags & SQLITE_OPEN_CREATE) == 0 && nextOpenReadOnly.exchange(false)) {
        flags = (flags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY;
        ++readOnlyOpenCount;
    }
    FileObserver* o = observer.load();
    // Existence must be checked before the real open, which may create the file. It starts as 1,
    // and goes back to 1 if the check fails, so a file is reported as created only when it was
    // seen to be absent.
    int existed = 1;
    if (o != nullptr && name != nullptr && (flags & SQLITE_OPEN_CREATE) != 0 &&
        real->xAccess(real, name, SQLITE_ACCESS_EXISTS, &existed) != SQLITE_OK)
        existed = 1;
    const int rc = real->xOpen(real, name, file->inner, flags, outFlags);
    // Depends on the real table and not on rc: if a failed open still set pMethods, SQLite will
    // close the file, and that close has to reach the real one.
    if (file->inner->pMethods != nullptr)
        file->base.pMethods = file->inner->pMethods->iVersion >= 2 ? &methodsV2 : &methodsV1;
    if (o != nullptr && rc == SQLITE_OK && name != nullptr) o->opened(f, name, flags, existed == 0);
    return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    FileObserver* o = observer.load();
    // The observer gets syncDir by reference and may change it, so the real delete and deleted()
    // both see the changed value.
    if (o != nullptr) o->deleting(name, syncDir);
    const int rc = real->xDelete(real, name, syncDir);
    if (o != nullptr) o->deleted(name, syncDir, rc);
    return rc;
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return real->xAccess(real, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return real->xFullPathname(real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return real->xDlOpen(real, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { real->xDlError(real, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return real->xDlSym(real, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { real->xDlClose(real, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return real->xRandomness(real, n, out); }
int xSleep(sqlite3_vfs*, int us) { return real->xSleep(real, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return real->xGetLastError(real, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return real->xCurrentTimeInt64(real, out); }

}  // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        // Must come before the registration below. Looked up afterwards, the default would be the
        // wrapper itself and each forwarded call would recurse without end.
        real = sqlite3_vfs_find(nullptr);
        initMethods();
        wrapper = sqlite3_vfs{};
        wrapper.iVersion = 2;
        // SQLite allocates this many bytes per open file: the struct, 16 bytes with 8-byte
        // pointers, plus what the real VFS needs.
        wrapper.szOsFile = static_cast<int>(sizeof(File)) + real->szOsFile;
        wrapper.mxPathname = real->mxPathname;
        wrapper.zName = "reliability-fault";
        wrapper.xOpen = xOpen;
        wrapper.xDelete = xDelete;
        wrapper.xAccess = xAccess;
        wrapper.xFullPathname = xFullPathname;
        wrapper.xDlOpen = xDlOpen;
        wrapper.xDlError = xDlError;
        wrapper.xDlSym = xDlSym;
        wrapper.xDlClose = xDlClose;
        wrapper.xRandomness = xRandomness;
        wrapper.xSleep = xSleep;
        wrapper.xCurrentTime = xCurrentTime;
        wrapper.xGetLastError = xGetLastError;
        wrapper.xCurrentTimeInt64 = xCurrentTimeInt64;
        sqlite3_vfs_register(&wrapper, 1);
    });
}

void arm(Op op, long k, int errorCode) {
    // Disarmed first and armed last, so that a call on another thread cannot match a half-updated
    // mix of old and new settings.
    armedOp = -1;
    for (auto& c : counts) c = 0;
    hasFired = false;
    armedCode = errorCode;
    armedAt = k;
    armedOp = static_cast<int>(op);
}

// Call numbers start at 1, so position 0 is never reached and the chosen op does not matter.
void countOnly() { arm(Op::Read, 0, SQLITE_OK); }

void disarm() { armedOp = -1; }

void observe(FileObserver* o) { observer = o; }

void openNextMainDbReadOnly() { nextOpenReadOnly = true; }

long readOnlyOpens() { return readOnlyOpenCount.load(); }

// Includes the call that was made to fail, since shouldFail() counts before it decides.
long calls(Op op) { return counts[static_cast<int>(op)].load(); }

bool fired() { return hasFired.load(); }

const char* name(Op op) {
    switch (op) {
        case Op::Read: return "read";
        case Op::Write: return "write";
        case Op::Sync: return "sync";
    }
    return "?";
}

}  // namespace faultvfs
