#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dao/WatchSource.h"
#include "persistence/dao/SchemaNotice.h"
#include "platform/FileSystem.h"

// What the writers of the store file (the DAOs) tell whoever observes the
// file in this process, and how they start a watch. The DAO knows only this
// interface; the watcher implements it (watch/ChangeWatcher.h) and stands
// beside the DAO, not below it.

// Which rows a scan reads: a schema in one scope, in its dictionary table.
struct ScanScope {
    std::int32_t schemaId = 0;
    std::string appId;
    std::string userId;
    std::string deviceId;
    bool multiValued = false;
};

// One stored value as the dictionary tables hold it.
struct StoredValue {
    std::string text;
    std::int32_t type = 0;
    std::int32_t version = 0;
    bool operator==(const StoredValue& other) const {
        return type == other.type && version == other.version && text == other.text;
    }
    bool operator!=(const StoredValue& other) const { return !(*this == other); }
};

// One command of a change set as the DAO ran it, with the value as it stored
// it (split once, by the DAO).
struct AnnouncedChange {
    SchemaChange::Kind kind = SchemaChange::SET;
    std::string key;
    StoredValue value;  // of a SET
};

// The schema and scope that one watch follows, and the path of its file.
struct WatchTarget {
    std::string dbPath;
    ScanScope scope;
    std::string schemaName;
    std::string domainId;
};

// Files are told apart by what they are (platform::identityOf), not by the
// spelling of their paths.
class ChangeFeed {
public:
    // One announced change set. Resolving it (or destroying it unresolved,
    // which counts as not committed) tells the observer the outcome; an empty
    // one (nobody watches) ignores it. Used by one thread.
    class Reservation {
    public:
        Reservation() noexcept = default;
        // file is the observer's own record of the file; id names the change set there.
        Reservation(ChangeFeed& feed, std::shared_ptr<void> file, std::uint64_t id) noexcept
            : feed_(&feed), file_(std::move(file)), id_(id) {}
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation() { resolve(false); }
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;

        void resolve(bool committed) noexcept;

    private:
        ChangeFeed* feed_ = nullptr;
        std::shared_ptr<void> file_;
        std::uint64_t id_ = 0;
    };

    // The observer of this process (the watcher).
    static ChangeFeed& process();
    // A number that changes whenever a watch starts or ends in this process,
    // and stays 0 until the first one: a single atomic read, so that a writer
    // asks watched() again only when it changed.
    static std::uint64_t epoch() noexcept;

    // Whether a watch follows scope in the file of that identity.
    virtual bool watched(const platform::FileIdentity& file, const ScanScope& scope) const = 0;
    // Announces a change set of scope on the file of that identity whose
    // commands have run and whose commit is next, while its writer holds the
    // file's write lock. Empty when nobody watches that scope of the file.
    virtual Reservation reserve(const platform::FileIdentity& file, const ScanScope& scope,
                                std::vector<AnnouncedChange> changes) = 0;
    // Reads target's schema as it is now and registers callback for the
    // changes committed from then on. Throws _BaseDaoException when the file
    // cannot be read.
    virtual std::shared_ptr<WatchSubscription> subscribe(const WatchTarget& target,
                                                         SchemaWatchCallback callback) = 0;

protected:
    ChangeFeed() = default;
    ~ChangeFeed() = default;

    // The outcome of the change set id of a reservation on file.
    virtual void resolve(const std::shared_ptr<void>& file, std::uint64_t id, bool committed) noexcept = 0;
};
