#pragma once

#include <cstdint>
#include <string>

#include "persistence/serialization/TypedValue.h"

// The reference conversions, on QtXml and the XML serializer service, step by
// step as the typed value format defines them. splitTypedValue and
// joinTypedValue give the same results faster for the texts they recognise
// and fall back on these for everything else.
namespace typedvalue {

RawValue splitWithQtXml(const std::string& serialized);
std::string joinWithXmlTool(const std::string& text, std::int32_t type);

}  // namespace typedvalue
