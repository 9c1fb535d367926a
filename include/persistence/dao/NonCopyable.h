#pragma once

#include "persistence/Export.h"

// Base of every DAO implementation: DAOs are never copied or assigned.
class PERSISTENCE_API NonCopyable {
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};
