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
#include "platform/FileSystem.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/watch/WatchReader.h"

// The process-wide watcher: the watches of every file, and one thread that
// exists only while at least one watch does. Nothing is added to the file.
// Files are told apart by what they are (platform::identityOf), not by the
// spelling of their path: every DAO of the process that writes to a watched
// file is heard, whichever path it opened it by.
//
// Change sets of this process (ChangeFeed): a DAO whose schema and scope are
// watched (watched()) announces each change set (reserve) after its commands
// ran and before it commits, while it holds the file's write lock, and
// reports the outcome through the reservation. The thread reports committed ones with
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
// Locks: no lock of the watcher is held while it waits for a file (SQLite's
// locks, up to the reader's busy time-out) or while a callback runs. Its
// mutexes guard bookkeeping only: one for the map of files, one per file for
// that file's watches and announced change sets. So a writer never waits for
// the watcher's reads, and never for anything of another file. A read whose
// state of the file cannot be placed against this process's change sets
// (one of the watch's scope was announced before the read began and not yet
// reported) is dropped for that watch and made again at the next look.
//
// Threads: every operation may be called from any thread, the watcher's own
// included (from a callback). Callbacks run on the watcher thread.
class ChangeWatcher final : public ChangeFeed {
public:
    static ChangeWatcher& instance();

    std::shared_ptr<WatchSubscription> subscribe(const WatchTarget& target,
                                                 SchemaWatchCallback callback) override;
    bool watched(const platform::FileIdentity& file, const ScanScope& scope) const override;
    Reservation reserve(const platform::FileIdentity& file, const ScanScope& scope,
                        std::vector<AnnouncedChange> changes) override;

    ChangeWatcher() = default;
    ~ChangeWatcher() = default;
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

    void resolve(const std::shared_ptr<void>& file, std::uint64_t id, bool committed) noexcept override;
    void remove(Subscription* subscription);
    void startThread(std::thread& finished);
    void wake();
    void run(std::uint64_t generation);
    void poll(WatchedFile& file, std::vector<Delivery>& deliveries);
    void readFile(WatchedFile& file, std::vector<Delivery>& deliveries);
    static void deliverSettled(WatchedFile& file, std::vector<Delivery>& deliveries);

    // The watched files by identity, and the number of watches. Held for
    // look-ups and changes of the map only.
    mutable std::mutex filesMutex_;
    std::map<platform::FileIdentity, std::shared_ptr<WatchedFile>> files_;
    std::size_t watches_ = 0;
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
