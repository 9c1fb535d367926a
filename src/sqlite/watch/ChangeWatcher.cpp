#include "sqlite/watch/ChangeWatcher.h"

#include <algorithm>
#include <chrono>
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

// Watches in the process; read without a lock by watching().
std::atomic<std::size_t> watchesInProcess{0};

bool sameScope(const ScanScope& a, const ScanScope& b) {
    return a.schemaId == b.schemaId && a.appId == b.appId && a.userId == b.userId && a.deviceId == b.deviceId;
}

}  // namespace

struct ChangeWatcher::Ticket {
    std::uint64_t id = 0;
    ScanScope scope;
    std::vector<AnnouncedChange> changes;
    enum State { Pending, Committed, Aborted } state = Pending;
};

struct ChangeWatcher::WatchedFile {
    std::unique_ptr<WatchReader> reader;
    bool readAgain = false;      // the last read failed
    std::chrono::steady_clock::time_point nextRead;  // no read of the file before
    std::deque<Ticket> tickets;  // in the order of their commits
    std::string lastError;       // logged once until the reads succeed again
    std::vector<std::shared_ptr<Subscription>> subscriptions;

    bool commitInProgress() const {
        return std::any_of(tickets.begin(), tickets.end(),
                           [](const Ticket& ticket) { return ticket.state == Ticket::Pending; });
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

bool ChangeWatcher::watching() noexcept { return watchesInProcess.load(std::memory_order_acquire) != 0; }

// The store's observer in this process is the watcher.
ChangeFeed& ChangeFeed::process() { return ChangeWatcher::instance(); }

bool ChangeFeed::watching() noexcept { return ChangeWatcher::watching(); }

void ChangeWatcher::wake() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        wakeRequested_ = true;
    }
    wakeCondition_.notify_all();
}

std::size_t ChangeWatcher::watchCount() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return watches_;
}

void ChangeWatcher::setTrackedValueLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    trackedValueLimit_ = limit;
}

bool ChangeWatcher::threadRunning() const {
    std::lock_guard<std::mutex> lock(lifecycleMutex_);
    return workerRunning_;
}

std::uint64_t ChangeWatcher::reserve(const std::string& dbPath, const ScanScope& scope,
                                     std::vector<AnnouncedChange> changes) {
    if (changes.empty()) return 0;  // commits nothing
    Ticket ticket;
    ticket.scope = scope;
    ticket.changes = std::move(changes);
    std::lock_guard<std::mutex> state(stateMutex_);
    const auto file = files_.find(dbPath);
    if (file == files_.end()) return 0;
    ticket.id = ++lastTicket_;
    file->second->tickets.push_back(std::move(ticket));
    return lastTicket_;
}

void ChangeWatcher::resolve(std::uint64_t ticket, bool committed) noexcept {
    if (ticket == 0) return;
    {
        std::lock_guard<std::mutex> state(stateMutex_);
        for (auto& file : files_)
            for (Ticket& held : file.second->tickets)
                if (held.id == ticket) held.state = committed ? Ticket::Committed : Ticket::Aborted;
    }
    settled_.notify_all();
    wake();
}

std::shared_ptr<WatchSubscription> ChangeWatcher::subscribe(const WatchTarget& target,
                                                            SchemaWatchCallback callback) {
    // Opened before any lock is taken; kept when the file is new.
    auto reader = std::make_unique<WatchReader>(target.dbPath);
    auto subscription = std::make_shared<Subscription>(*this, target, std::move(callback));

    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
        {
            std::unique_lock<std::mutex> state(stateMutex_);
            // A change set of this process whose commit is under way may or
            // may not be in the first read: wait for its outcome.
            settled_.wait(state, [&] {
                const auto file = files_.find(target.dbPath);
                return file == files_.end() || !file->second->commitInProgress();
            });
            std::unique_ptr<WatchedFile>& file = files_[target.dbPath];
            const bool newFile = !file;
            WatchReader& source = newFile ? *reader : *file->reader;
            ScannedRows rows;
            // A new file's first look comes before its first read, so that a
            // commit in between is looked at once more (and finds no
            // difference) rather than missed.
            if (newFile) source.changedSinceLastLook();
            source.begin();
            try {
                rows = source.scan(target.scope);
            } catch (...) {
                source.end();
                if (newFile) files_.erase(target.dbPath);
                throw;
            }
            source.end();
            if (newFile) {
                file = std::make_unique<WatchedFile>();
                file->reader = std::move(reader);
            }
            if (rows.size() > trackedValueLimit_)
                subscription->tracked = false;
            else
                subscription->rows = byKey(std::move(rows));
            subscription->fromTicket = lastTicket_;
            file->subscriptions.push_back(subscription);
            ++watches_;
            watchesInProcess.fetch_add(1, std::memory_order_release);
        }
        if (!workerRunning_) {
            if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) {
                // A callback on a thread that was told to stop watches again:
                // that thread goes on.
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
    }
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
            // Change sets announced for a file that nobody watches any more
            // are forgotten; their writers' resolve finds nothing.
            if (list.empty()) files_.erase(found);
            --watches_;
            watchesInProcess.fetch_sub(1, std::memory_order_release);
            last = watches_ == 0;
        }
        settled_.notify_all();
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
        std::vector<Delivery> deliveries;
        {
            std::lock_guard<std::mutex> state(stateMutex_);
            for (auto& entry : files_) poll(*entry.second, deliveries);
        }
        for (Delivery& delivery : deliveries) delivery.subscription->deliver(delivery.notice);
    }
}

void ChangeWatcher::poll(WatchedFile& file, std::vector<Delivery>& deliveries) {
    // This process's change sets, in the order of their commits, up to the
    // first whose commit is still under way.
    while (!file.tickets.empty() && file.tickets.front().state != Ticket::Pending) {
        const Ticket ticket = std::move(file.tickets.front());
        file.tickets.pop_front();
        if (ticket.state != Ticket::Committed) continue;
        std::vector<SchemaChange> changes;
        for (const AnnouncedChange& applied : ticket.changes) {
            SchemaChange change;
            change.kind = applied.kind;
            change.key = applied.key;
            changes.push_back(std::move(change));
        }
        for (const auto& subscription : file.subscriptions) {
            if (ticket.id <= subscription->fromTicket || !sameScope(ticket.scope, subscription->target.scope))
                continue;
            if (subscription->tracked)
                watchdiff::apply(ticket.changes, subscription->target.scope.multiValued, subscription->rows);
            deliveries.push_back({subscription, subscription->noticeOf(changes)});
        }
    }
    // A read now might or might not see the commit under way; its resolve
    // wakes the thread again.
    if (!file.tickets.empty()) return;
    // Reads of large schemas are spaced out, so that the watcher holds the
    // file for a small share of the time only (it holds off writers then).
    const auto now = std::chrono::steady_clock::now();
    if (now < file.nextRead) return;

    try {
        if (!file.reader->changedSinceLastLook() && !file.readAgain) return;
        file.readAgain = true;
        std::vector<std::pair<std::shared_ptr<Subscription>, ScannedRows>> scanned;
        file.reader->begin();
        try {
            for (const auto& subscription : file.subscriptions)
                if (subscription->tracked)
                    scanned.emplace_back(subscription, file.reader->scan(subscription->target.scope));
        } catch (...) {
            file.reader->end();
            throw;
        }
        file.reader->end();
        const auto spacing = (std::chrono::steady_clock::now() - now) * kReadSpacing;
        const auto most = std::chrono::duration_cast<std::chrono::steady_clock::duration>(watchPollInterval()) * kMostSpacing;
        file.nextRead = now + std::min<std::chrono::steady_clock::duration>(spacing, most);
        file.readAgain = false;
        file.lastError.clear();
        for (const auto& subscription : file.subscriptions) {
            if (subscription->tracked) continue;
            SchemaNotice notice = subscription->noticeOf({});
            notice.wholeSchema = true;
            deliveries.push_back({subscription, std::move(notice)});
        }
        for (auto& entry : scanned) {
            Subscription& subscription = *entry.first;
            SchemaRows now = byKey(std::move(entry.second));
            std::vector<SchemaChange> changes = watchdiff::differences(subscription.rows, now);
            subscription.rows = std::move(now);
            if (!changes.empty()) deliveries.push_back({entry.first, subscription.noticeOf(std::move(changes))});
        }
    } catch (const _BaseDaoException& e) {
        // Tried again at the next look; logged once per kind of failure.
        const std::string message = e.what() != nullptr ? e.what() : "";
        if (message != file.lastError) {
            watchlog::logLine(watchlog::kReadFailedLine, watchlog::kReadFailedStart + file.subscriptions.front()->target.dbPath + ": " + message);
            file.lastError = message;
        }
    }
}
