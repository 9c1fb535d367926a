#include "persistence/dao/DaoExceptions.h"

#include <functional>
#include <memory>
#include <type_traits>

#include "persistence/api/Schema.h"

#include "support/TestSupport.h"

namespace {

static_assert(std::is_base_of<std::exception, _BaseDaoException>::value, "family root");
static_assert(std::is_base_of<_BaseDaoException, _LockTimeOutDaoException>::value,
              "lock time-outs are handled as DAO errors");

struct Member {
    const char* name;
    std::function<void(const char*)> raise;
};

template <typename E>
Member member(const char* name) {
    return {name, [](const char* message) { throw E(message); }};
}

const Member kMembers[] = {
    member<_BaseDaoException>("_BaseDaoException"),
    member<_InvalidScopeDaoException>("_InvalidScopeDaoException"),
    member<_SchemaNotFoundDaoException>("_SchemaNotFoundDaoException"),
    member<_UnknownDAOCommandException>("_UnknownDAOCommandException"),
    member<_InvalidDomainIdDaoException>("_InvalidDomainIdDaoException"),
    member<_InvalidSchemaNameDaoException>("_InvalidSchemaNameDaoException"),
    member<_KeyDoesNotExistDaoException>("_KeyDoesNotExistDaoException"),
    member<_InvalidKeySizeException>("_InvalidKeySizeException"),
    member<_SQLiteErrorException>("_SQLiteErrorException"),
    member<_SQLiteCorruptException>("_SQLiteCorruptException"),
    member<_LockTimeOutDaoException>("_LockTimeOutDaoException"),
};

TEST(DaoExceptionsTest, EveryMemberIsCaughtAsTheFamilyWithItsExactMessage) {
    const char* messages[] = {"Schema name cannot be empty.", "", "prepare error:no such table: x",
                              "with\nline end and \xC3\xA9"};
    for (const Member& m : kMembers) {
        for (const char* message : messages) {
            SCOPED_TRACE(std::string(m.name) + " / \"" + message + "\"");
            bool asFamily = false;
            try {
                m.raise(message);
            } catch (const _BaseDaoException& e) {
                asFamily = true;
                EXPECT_STREQ(message, e.what());
            }
            EXPECT_TRUE(asFamily);

            bool asStandard = false;
            try {
                m.raise(message);
            } catch (const std::exception& e) {
                asStandard = true;
                EXPECT_STREQ(message, e.what());
            }
            EXPECT_TRUE(asStandard);

            bool asSchemaError = false;
            try {
                try {
                    m.raise(message);
                } catch (const Schema::_schema_exception&) {
                    asSchemaError = true;
                }
            } catch (const _BaseDaoException&) {
            }
            EXPECT_FALSE(asSchemaError);
        }
    }
}

TEST(DaoExceptionsTest, CopiesKeepTheMessageOnTheirOwn) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        std::unique_ptr<_BaseDaoException> copy;
        try {
            std::string message = std::string("copied from ") + m.name;
            m.raise(message.c_str());
        } catch (const _BaseDaoException& e) {
            copy = std::make_unique<_BaseDaoException>(e);
        }
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(std::string("copied from ") + m.name, copy->what());
    }

    _KeyDoesNotExistDaoException original("original");
    _KeyDoesNotExistDaoException assigned("before");
    {
        _KeyDoesNotExistDaoException temporary("temporary");
        assigned = temporary;
    }
    EXPECT_STREQ("temporary", assigned.what());
    const _KeyDoesNotExistDaoException copied(original);
    EXPECT_STREQ("original", copied.what());
    EXPECT_STREQ("original", original.what());
}

TEST(DaoExceptionsTest, NullMessageIsEmpty) {
    EXPECT_STREQ("", _BaseDaoException(nullptr).what());
    EXPECT_STREQ("", _LockTimeOutDaoException(nullptr).what());
}

}  // namespace
