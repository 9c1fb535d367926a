/*
 * Replays committed changes on a watch's copy of a schema in place, and compares two copies in one
 * parallel walk that relies on both being sorted by key.
 */
#include "sqlite/watch/Differences.h"

#include <utility>

namespace watchdiff {

void apply(const std::vector<AnnouncedChange>& changes, bool multiValued, SchemaRows& rows) {
    for (const AnnouncedChange& change : changes) {
        switch (change.kind) {
            case SchemaChange::SET:
                // Setting a and then b on one key leaves both values in a multi-valued schema, but
                // only b in a single-valued one.
                if (multiValued)
                    rows[change.key].push_back(change.value);
                else
                    rows[change.key] = {change.value};
                break;
            case SchemaChange::REMOVED: rows.erase(change.key); break;
            case SchemaChange::CLEARED: rows.clear(); break;
        }
    }
}

std::vector<SchemaChange> differences(const SchemaRows& before, const SchemaRows& after) {
    std::vector<SchemaChange> changes;
    auto old = before.begin();
    auto now = after.begin();
    const auto add = [&](SchemaChange::Kind kind, const std::string& key) {
        SchemaChange change;
        change.kind = kind;
        change.key = key;
        changes.push_back(std::move(change));
    };
    while (old != before.end() || now != after.end()) {
        // The smaller key is missing on the other side: from {a, b} to {b, c}, a is removed, b is
        // compared and c is set.
        if (now == after.end() || (old != before.end() && old->first < now->first)) {
            add(SchemaChange::REMOVED, old->first);
            ++old;
        } else if (old == before.end() || now->first < old->first) {
            add(SchemaChange::SET, now->first);
            ++now;
        } else {
            // The key's whole value list is compared, so several differing values still give one
            // change.
            if (old->second != now->second) add(SchemaChange::SET, now->first);
            ++old;
            ++now;
        }
    }
    return changes;
}

}  // namespace watchdiff
