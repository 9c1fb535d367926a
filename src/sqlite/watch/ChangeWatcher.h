#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dao/WatchSource.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/watch/WatchReader.h"

// The process-wide watcher: the watches of every file, and one thread that
// exists only while at least one watch does. Nothing is added to the file.
//
// Change sets of this process: the DAO announces each one (reserve) after its
// commands ran and before it commits, while it holds the file's write lock,
// and reports the outcome (resolve). The thread reports committed ones with
// their exact commands, in the order of their commits, and drops the others.
//
// Commits of other connections and processes: whenever SQLite's data version
// of the watcher's own connection shows a commit, the thread reads every
// watched schema (in its scope) again and compares it with what it held: the
// keys whose values differ are reported, once, as set or removed. A watch
// that falls behind loses nothing: it reports the difference at its next
// look. A set that leaves a value exactly as it was stored is not seen there.
// A schema of more values than the tracked limit is not copied: its watches
// get a whole-schema notice for each such commit instead. A read that took t
// is followed by none for 20 t (at most four poll intervals), so that large
// schemas are read less often.
//
// Threads: every operation may be called from any thread, the watcher's own
// included (from a callback). Callbacks run on the watcher thread without any
// of its locks held.
class ChangeWatcher final : public ChangeFeed {
public:
    static ChangeWatcher& instance();

    // Reads target's schema as it is now and registers callback for the
    // changes committed from then on. Throws _BaseDaoException when the file
    // cannot be read.
    std::shared_ptr<WatchSubscription> subscribe(const WatchTarget& target,
                                                 SchemaWatchCallback callback) override;

    // Whether any watch exists in this process: a single atomic read.
    static bool watching() noexcept;

    // Announces a change set of scope on the file at dbPath whose commands
    // have run and whose commit is next. Returns its ticket, 0 when nobody
    // watches that file.
    std::uint64_t reserve(const std::string& dbPath, const ScanScope& scope,
                          std::vector<AnnouncedChange> changes) override;
    // The outcome of a reserved change set; ticket 0 is ignored.
    void resolve(std::uint64_t ticket, bool committed) noexcept override;

    ChangeWatcher() = default;
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

private:
    // White-box tests reach the watcher's counts and limit through this peer.
    friend class ChangeWatcherTestPeer;

    // The number of watches, and whether the thread runs.
    std::size_t watchCount() const;
    bool threadRunning() const;
    // The most values of one schema that a watch keeps a copy of (default
    // 200,000); takes effect for watches started afterwards.
    void setTrackedValueLimit(std::size_t limit);

    class Subscription;
    struct Ticket;
    struct WatchedFile;
    struct Delivery;

    void remove(Subscription* subscription);
    void wake();
    void run(std::uint64_t generation);
    void poll(WatchedFile& file, std::vector<Delivery>& deliveries);

    // Watches and announced change sets by file; held while a file is read,
    // never while a callback runs.
    mutable std::mutex stateMutex_;
    std::condition_variable settled_;  // a reserved change set was resolved
    std::map<std::string, std::unique_ptr<WatchedFile>> files_;
    std::size_t watches_ = 0;
    std::uint64_t lastTicket_ = 0;
    std::size_t trackedValueLimit_ = 200000;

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
