/*
 * Builds and copies a schema record and reports its fixed type name, with no logic beyond passing
 * values into members.
 */
#include "persistence/serialization/SerializableSchema.h"

namespace {
constexpr char kSerializableSchemaTypeName[] = "SerializableSchema";
}  // namespace

SerializableSchema::SerializableSchema() = default;

SerializableSchema::SerializableSchema(const std::string& name_, const std::string& extraText_,
                                       const std::string& domainId_, const Scope& scope_,
                                       const std::map<std::string, std::string>& properties_)
    : name(name_),
      extraText(extraText_),
      domainId(domainId_),
      scope(scope_),
      properties(properties_) {}

// Copying is memberwise, so a member added to the class is copied without a change here, while the
// constructor above must be extended to set it.
SerializableSchema::SerializableSchema(const SerializableSchema& other) = default;
SerializableSchema& SerializableSchema::operator=(const SerializableSchema& other) = default;
SerializableSchema::~SerializableSchema() = default;

std::string SerializableSchema::typeName() const { return kSerializableSchemaTypeName; }
