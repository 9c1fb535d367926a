/*
 * Checks that the listed record types report their own names through ISerializable, and that a
 * copied or assigned SerializableSchema holds the source's values without sharing them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "persistence/serialization/Scope.h"
#include "persistence/serialization/SerializableSchema.h"
#include "serialization/Wrappers.h"

namespace {

TEST(Serializable, RecordsNameTheirTypes) {
    struct Case {
        std::unique_ptr<ISerializable> record;
        const char* typeName;
    };
    Case cases[] = {
        {std::make_unique<Scope>(), "Scope"},
        {std::make_unique<SerializableSchema>(), "SerializableSchema"},
        {std::make_unique<wrappers::Int>(), "Int"},
        {std::make_unique<wrappers::UInt>(), "UInt"},
        {std::make_unique<wrappers::Bool>(), "Bool"},
        {std::make_unique<wrappers::Double>(), "Double"},
        {std::make_unique<wrappers::String>(), "String"},
    };
    // The call goes through the base interface, so the name has to come from the object that was
    // made.
    for (const Case& c : cases) EXPECT_EQ(c.typeName, c.record->typeName()) << c.typeName;
}

TEST(Serializable, SchemaCopiesAreIndependent) {
    Scope scope;
    EXPECT_EQ("", scope.appId);
    EXPECT_EQ("", scope.userId);
    EXPECT_EQ("", scope.deviceId);
    scope.appId = "app";
    SerializableSchema source("name", "", "7", scope, {{"AUTO_FLUSH", "YES"}});
    SerializableSchema copy(source);
    // The copy is changed and the source is read: a shared map would turn its YES into NO.
    copy.properties["AUTO_FLUSH"] = "NO";
    copy.scope.appId = "other";
    EXPECT_EQ("YES", source.properties.at("AUTO_FLUSH"));
    EXPECT_EQ("app", source.scope.appId);
    SerializableSchema assigned;
    // The target starts from default values, so what is checked below can only come from the
    // assignment.
    assigned = source;
    EXPECT_EQ("name", assigned.name);
    EXPECT_EQ("7", assigned.domainId);
    EXPECT_EQ("app", assigned.scope.appId);
    EXPECT_EQ(source.properties, assigned.properties);
}

}  // namespace
