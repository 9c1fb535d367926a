#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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
    // A committed change set, shared by the watches it is reported to.
    using Changes = std::shared_ptr<const std::vector<AnnouncedChange>>;

    Subscription(ChangeWatcher& owner, WatchTarget target, platform::FileIdentity file,
                 SchemaWatchCallback callback)
        : target(std::move(target)), file(file), owner_(owner), callback_(std::move(callback)) {}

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
    const platform::FileIdentity file;
    // Guarded by the file's mutex: the schema's values as the watch last knew
    // them (unless the schema was too large to copy); whether its first read
    // is still under way (it is then neither read nor told anything); the
    // last change set announced before that read, which the read holds; and
    // the committed change sets of its scope after it, not yet reported.
    SchemaRows rows;
    bool tracked = true;
    bool starting = true;
    std::uint64_t fromTicket = 0;
    std::deque<Changes> backlog;

private:
    ChangeWatcher& owner_;
    const SchemaWatchCallback callback_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool active_ = true;
    std::thread::id runningOn_;  // the thread in the callback, if any
};

