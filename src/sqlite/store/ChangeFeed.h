#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dao/WatchSource.h"
#include "persistence/dao/SchemaNotice.h"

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

// The schema and scope that one watch follows, and the file it lives in.
struct WatchTarget {
    std::string dbPath;
    ScanScope scope;
    std::string schemaName;
    std::string domainId;
};

class ChangeFeed {
public:
    // The observer of this process (the watcher).
    static ChangeFeed& process();
    // Whether any watch exists in this process: a single atomic read.
    static bool watching() noexcept;

    // Announces a change set of scope on the file at dbPath whose commands
    // have run and whose commit is next. Returns its ticket, 0 when nobody
    // watches that file.
    virtual std::uint64_t reserve(const std::string& dbPath, const ScanScope& scope,
                                  std::vector<AnnouncedChange> changes) = 0;
    // The outcome of a reserved change set; ticket 0 is ignored.
    virtual void resolve(std::uint64_t ticket, bool committed) noexcept = 0;
    // Reads target's schema as it is now and registers callback for the
    // changes committed from then on. Throws _BaseDaoException when the file
    // cannot be read.
    virtual std::shared_ptr<WatchSubscription> subscribe(const WatchTarget& target,
                                                         SchemaWatchCallback callback) = 0;

protected:
    ChangeFeed() = default;
    ~ChangeFeed() = default;
};
