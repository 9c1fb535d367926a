#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "persistence/dao/DaoExceptions.h"

namespace persistence_pg {

// The beginning of every message of the backend's own failures.
extern const char* const kErrorPrefix;

// Runs body; a failure outside the DAO family (a value that cannot be
// converted, memory) becomes a _BaseDaoException with prefix and its text.
template <typename Body>
auto daoErrorsOnly(const char* prefix, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const _BaseDaoException&) {
        throw;
    } catch (const std::exception& e) {
        const std::string message = std::string(prefix) + e.what();
        throw _BaseDaoException(message.c_str());
    }
}

struct ConnCloser {
    void operator()(PGconn* conn) const noexcept { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using ConnPtr = std::unique_ptr<PGconn, ConnCloser>;
using ResultPtr = std::unique_ptr<PGresult, ResultClearer>;

// The connection string for messages: only host, hostaddr, port, dbname and
// user survive; the password and every other option are dropped. A string
// that libpq cannot parse is shown as a fixed text, never echoed.
std::string redactConninfo(const std::string& conninfo);

// Whether libpq can parse conninfo (without reporting what it found wrong).
bool conninfoIsValid(const std::string& conninfo);

// Whether a connection made from conninfo must ask for a server that accepts
// writes: the string names several hosts (or, naming none, PGHOST does) and
// says nothing of target_session_attrs (nor does PGTARGETSESSIONATTRS).
// libpq would otherwise settle on the first host that answers, a standby
// included, and every write would be refused there.
bool needsReadWriteTarget(const std::string& conninfo);

// The parameters of one statement. Texts travel as bytea in binary form, so
// any byte (zero bytes included) arrives unchanged and nothing a caller gives
// is ever part of the SQL text.
class Params {
public:
    Params& bytes(const std::string& value);
    Params& int4(std::int32_t value);
    Params& int8(std::int64_t value);
    Params& null();

    int count() const { return static_cast<int>(values_.size()); }
    const Oid* types() const { return types_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }
    // Pointers into this object; valid while it is not changed.
    std::vector<const char*> pointers() const;

private:
    Params& add(std::string value, bool isNull, Oid type, int length, int format);

    std::vector<std::string> values_;
    std::vector<bool> isNull_;
    std::vector<Oid> types_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

// Reading binary-format result columns.
std::string columnBytes(const PGresult* result, int row, int column);
std::int32_t columnInt4(const PGresult* result, int row, int column);

// One libpq connection. Failures are thrown as _BaseDaoException with a
// message that names what failed and carries the server's error text.
class Session {
public:
    // shownConninfo: the redacted connection string, for the log.
    Session(ConnPtr conn, std::string shownConninfo);

    // A new connection, or null when the server cannot be reached; the
    // reason (without the password) goes to reason. A string with several
    // hosts and no target_session_attrs asks for read-write
    // (needsReadWriteTarget).
    static ConnPtr connect(const std::string& conninfo, std::string& reason);

    // Makes sure the connection is usable, reconnecting a lost one; throws
    // when the server cannot be reached.
    void ensureOpen();

    // Runs one statement (results in binary form); throws on failure.
    ResultPtr exec(const char* sql, const Params& params, const char* what);
    ResultPtr exec(const char* sql, const char* what);

    // Commits the open transaction. A commit the server answers with a
    // warning is reported as failed: the server then committed without the
    // confirmation it waits for (a wait for a synchronous standby that was
    // cancelled, for example by an administrator), so the change may be
    // missing after a failover.
    void commit();

    // Rolls back an open transaction if the connection still allows it.
    void rollbackQuietly() noexcept;

private:
    [[noreturn]] void fail(const char* what, const PGresult* result);

    // Warnings of the server while a commit runs; on the heap, so that the
    // connection's notice hook keeps pointing at it when the session moves.
    struct Notices {
        bool watching = false;
        std::string warning;
    };

    // Declared first, so that it outlives the connection.
    std::unique_ptr<Notices> notices_;
    ConnPtr conn_;
    std::string shownConninfo_;
    // The server refused a write as read-only (a standby, or a primary made
    // read-only for a switchover): the next operation connects again, to
    // whichever host takes writes now.
    bool readOnly_ = false;
};

// Commits on commit(), rolls back when left before that.
class Transaction {
public:
    explicit Transaction(Session& session);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Session& session_;
    bool active_ = true;
};

}  // namespace persistence_pg
