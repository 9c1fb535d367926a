#pragma once

#include <string>

#include "persistence/serialization/ISerializable.h"

// The typed value wrappers: each carries a value as text (never converted to
// or from a number) and names its type for the XML serializer. Internal: the
// short names would clash with callers' own names if they were public.
namespace wrappers {

struct Int : ISerializable {
    std::string typeName() const override;
    std::string data;
};

struct UInt : ISerializable {
    std::string typeName() const override;
    std::string data;
};

struct Bool : ISerializable {
    std::string typeName() const override;
    std::string data;
};

struct Double : ISerializable {
    std::string typeName() const override;
    std::string data;
};

struct String : ISerializable {
    std::string typeName() const override;
    std::string data;
};

}  // namespace wrappers
