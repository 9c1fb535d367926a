#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sqlite/watch/ChangeWatcher.h"
#include "sqlite/watch/WatchLog.h"

// One watch of the watcher: its target and callback, the values it last knew,
// and the handshake that lets stop() wait for a running callback.
class ChangeWatcher::Subscription : public WatchSubscription {
public:
    Subscription(ChangeWatcher& owner, WatchTarget target, SchemaWatchCallback callback)
        : target(std::move(target)), owner_(owner), callback_(std::move(callback)) {}

    void stop() noexcept override {
        bool first = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            first = active_;
            active_ = false;
            // A callback that stops its own watch goes on to its end.
            if (runningOn_ != std::this_thread::get_id())
                idle_.wait(lock, [this] { return runningOn_ == std::thread::id(); });
        }
        if (!first) return;
        try {
            owner_.remove(this);
        } catch (const std::exception& e) {
            watchlog::logLine(watchlog::kStopFailedLine, watchlog::kStopFailed + std::string(e.what()));
        }
    }

    bool active() const noexcept override {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_;
    }

    // On the watcher thread, with none of the watcher's locks held.
    void deliver(const SchemaNotice& notice) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!active_) return;
            runningOn_ = std::this_thread::get_id();
        }
        try {
            callback_(notice);
        } catch (const std::exception& e) {
            watchlog::logLine(watchlog::kCallbackThrewLine, watchlog::kCallbackThrewStart + target.schemaName + watchlog::kCallbackThrewEnd + e.what());
        } catch (...) {
            watchlog::logLine(watchlog::kCallbackThrewLine, watchlog::kCallbackThrewStart + target.schemaName + watchlog::kCallbackThrewEnd + watchlog::kUnknownError);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            runningOn_ = std::thread::id();
        }
        idle_.notify_all();
    }

    SchemaNotice noticeOf(std::vector<SchemaChange> changes) const {
        SchemaNotice notice;
        notice.schemaName = target.schemaName;
        notice.domainId = target.domainId;
        notice.changes = std::move(changes);
        return notice;
    }

    const WatchTarget target;
    // Guarded by the owner's state mutex: the schema's values as the watch
    // last knew them (unless the schema was too large to copy), and the last
    // change set announced before it began.
    SchemaRows rows;
    bool tracked = true;
    std::uint64_t fromTicket = 0;

private:
    ChangeWatcher& owner_;
    const SchemaWatchCallback callback_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool active_ = true;
    std::thread::id runningOn_;  // the thread in the callback, if any
};

