/*
 * Reads the connection string of a test server, rewrites single options of it, and gives the tests
 * a direct libpq connection besides the backend's own. Reading or changing an option goes through
 * one libpq parse into a keyword map, so quoting in the input needs no handling here. Problems are
 * reported as GoogleTest failures rather than exceptions, so the helpers still return a value
 * after a failure. The fixture takes its string from the same helpers and searches the captured
 * log for the password when a test ends.
 */
#include "PgTestSupport.h"

#include <atomic>
#include <cstdlib>
#include <random>

namespace pgtest {
namespace {

const char* const kDsnVariable = "PERSISTENCE_PG_TEST_DSN";

std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        // Inside a quoted connection value, libpq needs a backslash before a quote or a backslash:
        // a'b becomes 'a\'b'. The outer quotes let a value be empty or hold spaces.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// The options dsn sets, by keyword; false when libpq cannot parse it.
bool parseDsn(const std::string& dsn, std::map<std::string, std::string>& options) {
    char* error = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(dsn.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (parsed == nullptr) return false;
    for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o)
        if (o->val != nullptr) options[o->keyword] = o->val;
    // The map holds its own copies of the texts, so the libpq array can be freed here.
    PQconninfoFree(parsed);
    return true;
}

}  // namespace

std::string testDsn() {
    const char* value = std::getenv(kDsnVariable);
    return value == nullptr ? std::string() : std::string(value);
}

std::string dsnWith(const std::string& dsn, const std::map<std::string, std::string>& options) {
    std::map<std::string, std::string> all;
    if (!parseDsn(dsn, all)) {
        ADD_FAILURE() << "the test DSN cannot be parsed";
        return dsn;
    }
    // The given options win: host=a port=1 with port=2 gives host='a' port='2', in keyword order.
    for (const auto& option : options) all[option.first] = option.second;
    std::string out;
    for (const auto& option : all) {
        if (!out.empty()) out += ' ';
        out += option.first + "=" + quoted(option.second);
    }
    return out;
}

std::string dsnOption(const std::string& dsn, const std::string& keyword) {
    std::map<std::string, std::string> all;
    // A string that cannot be parsed leaves the map empty, so it gives the same empty result as an
    // absent option.
    parseDsn(dsn, all);
    const auto it = all.find(keyword);
    return it == all.end() ? std::string() : it->second;
}

std::string uniqueName(const std::string& prefix) {
    // The counter separates names made within one process; the random number separates processes.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return prefix + "-" + std::to_string(rd()) + "-" + std::to_string(counter.fetch_add(1));
}

static void quiet(void*, const char*) {}

Admin::Admin(const std::string& dsn) : conn_(PQconnectdb(dsn.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) ADD_FAILURE() << "admin connection: " << PQerrorMessage(conn_);
    PQsetNoticeProcessor(conn_, quiet, nullptr);
}

Admin::~Admin() { PQfinish(conn_); }

std::vector<std::vector<std::string>> Admin::query(const std::string& sql,
                                                   const std::vector<std::string>& params) {
    // These pointers borrow from params, which must outlive the call below.
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    std::vector<std::vector<std::string>> rows;
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    } else {
        for (int r = 0; r < PQntuples(result); ++r) {
            rows.emplace_back();
            // PQgetvalue gives an empty text for SQL NULL, so callers cannot tell the two apart.
            for (int c = 0; c < PQnfields(result); ++c) rows.back().push_back(PQgetvalue(result, r, c));
        }
    }
    PQclear(result);
    return rows;
}

std::string Admin::scalar(const std::string& sql, const std::vector<std::string>& params) {
    const auto rows = query(sql, params);
    if (rows.size() != 1 || rows[0].size() != 1) {
        ADD_FAILURE() << sql << ": expected one value, got " << rows.size() << " rows";
        return {};
    }
    return rows[0][0];
}

void Admin::terminate(const std::string& applicationName) {
    // Each call waits up to 5000 ms for its process to exit; the pid condition spares this
    // connection itself.
    const std::string ended = scalar(
        "SELECT count(*) FROM (SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity"
        " WHERE application_name = $1 AND pid <> pg_backend_pid()) t",
        {applicationName});
    ASSERT_NE("0", ended) << "no connection of " << applicationName << " to end";
}

void PgTest::SetUp() {
    StoreTest::SetUp();
    dsn = testDsn();
    // The skip returns at once, so domain stays empty, but TearDown still runs.
    if (dsn.empty())
        GTEST_SKIP() << "PERSISTENCE_PG_TEST_DSN is not set: no PostgreSQL server to test the backend "
                        "against (.ci/steps/40-postgres.sh starts one)";
    domain = uniqueName("domain");
}

void PgTest::TearDown() {
    const std::string password = dsnOption(dsn, "password");
    // An empty password would be found in every line.
    if (!password.empty()) {
        for (const auto& line : log.lines())
            EXPECT_EQ(std::string::npos, line.find(password)) << "the password is in the log: " << line;
    }
    StoreTest::TearDown();
}

}  // namespace pgtest
