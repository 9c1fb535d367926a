/*
 * Moves the duty to report a change set's outcome from one reservation to another, so that it is
 * reported once.
 */
#include "sqlite/store/ChangeFeed.h"

#include <utility>

ChangeFeed::Reservation::Reservation(Reservation&& other) noexcept
    : feed_(other.feed_), file_(std::move(other.file_)), id_(other.id_) {
    other.feed_ = nullptr;
}

ChangeFeed::Reservation& ChangeFeed::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The change set held until now is reported as not committed.
        resolve(false);
        feed_ = other.feed_;
        file_ = std::move(other.file_);
        id_ = other.id_;
        other.feed_ = nullptr;
    }
    return *this;
}

void ChangeFeed::Reservation::resolve(bool committed) noexcept {
    if (feed_ == nullptr) return;
    feed_->resolve(file_, id_, committed);
    // Makes a later call, the destructor's included, do nothing.
    feed_ = nullptr;
    file_.reset();
}
