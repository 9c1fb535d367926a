#pragma once

#include <map>
#include <string>

#include "persistence/Export.h"
#include "persistence/serialization/ISerializable.h"
#include "persistence/serialization/Scope.h"

// The description of a schema: name, a spare text, domain, scope and properties.
// A plain value: copies are independent.
class PERSISTENCE_API SerializableSchema : public ISerializable {
public:
    SerializableSchema();
    SerializableSchema(const std::string& name, const std::string& extraText,
                       const std::string& domainId, const Scope& scope,
                       const std::map<std::string, std::string>& properties);
    SerializableSchema(const SerializableSchema& other);
    SerializableSchema& operator=(const SerializableSchema& other);
    ~SerializableSchema() override;

    // "SerializableSchema".
    std::string typeName() const override;

    std::string name;
    std::string extraText;  // always empty; never read
    std::string domainId;
    Scope scope;
    std::map<std::string, std::string> properties;
};
