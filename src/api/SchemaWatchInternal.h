#pragma once

#include <memory>
#include <utility>

#include "persistence/api/SchemaWatch.h"

class WatchSubscription;

// What the library's own code does with a SchemaWatch that callers cannot:
// make one around a watch that a DB DAO registered.
class SchemaWatchInternal {
public:
    static SchemaWatch adopt(std::shared_ptr<WatchSubscription> subscription) noexcept {
        return SchemaWatch(std::move(subscription));
    }
};
