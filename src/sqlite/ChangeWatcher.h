#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dao/WatchSource.h"

class ChangeLogReader;

// The schema and scope that one watch follows, and the file it lives in.
struct WatchTarget {
    std::string dbPath;
    std::int32_t schemaId = 0;
    std::string appId;
    std::string userId;
    std::string deviceId;
    std::string schemaName;
    std::string domainId;
};

// The process-wide watcher: keeps the watches of every file, and one thread
// that exists only while at least one watch does. The thread looks at each
// watched file when a writer of this process has committed to it (committed)
// and otherwise at least once per poll interval; it reads what the change log
// gained since its last look and calls the watches of the schemas concerned.
//
// A look whose data version shows a commit but whose log shows no new row
// (a writer that does not log, or the registration of a schema), a log that
// was pruned past what the watcher had read, or a log that was reset, gives
// every watch of that file a whole-schema notice.
//
// Threads: every operation may be called from any thread, the watcher's own
// included (from a callback). Callbacks run on the watcher thread without any
// of its locks held.
class ChangeWatcher {
public:
    static ChangeWatcher& instance();

    // Makes sure target's file has a change log, and registers callback for
    // the changes committed from now on. Throws _BaseDaoException when the
    // file cannot be opened or given a log.
    std::shared_ptr<WatchSubscription> subscribe(const WatchTarget& target, SchemaWatchCallback callback);

    // Tells the watcher that a change set was committed; a single atomic read
    // while nothing is watched.
    static void committed() noexcept;

    // For tests: the number of watches, and whether the thread runs.
    std::size_t watchCount() const;
    bool threadRunning() const;

    ChangeWatcher() = default;
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

private:
    class Subscription;
    struct WatchedFile;
    struct Delivery;

    void remove(Subscription* subscription);
    void wake();
    void run(std::uint64_t generation);
    void poll(WatchedFile& file, std::vector<Delivery>& deliveries);

    // Watches by file; held while a file is read, never while a callback runs.
    mutable std::mutex stateMutex_;
    std::map<std::string, std::unique_ptr<WatchedFile>> files_;
    std::size_t watches_ = 0;

    // The thread's wake-up and its generation: a thread runs while the
    // current generation is its own.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    bool wakeRequested_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t lastGeneration_ = 0;

    // Starting and stopping the thread.
    mutable std::mutex lifecycleMutex_;
    std::thread worker_;
    bool workerRunning_ = false;
};
