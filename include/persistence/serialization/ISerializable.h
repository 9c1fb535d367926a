#pragma once

#include <string>

#include "persistence/Export.h"

// A record that names its own type for the XML serializer.
class PERSISTENCE_API ISerializable {
public:
    // The record's fixed type name, independent of its content.
    virtual std::string typeName() const = 0;
    virtual ~ISerializable();
};
