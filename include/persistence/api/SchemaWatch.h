#pragma once

#include <chrono>
#include <memory>

#include "persistence/Export.h"
#include "persistence/dao/SchemaNotice.h"

class WatchSubscription;

// The handle of one watch of a schema (KeyValueSchema::watch). The watch runs
// while the handle lives; destroying the handle, or stop(), ends it. Movable,
// not copyable; a default-constructed or moved-from handle watches nothing.
//
// Notices. A change set that a flush of this schema committed in this process
// (through any schema object) is reported right after its commit with its
// exact commands, once, in commit order. A change set that failed or was
// rolled back is never reported. Commits of other processes and connections
// on the same database file are seen within one poll interval
// (setPollInterval; up to about five for a large schema, see Cost): the watch
// reads the schema again and reports each key whose stored values differ from
// what it knew, once; commits close together may come as one notice, and a
// set that stores exactly the value, type and version a key already had is
// not seen. Only the schema's own scope counts.
// Nothing is added to the database file. When the exact keys cannot be known
// (see SchemaNotice::wholeSchema) a whole-schema notice is sent instead: a
// watch never gets a wrong key list.
//
// Callbacks run on one watcher thread of the library, which exists only while
// at least one watch does. They run without any lock of the library held, so
// a callback may read and write the watched schema (a write is reported to it
// in turn). A callback that throws is logged; the other watches go on.
//
// A callback that writes uses a schema object of its own (not a copy that
// another thread uses: copies share their pending changes).
//
// Cost: nothing while no watch exists. While one exists in the process, every
// change set of the process is announced to the watcher, and one of a single
// command runs in a transaction. Each commit of another connection makes the
// watcher read every watched schema once more; with SQLite's rollback journal
// that read holds off the file's writers while it lasts. A read is followed
// by a pause of twenty times its length, at most four poll intervals, so that
// the watcher holds the file for a small share of the time: for a large
// schema the delay can reach about five poll intervals.
//
// Threads: the handle may be destroyed on any thread, also while its callback
// runs: stop() then waits for that call to end, unless it is called from that
// callback itself.
class PERSISTENCE_API SchemaWatch {
public:
    SchemaWatch() noexcept;
    SchemaWatch(SchemaWatch&& other) noexcept;
    SchemaWatch& operator=(SchemaWatch&& other) noexcept;
    SchemaWatch(const SchemaWatch&) = delete;
    SchemaWatch& operator=(const SchemaWatch&) = delete;
    ~SchemaWatch();

    // Ends the watch; a second call does nothing.
    void stop() noexcept;
    // Whether the watch is running.
    bool active() const noexcept;

    // The longest pause between two looks at a watched file for commits of
    // other processes (default 20 ms, at least 1 ms). Process-wide.
    static void setPollInterval(std::chrono::milliseconds interval) noexcept;
    static std::chrono::milliseconds pollInterval() noexcept;

private:
    // Made by KeyValueSchema::watch around a registered watch.
    friend class SchemaWatchInternal;
    explicit SchemaWatch(std::shared_ptr<WatchSubscription> subscription) noexcept;

    std::shared_ptr<WatchSubscription> subscription_;
};
