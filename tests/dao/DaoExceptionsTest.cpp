#include "persistence/dao/DaoExceptions.h"

#include <initializer_list>
#include <type_traits>
#include <typeinfo>

#include "persistence/api/Schema.h"

#include "support/TestSupport.h"

namespace {

// The family, checked at compile time: each member is a _BaseDaoException
// (and so a std::exception), never a schema error, made only from a message
// (explicitly, so no text turns into an error by accident) and copyable.
template <typename E>
struct DaoMember {
    static_assert(std::is_base_of_v<_BaseDaoException, E>, "a member of the DAO family");
    static_assert(std::is_base_of_v<std::exception, E>, "caught as std::exception");
    static_assert(!std::is_base_of_v<Schema::_schema_exception, E>, "not a schema error");
    static_assert(std::is_constructible_v<E, const char*>, "made from a message");
    static_assert(!std::is_convertible_v<const char*, E>, "made explicitly");
    static_assert(!std::is_default_constructible_v<E>, "never without a message");
    static_assert(std::is_copy_constructible_v<E> && std::is_copy_assignable_v<E>, "copyable");
    static constexpr bool checked = true;
};

template <typename... E>
struct Family {
    static_assert((DaoMember<E>::checked && ...));

    static void expectMessagesKept(std::initializer_list<const char*> messages) {
        (testsupport::expectMessageKept<E>(typeid(E).name(), messages), ...);
    }
};

using DaoFamily =
    Family<_BaseDaoException, _InvalidScopeDaoException, _SchemaNotFoundDaoException,
           _UnknownDAOCommandException, _InvalidDomainIdDaoException,
           _InvalidSchemaNameDaoException, _KeyDoesNotExistDaoException, _InvalidKeySizeException,
           _SQLiteErrorException, _SQLiteCorruptException, _LockTimeOutDaoException>;

// What the types cannot show: what() returns the very message, and a copy
// keeps its own after the original and the text are gone.
TEST(DaoExceptionsTest, EveryMemberKeepsItsExactMessageThroughCopies) {
    DaoFamily::expectMessagesKept(
        {"prepare error:no such table: x", "", "with\nline end and \xC3\xA9"});
}

TEST(DaoExceptionsTest, NullMessageIsEmpty) {
    EXPECT_STREQ("", _BaseDaoException(nullptr).what());
    EXPECT_STREQ("", _LockTimeOutDaoException(nullptr).what());
}

}  // namespace
