#pragma once

#include <chrono>
#include <memory>

#include "persistence/dao/SchemaNotice.h"

// One registered watch. stop() ends it: once stop() has returned, the
// callback is not running and will not be called again, except when stop() is
// called from that callback itself, which then finishes normally.
class WatchSubscription {
public:
    virtual ~WatchSubscription() = default;
    virtual void stop() noexcept = 0;
    virtual bool active() const noexcept = 0;
};

// A DB DAO that can report the committed changes of its schema. The schema
// API asks its DB DAO for this interface; a DAO without it cannot be watched.
class WatchSource {
public:
    virtual ~WatchSource() = default;
    // Registers callback for the changes committed from now on. Throws a
    // member of the _BaseDaoException family when the watch cannot start.
    virtual std::shared_ptr<WatchSubscription> watch(SchemaWatchCallback callback) = 0;
};

// The longest pause between two looks of the watcher at a watched file, and
// so (with the spacing of reads of large schemas) the bound of the delay of a
// notice about another process's commit.
// Process-wide; takes effect at the watcher's next pause.
std::chrono::milliseconds watchPollInterval() noexcept;
void setWatchPollInterval(std::chrono::milliseconds interval) noexcept;
