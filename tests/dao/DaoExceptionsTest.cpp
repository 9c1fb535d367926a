#include "persistence/dao/DaoExceptions.h"

#include <memory>
#include <string>
#include <type_traits>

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
};

using DaoFamily =
    Family<_BaseDaoException, _InvalidScopeDaoException, _SchemaNotFoundDaoException,
           _UnknownDAOCommandException, _InvalidDomainIdDaoException,
           _InvalidSchemaNameDaoException, _KeyDoesNotExistDaoException, _InvalidKeySizeException,
           _SQLiteErrorException, _SQLiteCorruptException, _LockTimeOutDaoException>;
[[maybe_unused]] constexpr DaoFamily kDaoFamilyChecked{};

// What the types cannot show: what() returns the very message, and a copy keeps its own after the original and the text are gone.
template <typename E>
void expectMessageKept(const char* name) {
    for (const std::string& message :
         {std::string("prepare error:no such table: x"), std::string(),
          std::string("with\nline end and \xC3\xA9")}) {
        SCOPED_TRACE(std::string(name) + " / \"" + message + "\"");
        std::unique_ptr<E> copy;
        {
            std::string owned = message;
            const E original(owned.c_str());
            owned.assign(owned.size(), 'x');
            EXPECT_STREQ(message.c_str(), original.what());
            copy = std::make_unique<E>(original);
        }
        EXPECT_STREQ(message.c_str(), copy->what());
        E assigned("before");
        assigned = *copy;
        EXPECT_STREQ(message.c_str(), assigned.what());
    }
}

TEST(DaoExceptionsTest, EveryMemberKeepsItsExactMessageThroughCopies) {
    expectMessageKept<_BaseDaoException>("_BaseDaoException");
    expectMessageKept<_InvalidScopeDaoException>("_InvalidScopeDaoException");
    expectMessageKept<_SchemaNotFoundDaoException>("_SchemaNotFoundDaoException");
    expectMessageKept<_UnknownDAOCommandException>("_UnknownDAOCommandException");
    expectMessageKept<_InvalidDomainIdDaoException>("_InvalidDomainIdDaoException");
    expectMessageKept<_InvalidSchemaNameDaoException>("_InvalidSchemaNameDaoException");
    expectMessageKept<_KeyDoesNotExistDaoException>("_KeyDoesNotExistDaoException");
    expectMessageKept<_InvalidKeySizeException>("_InvalidKeySizeException");
    expectMessageKept<_SQLiteErrorException>("_SQLiteErrorException");
    expectMessageKept<_SQLiteCorruptException>("_SQLiteCorruptException");
    expectMessageKept<_LockTimeOutDaoException>("_LockTimeOutDaoException");
}

TEST(DaoExceptionsTest, NullMessageIsEmpty) {
    EXPECT_STREQ("", _BaseDaoException(nullptr).what());
    EXPECT_STREQ("", _LockTimeOutDaoException(nullptr).what());
}

}  // namespace
