// The schema error family: its hierarchy at compile time, and that the
// message is exactly the one given and copies keep it.

#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>

#include "persistence/api/ErrorKind.h"
#include "persistence/api/Schema.h"
#include "persistence/dao/DaoExceptions.h"
#include "persistence/platform/SealService.h"
#include "support/TestSupport.h"

namespace {

// One row: the error, and whether it is a creation error.
template <typename E, bool creation>
struct SchemaMember {
    static_assert(std::is_base_of_v<Schema::_schema_exception, E>, "a schema error");
    static_assert(std::is_base_of_v<std::exception, E>, "caught as std::exception");
    static_assert(std::is_base_of_v<Schema::_creation_exception, E> == creation,
                  "a creation error exactly when the row says so");
    static_assert(!std::is_base_of_v<_BaseDaoException, E>, "not a DAO error");
    static_assert(std::is_constructible_v<E, const char*>, "made from a message");
    static_assert(!std::is_convertible_v<const char*, E>, "made explicitly");
    static_assert(!std::is_default_constructible_v<E>, "never without a message");
    static_assert(std::is_copy_constructible_v<E> && std::is_copy_assignable_v<E>, "copyable");
    static constexpr bool checked = true;
};

// The table: the creation errors, then the others. Naming a list checks each
// of its rows at compile time.
template <bool creation, typename... E>
struct Members {
    static_assert((SchemaMember<E, creation>::checked && ...));

    static void expectMessagesKept(std::initializer_list<const char*> messages) {
        (testsupport::expectMessageKept<E>(typeid(E).name(), messages), ...);
    }
};

using CreationErrors = Members<true, Schema::_creation_exception, Schema::_cannot_create_exception,
                               Schema::_invalid_scope_exception>;
using OtherErrors =
    Members<false, Schema::_schema_exception, Schema::_property_not_supported_exception,
            Schema::_property_not_found_exception, Schema::_update_exception,
            Schema::_query_exception, Schema::_value_type_exception,
            Schema::_key_not_found_exception, Schema::_no_match_exception,
            Schema::_removed_key_not_found_exception>;

// What the types cannot show: what() returns the very message, and a copy
// keeps its own after the original and the text are gone.
TEST(SchemaErrorsTest, EveryMemberKeepsItsExactMessageThroughCopies) {
    const auto messages = {"KeyValueSchema initLocalSchema() error due to: x", "",
                           "with\nline end and \xC3\xA9"};
    CreationErrors::expectMessagesKept(messages);
    OtherErrors::expectMessagesKept(messages);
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
        const std::exception& error = *row.error;
        SCOPED_TRACE(typeid(error).name());
        EXPECT_EQ(static_cast<int>(row.kind), static_cast<int>(Schema::errorKindOf(error)));
    }
}

}  // namespace
