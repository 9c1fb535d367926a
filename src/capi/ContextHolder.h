#pragma once

#include "persistence/capi/persistence_c.h"

namespace capi {

// A caller's context pointer and its destructor, called once when the holder
// goes, unless disarmed first (the call that was to take the context failed,
// so it stays the caller's).
class ContextHolder {
public:
    ContextHolder(void* context, pst_context_destructor destroy) noexcept
        : context_(context), destroy_(destroy) {}
    ContextHolder(const ContextHolder&) = delete;
    ContextHolder& operator=(const ContextHolder&) = delete;
    ~ContextHolder() {
        if (destroy_ != nullptr) destroy_(context_);
    }

    void* context() const noexcept { return context_; }
    void disarm() noexcept { destroy_ = nullptr; }

private:
    void* context_;
    pst_context_destructor destroy_;
};

}  // namespace capi
