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
// Notices. After each change set that a flush of this schema committed to the
// database file (by any schema object, thread or process using that file), the
// callback receives the keys that changed and how, in the schema's scope, in
// commit order, once per change set. A change set that failed or was rolled
// back is never reported. Changes committed in this process are reported
// right after their commit; changes of another process within one poll
// interval (setPollInterval). When the exact keys cannot be known (see
// SchemaNotice::wholeSchema), a whole-schema notice is sent instead: a watch
// never gets a wrong key list.
//
// Callbacks run on one watcher thread of the library, which exists only while
// at least one watch does. They run without any lock of the library held, so
// a callback may read and write the watched schema (a write is reported to it
// in turn). A callback that throws is logged; the other watches go on.
//
// Threads: the handle may be destroyed on any thread, also while its callback
// runs: stop() then waits for that call to end, unless it is called from that
// callback itself.
class PERSISTENCE_API SchemaWatch {
public:
    SchemaWatch() noexcept;
    // Takes over a registered watch (used by KeyValueSchema::watch).
    explicit SchemaWatch(std::shared_ptr<WatchSubscription> subscription) noexcept;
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
    std::shared_ptr<WatchSubscription> subscription_;
};
