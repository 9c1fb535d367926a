/*
 * Gives Scope memberwise construction, copying and destruction, and a fixed type name returned as
 * a new string.
 */
#include "persistence/serialization/Scope.h"

namespace {
constexpr char kScopeTypeName[] = "Scope";
}  // namespace

Scope::Scope() = default;
Scope::Scope(const Scope& other) = default;
Scope& Scope::operator=(const Scope& other) = default;
Scope::~Scope() = default;

std::string Scope::typeName() const { return kScopeTypeName; }
