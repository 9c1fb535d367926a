/*
 * Gives each typed value wrapper a fixed type name, which the XML serializer gets through the
 * ISerializable interface; the name does not depend on the text in data.
 */
#include "serialization/Wrappers.h"

namespace wrappers {

namespace {
constexpr char kIntTypeName[] = "Int";
constexpr char kUIntTypeName[] = "UInt";
constexpr char kBoolTypeName[] = "Bool";
constexpr char kDoubleTypeName[] = "Double";
constexpr char kStringTypeName[] = "String";
}  // namespace

std::string Int::typeName() const { return kIntTypeName; }
std::string UInt::typeName() const { return kUIntTypeName; }
std::string Bool::typeName() const { return kBoolTypeName; }
std::string Double::typeName() const { return kDoubleTypeName; }
std::string String::typeName() const { return kStringTypeName; }

}  // namespace wrappers
