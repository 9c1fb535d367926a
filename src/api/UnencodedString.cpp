/*
 * Carries one text in text_, set by the one-argument constructor and duplicated by member-wise
 * copy and assignment.
 */
#include "persistence/api/UnencodedString.h"

UnencodedString::UnencodedString() = default;
UnencodedString::UnencodedString(const std::string& text) : text_(text) {}
UnencodedString::UnencodedString(const UnencodedString& other) = default;
UnencodedString& UnencodedString::operator=(const UnencodedString& other) = default;
UnencodedString::~UnencodedString() = default;
