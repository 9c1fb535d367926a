/*
 * Tells watch callbacks about changes that are committed to database files. subscribe notes where
 * the log ends, files the subscription under its path and starts the one watcher thread if it is
 * not running. That thread wakes on committed() or after the poll interval, reads the new log rows
 * of each watched file under the state mutex, and calls the callbacks only after releasing it.
 * Where both are needed, the lifecycle mutex is taken before the state mutex. Stopping the last
 * watch ends the thread, which is joined with no lock held.
 */
#include "sqlite/ChangeWatcher.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/LogService.h"
#include "platform/NoDestructor.h"
#include "sqlite/ChangeLogReader.h"
#include "sqlite/ChangeLogSql.h"

namespace {

constexpr char kSource[] = "ChangeWatcher";
constexpr int kCallbackThrewLine = 100;
constexpr int kReadFailedLine = 101;
constexpr char kCallbackThrewStart[] = "ChangeWatcher: a watch callback of schema '";
constexpr char kCallbackThrewEnd[] = "' threw: ";
constexpr char kUnknownError[] = "an exception of unknown type";
constexpr char kReadFailedStart[] = "ChangeWatcher: cannot read the change log of ";

// Watches in the process; read without a lock by committed().
std::atomic<std::size_t> watching{0};

void logLine(int line, const std::string& message) {
    LogService::getDefaultInstance()->logError(LogService::format(kSource, line, message));
}

// A kind this code does not know is reported as CLEARED, the widest of the three.
SchemaChange::Kind changeKind(int kind) {
    switch (kind) {
        case changelog::kSet: return SchemaChange::SET;
        case changelog::kRemove: return SchemaChange::REMOVED;
        default: return SchemaChange::CLEARED;
    }
}

bool concerns(const WatchTarget& target, const LoggedChange& change) {
    return change.schemaId == target.schemaId && change.appId == target.appId &&
           change.userId == target.userId && change.deviceId == target.deviceId;
}

}  // namespace

// One watch and its callback. mutex_ guards active_ and runningOn_, which together let stop on
// another thread wait until the callback has returned.
class ChangeWatcher::Subscription : public WatchSubscription {
public:
    Subscription(ChangeWatcher& owner, WatchTarget target, SchemaWatchCallback callback, std::int64_t fromSeq)
        : target(std::move(target)), fromSeq(fromSeq), owner_(owner), callback_(std::move(callback)) {}

    // Clears active_ before waiting, so no new callback can start in the meantime. Inside the
    // callback itself the wait is skipped, because it would wait for its own end.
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
        // Repeated calls also wait for a running callback, but only the first takes the watch off
        // the owner's list.
        if (!first) return;
        try {
            // Called with mutex_ released: remove may join the watcher thread, and that thread
            // needs mutex_ to finish deliver.
            owner_.remove(this);
        } catch (const std::exception& e) {
            logLine(kReadFailedLine, std::string("ChangeWatcher: stopping a watch failed: ") + e.what());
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
            // A notice queued before the watch was stopped is dropped here.
            if (!active_) return;
            runningOn_ = std::this_thread::get_id();
        }
        try {
            // Runs without mutex_, so the callback may call stop or active on its own
            // subscription.
            callback_(notice);
        } catch (const std::exception& e) {
            logLine(kCallbackThrewLine, kCallbackThrewStart + target.schemaName + kCallbackThrewEnd + e.what());
        } catch (...) {
            logLine(kCallbackThrewLine, kCallbackThrewStart + target.schemaName + kCallbackThrewEnd + kUnknownError);
        }
        {
            // Reached after an exception too; otherwise a stop on another thread would wait
            // forever.
            std::lock_guard<std::mutex> lock(mutex_);
            runningOn_ = std::thread::id();
        }
        idle_.notify_all();
    }

    const WatchTarget target;
    // Rows up to this sequence number were committed before the watch began.
    // Guarded by the owner's state mutex.
    std::int64_t fromSeq;

private:
    ChangeWatcher& owner_;
    const SchemaWatchCallback callback_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    bool active_ = true;
    std::thread::id runningOn_;  // the thread in the callback, if any
};

// The state shared by the subscriptions of one database path: a single reader and a single
// position in the log. Guarded by the owner's state mutex.
struct ChangeWatcher::WatchedFile {
    std::unique_ptr<ChangeLogReader> reader;
    std::int64_t lastSeq = 0;  // the newest row read
    std::int64_t dataVersion = 0;
    bool versionKnown = false;
    std::string lastError;  // logged once until the reads succeed again
    std::vector<std::shared_ptr<Subscription>> subscriptions;
};

// A notice queued for after the state mutex is released. The shared pointer keeps the subscription
// alive if it is taken off the list in between.
struct ChangeWatcher::Delivery {
    std::shared_ptr<Subscription> subscription;
    SchemaNotice notice;
};

ChangeWatcher& ChangeWatcher::instance() {
    static platform::NoDestructor<ChangeWatcher> watcher;
    return *watcher;
}

void ChangeWatcher::committed() noexcept {
    // With nothing watched, a commit costs one atomic load and takes no lock.
    if (watching.load(std::memory_order_acquire) == 0) return;
    instance().wake();
}

void ChangeWatcher::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        // The flag stays set while the thread is busy with a pass, so its next wait returns at
        // once and the commit is not missed.
        wakeRequested_ = true;
    }
    wakeCondition_.notify_all();
}

std::size_t ChangeWatcher::watchCount() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return watches_;
}

bool ChangeWatcher::threadRunning() const {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    return workerRunning_;
}

std::shared_ptr<WatchSubscription> ChangeWatcher::subscribe(const WatchTarget& target,
                                                            SchemaWatchCallback callback) {
    // The log and the starting point are settled before any lock is taken:
    // making the log may wait for the file's write lock.
    auto reader = std::make_unique<ChangeLogReader>(target.dbPath);
    // No row can lie after the largest number, so this fetches only the log's end and its data
    // version.
    const ChangeLogSnapshot start = reader->readAfter(std::numeric_limits<std::int64_t>::max());
    const std::int64_t baseline = start.lastSeq;
    auto subscription = std::make_shared<Subscription>(*this, target, std::move(callback), baseline);

    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            std::unique_ptr<WatchedFile>& file = files_[target.dbPath];
            if (!file) {
                file = std::make_unique<WatchedFile>();
                file->reader = std::move(reader);
                file->lastSeq = baseline;
                file->dataVersion = start.dataVersion;
                file->versionKnown = true;
            } else {
                // The file's own position may lag behind. If it is at 40 and the log ended at 45,
                // rows 41 to 45 are still read for the older watches, and this one starts with 46.
                // The new reader is not needed and closes on return.
                subscription->fromSeq = std::max(baseline, file->lastSeq);
            }
            file->subscriptions.push_back(subscription);
            ++watches_;
            watching.fetch_add(1, std::memory_order_release);
        }
        if (!workerRunning_) {
            if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
                // A callback on a thread that was told to stop watches again:
                // that thread goes on.
                std::lock_guard<std::mutex> wakeLock(wakeMutex_);
                // Gives the thread its own number back, so the check in run passes and the loop
                // continues after the callback.
                generation_ = lastGeneration_;
            } else {
                // A thread that stopped its own last watch is still joinable, and assigning over a
                // joinable std::thread ends the program. It is moved out first and joined below.
                finished = std::move(worker_);
                std::uint64_t generation = 0;
                {
                    std::lock_guard<std::mutex> wakeLock(wakeMutex_);
                    generation = ++lastGeneration_;
                    generation_ = generation;
                }
                worker_ = std::thread([this, generation] { run(generation); });
            }
            workerRunning_ = true;
        }
    }
    // Joined after the locks are released, since the old thread may still be in a callback that
    // needs them.
    if (finished.joinable()) finished.join();
    return subscription;
}

void ChangeWatcher::remove(Subscription* subscription) {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        bool last = false;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            const auto found = files_.find(subscription->target.dbPath);
            if (found == files_.end()) return;
            auto& list = found->second->subscriptions;
            const auto it = std::find_if(list.begin(), list.end(),
                                         [&](const auto& held) { return held.get() == subscription; });
            if (it == list.end()) return;
            list.erase(it);
            // Dropping the entry also closes the file's reader, and it means that a listed file
            // has at least one subscription.
            if (list.empty()) files_.erase(found);
            --watches_;
            watching.fetch_sub(1, std::memory_order_release);
            last = watches_ == 0;
        }
        if (last && workerRunning_) {
            {
                std::lock_guard<std::mutex> wakeLock(wakeMutex_);
                // Run compares this number with its own, so the thread returns at its next check.
                generation_ = 0;
            }
            wakeCondition_.notify_all();
            workerRunning_ = false;
            // The watcher thread that stops its last watch ends by itself
            // once the callback returns.
            if (worker_.get_id() != std::this_thread::get_id()) finished = std::move(worker_);
        }
    }
    if (finished.joinable()) finished.join();
}

// Each thread carries the number it was started with and returns once generation_ differs. The
// timed wake-up finds commits of other processes, which cannot call committed() here.
void ChangeWatcher::run(std::uint64_t generation) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeCondition_.wait_for(lock, watchPollInterval(),
                                    [&] { return wakeRequested_ || generation_ != generation; });
            if (generation_ != generation) return;
            // Cleared before the files are read, so a commit during the pass causes another one.
            wakeRequested_ = false;
        }
        std::vector<Delivery> deliveries;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            for (auto& entry : files_) poll(*entry.second, deliveries);
        }
        // With the state mutex free, a callback can start or stop watches without blocking on its
        // own thread.
        for (Delivery& delivery : deliveries) delivery.subscription->deliver(delivery.notice);
    }
}

// Compares data versions first, which spares reading the log when no other connection has
// committed. Otherwise it reads the rows after lastSeq and queues notices for the caller to
// deliver.
void ChangeWatcher::poll(WatchedFile& file, std::vector<Delivery>& deliveries) {
    // Queues a notice without keys for each subscription of the file, for cases where the rows
    // cannot tell what changed.
    const auto wholeSchema = [&] {
        for (const auto& subscription : file.subscriptions) {
            Delivery delivery{subscription, SchemaNotice()};
            delivery.notice.schemaName = subscription->target.schemaName;
            delivery.notice.domainId = subscription->target.domainId;
            delivery.notice.wholeSchema = true;
            deliveries.push_back(std::move(delivery));
        }
    };
    // When a read throws, dataVersion and lastSeq keep their values, so the next look still sees a
    // difference and starts from the same row.
    try {
        if (file.versionKnown && file.reader->dataVersion() == file.dataVersion) return;
        ChangeLogSnapshot snapshot = file.reader->readAfter(file.lastSeq);
        const bool versionWasKnown = file.versionKnown;
        file.versionKnown = true;
        file.dataVersion = snapshot.dataVersion;
        file.lastError.clear();

        // Sequence numbers run without gaps, so after row 500 the next must be 501. If the first
        // row read is 1501, the rows between were pruned; a log that ends below 500 was emptied or
        // made anew.
        const bool lost = snapshot.recreated || snapshot.lastSeq < file.lastSeq ||
                          (!snapshot.changes.empty() && snapshot.changes.front().seq != file.lastSeq + 1);
        if (lost) {
            wholeSchema();
            file.lastSeq = snapshot.lastSeq;
            // Numbering may have restarted low. With the log now ending at 3, a fromSeq left at
            // 500 would hide rows 4 to 500 from this watch.
            for (const auto& subscription : file.subscriptions)
                subscription->fromSeq = std::min(subscription->fromSeq, snapshot.lastSeq);
            return;
        }
        // The version moved, yet there is no key to report, so the watches are told that anything
        // may have changed.
        if (snapshot.changes.empty()) {
            // A commit that left no row in the log.
            if (versionWasKnown) wholeSchema();
            return;
        }

        const std::vector<LoggedChange>& changes = snapshot.changes;
        // Neighbouring rows with the same change_set become one notice. Rows 42 to 44 of set 42
        // and row 45 of set 45 give a matching watch two notices, in commit order.
        for (std::size_t begin = 0; begin < changes.size();) {
            std::size_t end = begin;
            while (end < changes.size() && changes[end].changeSet == changes[begin].changeSet) ++end;
            // The rows of one change set come from one DAO: one schema, one scope.
            for (const auto& subscription : file.subscriptions) {
                // Skips change sets from before the watch began and those of another schema, app,
                // user or device.
                if (changes[begin].seq <= subscription->fromSeq || !concerns(subscription->target, changes[begin]))
                    continue;
                Delivery delivery{subscription, SchemaNotice()};
                delivery.notice.schemaName = subscription->target.schemaName;
                delivery.notice.domainId = subscription->target.domainId;
                for (std::size_t i = begin; i < end; ++i) {
                    SchemaChange change;
                    change.kind = changeKind(changes[i].kind);
                    change.key = changes[i].key;
                    delivery.notice.changes.push_back(std::move(change));
                }
                deliveries.push_back(std::move(delivery));
            }
            begin = end;
        }
        // Moved only once the notices are queued, so the next read begins right after the last row
        // handled.
        file.lastSeq = changes.back().seq;
    } catch (const _BaseDaoException& e) {
        // Tried again at the next look; logged once per kind of failure.
        const std::string message = e.what() != nullptr ? e.what() : "";
        if (message != file.lastError) {
            logLine(kReadFailedLine, kReadFailedStart + file.subscriptions.front()->target.dbPath + ": " + message);
            file.lastError = message;
        }
    }
}
