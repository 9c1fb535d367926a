#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace platform {

// Holds a T that is constructed in place and never destroyed, for process-wide
// state that must stay usable while other static objects are being destroyed
// (a default factory destroyed at exit may still log, for instance).
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(&storage_)) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;
    ~NoDestructor() = default;

    T* get() { return std::launder(reinterpret_cast<T*>(&storage_)); }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }

private:
    std::aligned_storage_t<sizeof(T), alignof(T)> storage_;
};

}  // namespace platform
