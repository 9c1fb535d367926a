/*
 * Owns a watch subscription and stops it when the handle is destroyed or assigned over. A move
 * hands the subscription on and leaves the source inactive.
 */
#include "persistence/api/SchemaWatch.h"

#include <utility>

#include "dao/WatchSource.h"

SchemaWatch::SchemaWatch() noexcept = default;

SchemaWatch::SchemaWatch(std::shared_ptr<WatchSubscription> subscription) noexcept
    : subscription_(std::move(subscription)) {}

SchemaWatch::SchemaWatch(SchemaWatch&& other) noexcept : subscription_(std::move(other.subscription_)) {}

SchemaWatch& SchemaWatch::operator=(SchemaWatch&& other) noexcept {
    if (this != &other) {
        // The old watch must end before its pointer is replaced; the self-check above keeps
        // self-assignment from stopping it.
        stop();
        subscription_ = std::move(other.subscription_);
    }
    return *this;
}

SchemaWatch::~SchemaWatch() { stop(); }

void SchemaWatch::stop() noexcept {
    if (subscription_) subscription_->stop();
    subscription_.reset();
}

bool SchemaWatch::active() const noexcept { return subscription_ && subscription_->active(); }

void SchemaWatch::setPollInterval(std::chrono::milliseconds interval) noexcept {
    setWatchPollInterval(interval);
}

std::chrono::milliseconds SchemaWatch::pollInterval() noexcept { return watchPollInterval(); }
