#include "sqlite/watch/ChangeWatcher.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <utility>

#include "persistence/dao/DaoExceptions.h"
#include "platform/NoDestructor.h"
#include "sqlite/watch/Differences.h"
#include "sqlite/watch/Subscription.h"
#include "sqlite/watch/WatchLog.h"

namespace {

// A read of the watched schemas that took t is followed by none for
// kReadSpacing * t, but never for more than kMostSpacing poll intervals: the
// watcher holds the file for a small share of the time, and the delay of a
// notice about another process's commit stays below kMostSpacing + 1 poll
// intervals and one read.
constexpr int kReadSpacing = 20;
constexpr int kMostSpacing = 4;
constexpr char kUnknownFile[] = "watch: cannot tell which file this is: ";

// Changes with every start and end of a watch; read without a lock by epoch().
std::atomic<std::uint64_t> watchEpoch{0};

bool sameScope(const ScanScope& a, const ScanScope& b) {
    return a.schemaId == b.schemaId && a.appId == b.appId && a.userId == b.userId && a.deviceId == b.deviceId;
}

std::vector<SchemaChange> noticed(const std::vector<AnnouncedChange>& announced) {
    std::vector<SchemaChange> changes;
    changes.reserve(announced.size());
    for (const AnnouncedChange& change : announced) {
        SchemaChange notice;
        notice.kind = change.kind;
        notice.key = change.key;
        changes.push_back(std::move(notice));
    }
    return changes;
}

}  // namespace

struct ChangeWatcher::Ticket {
    std::uint64_t id = 0;
    ScanScope scope;
    Subscription::Changes changes;
    enum State { Pending, Committed, Aborted } state = Pending;
};

struct ChangeWatcher::WatchedFile {
    WatchedFile(const platform::FileIdentity& identity, std::string path)
        : identity(identity), path(std::move(path)) {}

    const platform::FileIdentity identity;
    const std::string path;  // as the first watch named it

    // Set once, under the mutex, by the first watch that read the file; from
    // then on used only by the watcher thread that set reading.
    std::unique_ptr<WatchReader> reader;
    std::string lastError;  // logged once until the reads succeed again

    // Guards everything below; never held while the file is read.
    std::mutex mutex;
    std::condition_variable settled;  // an announced change set was resolved
    bool reading = false;             // a watcher thread looks at the file
    bool readAgain = true;            // look even if no commit is seen
    bool commitUnreported = false;    // a commit was seen, no read reported it yet
    std::chrono::steady_clock::time_point nextRead;  // no read of the file before
    std::uint64_t lastTicket = 0;
    std::deque<Ticket> tickets;  // in the order of their commits
    std::vector<std::shared_ptr<Subscription>> subscriptions;

    bool watches(const ScanScope& scope) const {
        return std::any_of(subscriptions.begin(), subscriptions.end(),
                           [&](const auto& held) { return sameScope(held->target.scope, scope); });
    }
    bool registered(const Subscription* subscription) const {
        return std::any_of(subscriptions.begin(), subscriptions.end(),
                           [&](const auto& held) { return held.get() == subscription; });
    }
    // Whether a change set of scope matching test is announced and not yet
    // reported.
    template <typename Test>
    bool announced(const ScanScope& scope, Test test) const {
        return std::any_of(tickets.begin(), tickets.end(), [&](const Ticket& ticket) {
            return sameScope(ticket.scope, scope) && test(ticket);
        });
    }
};

struct ChangeWatcher::Delivery {
    std::shared_ptr<Subscription> subscription;
    SchemaNotice notice;
};

ChangeWatcher& ChangeWatcher::instance() {
    static platform::NoDestructor<ChangeWatcher> watcher;
    return *watcher;
}

// The store's observer in this process is the watcher.
ChangeFeed& ChangeFeed::process() { return ChangeWatcher::instance(); }

std::uint64_t ChangeFeed::epoch() noexcept { return watchEpoch.load(std::memory_order_acquire); }

void ChangeWatcher::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCondition_.notify_all();
}

std::size_t ChangeWatcher::watchCount() const {
    std::lock_guard<std::mutex> lock(filesMutex_);
    return watches_;
}

void ChangeWatcher::setTrackedValueLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(filesMutex_);
    trackedValueLimit_ = limit;
}

bool ChangeWatcher::threadRunning() const {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    return workerRunning_;
}

bool ChangeWatcher::watched(const platform::FileIdentity& file, const ScanScope& scope) const {
    std::lock_guard<std::mutex> lock(filesMutex_);
    const auto found = files_.find(file);
    if (found == files_.end()) return false;
    std::lock_guard<std::mutex> fileLock(found->second->mutex);
    return found->second->watches(scope);
}

ChangeFeed::Reservation ChangeWatcher::reserve(const platform::FileIdentity& identity, const ScanScope& scope,
                                               std::vector<AnnouncedChange> changes) {
    if (changes.empty()) return {};  // commits nothing
    std::shared_ptr<WatchedFile> file;
    {
        std::lock_guard<std::mutex> lock(filesMutex_);
        const auto found = files_.find(identity);
        if (found == files_.end()) return {};
        file = found->second;
    }
    Ticket ticket;
    ticket.scope = scope;
    ticket.changes = std::make_shared<const std::vector<AnnouncedChange>>(std::move(changes));
    std::lock_guard<std::mutex> lock(file->mutex);
    if (!file->watches(scope)) return {};
    ticket.id = ++file->lastTicket;
    file->tickets.push_back(std::move(ticket));
    return Reservation(*this, file, file->lastTicket);
}

void ChangeWatcher::resolve(const std::shared_ptr<void>& held, std::uint64_t id, bool committed) noexcept {
    WatchedFile& file = *static_cast<WatchedFile*>(held.get());
    {
        std::lock_guard<std::mutex> lock(file.mutex);
        for (Ticket& ticket : file.tickets)
            if (ticket.id == id) ticket.state = committed ? Ticket::Committed : Ticket::Aborted;
    }
    file.settled.notify_all();
    wake();
}

std::shared_ptr<WatchSubscription> ChangeWatcher::subscribe(const WatchTarget& target,
                                                            SchemaWatchCallback callback) {
    // The first state is read through a connection of the watch's own, with
    // no lock of the watcher held while it waits for the file.
    auto reader = std::make_unique<WatchReader>(target.dbPath);
    const platform::FileIdentity identity = platform::identityOf(target.dbPath);
    if (!identity.known) throw _BaseDaoException((kUnknownFile + target.dbPath).c_str());
    auto subscription = std::make_shared<Subscription>(*this, target, identity, std::move(callback));

    // Registered first, so that every change set of its scope announced from
    // here on is kept for it.
    std::shared_ptr<WatchedFile> file;
    std::size_t limit = 0;
    {
        std::lock_guard<std::mutex> lock(filesMutex_);
        std::shared_ptr<WatchedFile>& slot = files_[identity];
        if (!slot) slot = std::make_shared<WatchedFile>(identity, target.dbPath);
        file = slot;
        limit = trackedValueLimit_;
        {
            std::lock_guard<std::mutex> fileLock(file->mutex);
            file->subscriptions.push_back(subscription);
        }
        ++watches_;
        watchEpoch.fetch_add(1, std::memory_order_acq_rel);
    }

    ScannedRows rows;
    try {
        // The reader's first look comes before its first read: when it goes
        // on as the thread's reader of a new file, a commit after the read is
        // seen (and one in between is looked at once more, finding no
        // difference) rather than missed.
        reader->changedSinceLastLook();
        for (;;) {
            {
                // A change set of the scope whose commit is under way may or
                // may not be in the read: wait for its outcome.
                std::unique_lock<std::mutex> lock(file->mutex);
                file->settled.wait(lock, [&] {
                    return !file->announced(target.scope, [](const Ticket& t) { return t.state == Ticket::Pending; });
                });
                subscription->fromTicket = file->lastTicket;
                subscription->backlog.clear();
            }
            reader->begin();
            // A change set of the scope announced since may or may not be in
            // this state of the file: read again.
            bool placed = false;
            {
                std::lock_guard<std::mutex> lock(file->mutex);
                const std::uint64_t from = subscription->fromTicket;
                placed = subscription->backlog.empty() &&
                         !file->announced(target.scope, [&](const Ticket& t) { return t.id > from; });
            }
            if (placed) break;
            reader->end();
        }
        rows = reader->scan(target.scope);
        reader->end();
    } catch (...) {
        reader->end();
        remove(subscription.get());
        throw;
    }

    const bool tracked = rows.size() <= limit;
    SchemaRows keyed;
    if (tracked) keyed = byKey(std::move(rows));
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        subscription->tracked = tracked;
        subscription->rows = std::move(keyed);
        subscription->starting = false;
        // The thread's own look may have passed a commit of another
        // connection made after this read began.
        file->readAgain = true;
        // A new file's reader, from now on the thread's alone.
        if (!file->reader) file->reader = std::move(reader);
    }
    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        startThread(finished);
    }
    if (finished.joinable()) finished.join();
    wake();
    return subscription;
}

void ChangeWatcher::startThread(std::thread& finished) {
    if (workerRunning_) return;
    if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
        // A callback on a thread that was told to stop watches again: that
        // thread goes on.
        std::lock_guard<std::mutex> wakeLock(wakeMutex_);
        generation_ = lastGeneration_;
    } else {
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

void ChangeWatcher::remove(Subscription* subscription) {
    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(filesMutex_);
            const auto found = files_.find(subscription->file);
            if (found == files_.end()) return;
            // Held until its mutex is released: erasing it from the map may
            // drop the last other reference.
            const std::shared_ptr<WatchedFile> file = found->second;
            {
                std::lock_guard<std::mutex> fileLock(file->mutex);
                auto& list = file->subscriptions;
                const auto it = std::find_if(list.begin(), list.end(),
                                             [&](const auto& held) { return held.get() == subscription; });
                if (it == list.end()) return;
                list.erase(it);
                // Change sets announced for a file that nobody watches any
                // more are forgotten; their reservations resolve nothing.
                if (list.empty()) files_.erase(found);
            }
            --watches_;
            watchEpoch.fetch_add(1, std::memory_order_acq_rel);
            last = watches_ == 0;
        }
        if (last && workerRunning_) {
            {
                std::lock_guard<std::mutex> wakeLock(wakeMutex_);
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

void ChangeWatcher::run(std::uint64_t generation) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            wakeCondition_.wait_for(lock, watchPollInterval(),
                                    [&] { return wakeRequested_ || generation_ != generation; });
            if (generation_ != generation) return;
            wakeRequested_ = false;
        }
        std::vector<std::shared_ptr<WatchedFile>> files;
        {
            std::lock_guard<std::mutex> lock(filesMutex_);
            for (const auto& entry : files_) files.push_back(entry.second);
        }
        // Each file's notices go out once it was looked at, so that a file
        // that makes the thread wait delays no other file's.
        for (const auto& file : files) {
            std::vector<Delivery> deliveries;
            poll(*file, deliveries);
            for (Delivery& delivery : deliveries) delivery.subscription->deliver(delivery.notice);
        }
    }
}

void ChangeWatcher::deliverSettled(WatchedFile& file, std::vector<Delivery>& deliveries) {
    // This process's change sets, in the order of their commits, up to the
    // first whose commit is still under way.
    while (!file.tickets.empty() && file.tickets.front().state != Ticket::Pending) {
        const Ticket ticket = std::move(file.tickets.front());
        file.tickets.pop_front();
        if (ticket.state != Ticket::Committed) continue;
        for (const auto& subscription : file.subscriptions)
            if (ticket.id > subscription->fromTicket && sameScope(ticket.scope, subscription->target.scope))
                subscription->backlog.push_back(ticket.changes);
    }
    // A watch whose first read is under way gets its change sets once it is done.
    for (const auto& subscription : file.subscriptions) {
        if (subscription->starting) continue;
        for (const Subscription::Changes& changes : subscription->backlog) {
            if (subscription->tracked) watchdiff::apply(*changes, subscription->target.scope.multiValued, subscription->rows);
            deliveries.push_back({subscription, subscription->noticeOf(noticed(*changes))});
        }
        subscription->backlog.clear();
    }
}

void ChangeWatcher::poll(WatchedFile& file, std::vector<Delivery>& deliveries) {
    {
        std::lock_guard<std::mutex> lock(file.mutex);
        // Another thread of the watcher (the one before this, ending) looks
        // at the file: it reports what it finds.
        if (file.reading) return;
        deliverSettled(file, deliveries);
        // A read now might or might not see the commit under way; its resolve
        // wakes the thread again.
        if (!file.tickets.empty()) return;
        // A new file is looked at once its first watch has read it.
        if (!file.reader) return;
        // Reads of large schemas are spaced out, so that the watcher holds the
        // file for a small share of the time only (it holds off writers then).
        if (std::chrono::steady_clock::now() < file.nextRead) return;
        file.reading = true;
    }
    readFile(file, deliveries);
}

void ChangeWatcher::readFile(WatchedFile& file, std::vector<Delivery>& deliveries) {
    // Without the file's mutex, which only this thread's `reading` stands for:
    // the reader may wait for the file's locks.
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Subscription>> watches;
    std::vector<SchemaRows> scanned;
    std::uint64_t lastAnnounced = 0;
    std::string failure;
    bool looked = false;
    try {
        const bool changed = file.reader->changedSinceLastLook();
        {
            std::lock_guard<std::mutex> lock(file.mutex);
            if (changed) file.commitUnreported = true;
            looked = changed || file.readAgain;
            file.readAgain = false;
            for (const auto& subscription : file.subscriptions)
                if (!subscription->starting) watches.push_back(subscription);
        }
        if (looked) {
            file.reader->begin();
            // Change sets announced up to here may or may not be in this state.
            {
                std::lock_guard<std::mutex> lock(file.mutex);
                lastAnnounced = file.lastTicket;
            }
            try {
                for (const auto& subscription : watches)
                    if (subscription->tracked) scanned.push_back(byKey(file.reader->scan(subscription->target.scope)));
            } catch (...) {
                file.reader->end();
                throw;
            }
            file.reader->end();
        }
    } catch (const _BaseDaoException& e) {
        failure = e.what() != nullptr ? e.what() : "";
        if (failure.empty()) failure = watchlog::kUnknownError;
    }

    std::lock_guard<std::mutex> lock(file.mutex);
    file.reading = false;
    if (!failure.empty()) {
        // Tried again at the next look; logged once per kind of failure.
        file.readAgain = true;
        if (failure != file.lastError) {
            watchlog::logLine(watchlog::kReadFailedLine, watchlog::kReadFailedStart + file.path + ": " + failure);
            file.lastError = failure;
        }
        return;
    }
    if (!looked) return;
    const auto spacing = (std::chrono::steady_clock::now() - started) * kReadSpacing;
    const auto most = std::chrono::duration_cast<std::chrono::steady_clock::duration>(watchPollInterval()) * kMostSpacing;
    file.nextRead = started + std::min<std::chrono::steady_clock::duration>(spacing, most);
    file.lastError.clear();
    auto rows = scanned.begin();
    for (const auto& subscription : watches) {
        if (!subscription->tracked) {
            if (file.commitUnreported && file.registered(subscription.get())) {
                SchemaNotice notice = subscription->noticeOf({});
                notice.wholeSchema = true;
                deliveries.push_back({subscription, std::move(notice)});
            }
            continue;
        }
        SchemaRows now = std::move(*rows++);
        if (!file.registered(subscription.get())) continue;
        if (file.announced(subscription->target.scope, [&](const Ticket& t) { return t.id <= lastAnnounced; })) {
            file.readAgain = true;
            continue;
        }
        std::vector<SchemaChange> changes = watchdiff::differences(subscription->rows, now);
        subscription->rows = std::move(now);
        if (!changes.empty()) deliveries.push_back({subscription, subscription->noticeOf(std::move(changes))});
    }
    file.commitUnreported = false;
    // Change sets resolved during the read come after it.
    deliverSettled(file, deliveries);
}
