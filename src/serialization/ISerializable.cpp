/*
 * Defines the defaulted ISerializable destructor out of line.
 */
#include "persistence/serialization/ISerializable.h"

ISerializable::~ISerializable() = default;
