#pragma once

#include <string>

#include "persistence/Export.h"
#include "persistence/serialization/ISerializable.h"

// The ids that bind a schema; an id outside the schema's scope is empty.
class PERSISTENCE_API Scope : public ISerializable {
public:
    Scope();
    Scope(const Scope& other);
    Scope& operator=(const Scope& other);
    ~Scope() override;

    // "Scope".
    std::string typeName() const override;

    std::string userId;
    std::string appId;
    std::string deviceId;
};
