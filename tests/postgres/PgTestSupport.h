#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <libpq-fe.h>

#include "support/TestSupport.h"

namespace pgtest {

// The server the backend tests run against, from PERSISTENCE_PG_TEST_DSN;
// empty when unset.
std::string testDsn();

// dsn with the given options replaced or added, as a key='value' string.
std::string dsnWith(const std::string& dsn, const std::map<std::string, std::string>& options);

// The value of one option of dsn, empty when absent.
std::string dsnOption(const std::string& dsn, const std::string& keyword);

// A name no other test run uses.
std::string uniqueName(const std::string& prefix);

// A plain libpq connection of the test itself, for looking at and disturbing
// the server behind the backend's back. Parameters are passed as text.
class Admin {
public:
    explicit Admin(const std::string& dsn);
    ~Admin();
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    // Rows of the result as texts; fails the test on an error.
    std::vector<std::vector<std::string>> query(const std::string& sql,
                                                const std::vector<std::string>& params = {});
    std::string scalar(const std::string& sql, const std::vector<std::string>& params = {});

    // Ends every server process of the given application_name and waits.
    void terminate(const std::string& applicationName);

private:
    PGconn* conn_;
};

// A test against the server: skipped when no server is configured. Each test
// gets a domain of its own; no log line may hold the server's password.
class PgTest : public testsupport::StoreTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dsn;
    std::string domain;
};

}  // namespace pgtest

// Asserts that statement throws exactly ExceptionType with a what() that
// begins with prefix (the rest carries the server's own words).
#define EXPECT_THROW_PREFIX(statement, ExceptionType, prefix)                                  \
    do {                                                                                       \
        const std::string prefix_ = (prefix);                                                  \
        try {                                                                                  \
            statement;                                                                         \
            ADD_FAILURE() << "nothing thrown by " #statement;                                  \
        } catch (const ExceptionType& e_) {                                                    \
            EXPECT_EQ(typeid(ExceptionType), typeid(e_)) << "thrown: " << typeid(e_).name();   \
            EXPECT_EQ(prefix_, std::string(e_.what()).substr(0, prefix_.size())) << e_.what(); \
        }                                                                                      \
    } while (false)
