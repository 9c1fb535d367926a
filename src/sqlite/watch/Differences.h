#pragma once

#include <vector>

#include "persistence/dao/SchemaNotice.h"
#include "sqlite/store/ChangeFeed.h"
#include "sqlite/watch/WatchReader.h"

// The differences that the watcher reports: what a change set of this
// process does to the values a watch holds, and the keys whose values differ
// between two reads of a schema.
namespace watchdiff {

// Applies a committed change set to rows, the values of a schema as a watch
// holds them (a multi-valued schema keeps every value of a key).
void apply(const std::vector<AnnouncedChange>& changes, bool multiValued, SchemaRows& rows);

// The keys whose values differ between before and after, in key order: set
// (new or changed) or removed.
std::vector<SchemaChange> differences(const SchemaRows& before, const SchemaRows& after);

}  // namespace watchdiff
