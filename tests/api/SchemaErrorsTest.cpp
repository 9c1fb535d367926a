// The schema error family: which handlers catch each member, that the message
// is exactly the one given, and that copies keep it.

#include <memory>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <typeinfo>

#include "persistence/api/ErrorKind.h"
#include "persistence/api/Schema.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/SealService.h"
#include "support/TestSupport.h"

namespace {

const char* const kMessages[] = {"KeyValueSchema initLocalSchema() error due to: x", "",
                                 "with\nline end and \xC3\xA9"};

// Throws an E made from message and reports which handlers it reached: the
// family root, the creation errors, the DAO family (never).
template <typename E>
void expectMember(bool isCreationError) {
    for (const char* message : kMessages) {
        SCOPED_TRACE(std::string(typeid(E).name()) + " / \"" + message + "\"");

        bool asSchemaError = false;
        try {
            throw E(message);
        } catch (const Schema::_schema_exception& e) {
            asSchemaError = true;
            EXPECT_STREQ(message, e.what());
            EXPECT_EQ(typeid(E), typeid(e));
        }
        EXPECT_TRUE(asSchemaError);

        bool asCreationError = false;
        try {
            try {
                throw E(message);
            } catch (const Schema::_creation_exception& e) {
                asCreationError = true;
                EXPECT_STREQ(message, e.what());
            }
        } catch (const Schema::_schema_exception&) {
        }
        EXPECT_EQ(isCreationError, asCreationError);

        bool asDaoError = false;
        try {
            try {
                throw E(message);
            } catch (const _BaseDaoException&) {
                asDaoError = true;
            }
        } catch (const std::exception& e) {
            EXPECT_STREQ(message, e.what());
        }
        EXPECT_FALSE(asDaoError);

        // A copy outlives the original with the same text.
        std::unique_ptr<E> copy;
        {
            const std::string owned = message;
            const E original(owned.c_str());
            copy = std::make_unique<E>(original);
        }
        EXPECT_STREQ(message, copy->what());
    }
}

TEST(SchemaErrorsTest, EachMemberReachesTheHandlersOfItsBases) {
    struct Row {
        const char* name;
        void (*check)(bool);
        bool isCreationError;
    };
    const Row rows[] = {
        {"_schema_exception", expectMember<Schema::_schema_exception>, false},
        {"_creation_exception", expectMember<Schema::_creation_exception>, true},
        {"_cannot_create_exception", expectMember<Schema::_cannot_create_exception>, true},
        {"_invalid_scope_exception", expectMember<Schema::_invalid_scope_exception>, true},
        {"_property_not_supported_exception", expectMember<Schema::_property_not_supported_exception>, false},
        {"_property_not_found_exception", expectMember<Schema::_property_not_found_exception>, false},
        {"_update_exception", expectMember<Schema::_update_exception>, false},
        {"_query_exception", expectMember<Schema::_query_exception>, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.check(row.isCreationError);
    }
}

// The members that say "nothing there" are caught by every handler of their
// bases.
static_assert(std::is_base_of_v<Schema::_query_exception, Schema::_key_not_found_exception>);
static_assert(std::is_base_of_v<Schema::_query_exception, Schema::_no_match_exception>);
static_assert(std::is_base_of_v<Schema::_update_exception, Schema::_removed_key_not_found_exception>);

TEST(SchemaErrorsTest, ErrorKindIsTheMostSpecificOneOfTheType) {
    using Schema::ErrorKind;
    struct Row {
        std::shared_ptr<std::exception> error;
        ErrorKind kind;
    };
    // Messages that would mislead a reader of texts: the kind follows the type.
    const Row rows[] = {
        {std::make_shared<Schema::_key_not_found_exception>("x"), ErrorKind::KeyNotFound},
        {std::make_shared<Schema::_no_match_exception>("x"), ErrorKind::NoMatch},
        {std::make_shared<Schema::_removed_key_not_found_exception>("x"), ErrorKind::RemovedKeyNotFound},
        {std::make_shared<Schema::_query_exception>("KeyValueSchema error get() due to: invalid key ->k"),
         ErrorKind::Query},
        {std::make_shared<Schema::_update_exception>("KeyValueSchema flush() key does not exists. DAO Error: "),
         ErrorKind::Update},
        {std::make_shared<Schema::_value_type_exception>("x"), ErrorKind::ValueType},
        {std::make_shared<Schema::_property_not_found_exception>("x"), ErrorKind::PropertyNotFound},
        {std::make_shared<Schema::_property_not_supported_exception>("x"), ErrorKind::PropertyNotSupported},
        {std::make_shared<Schema::_invalid_scope_exception>("x"), ErrorKind::InvalidScope},
        {std::make_shared<Schema::_cannot_create_exception>("x"), ErrorKind::CannotCreate},
        {std::make_shared<Schema::_creation_exception>("x"), ErrorKind::Creation},
        {std::make_shared<_SQLiteCorruptException>("x"), ErrorKind::DamagedFile},
        {std::make_shared<_KeyDoesNotExistDaoException>("x"), ErrorKind::Dao},
        {std::make_shared<_BaseDaoException>("x"), ErrorKind::Dao},
        {std::make_shared<SealService::SealError>("x"), ErrorKind::Seal},
        {std::make_shared<std::runtime_error>("x"), ErrorKind::Other},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(typeid(*row.error).name());
        EXPECT_EQ(static_cast<int>(row.kind), static_cast<int>(Schema::errorKindOf(*row.error)));
    }
}

}  // namespace
