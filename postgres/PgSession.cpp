/*
 * Wraps libpq: it opens and reopens a connection, sends statements with typed parameters, decodes
 * binary results and turns failures into _BaseDaoException with a one-line message.
 * Session::connect makes the connection that a Session then owns. Callers run ensureOpen before a
 * statement or transaction, then exec, whose errors all go through fail. fail also notes a
 * read-only refusal in readOnly_, which the next ensureOpen answers by connecting again.
 * Transaction brackets statements with BEGIN and either Session::commit or a quiet rollback.
 */
#include "PgSession.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "persistence/platform/LogService.h"

namespace persistence_pg {

// A const at namespace scope has internal linkage by default; the extern declaration in the header
// is what lets other sources link to this one.
const char* const kErrorPrefix = "PostgreSQL backend: ";

namespace {

// Object ids of built-in types, the same on every PostgreSQL server. Sending them with the
// parameters spares the server from inferring types.
constexpr Oid kByteaOid = 17;
constexpr Oid kInt4Oid = 23;
constexpr Oid kInt8Oid = 20;
constexpr int kBinaryFormat = 1;
constexpr int kTextFormat = 0;

const char* const kUnparsableConninfo = "(connection string not valid)";
const char* const kConninfoNotParsable = "the connection string cannot be parsed";
const char* const kFailedInfix = " failed: ";
const char* const kReconnectFailed = "reconnecting to the server";
const char* const kLogSource = "PostgresDao";
constexpr int kLogReconnect = 120;
const char* const kReconnectMessage =
    "PostgresDao::ensureOpen--> connection lost, reconnecting to ";
constexpr int kLogReadOnly = 121;
const char* const kReadOnlyMessage =
    "PostgresDao::ensureOpen--> the server refused a write as read-only, connecting again to ";
// SQLSTATE of a write in a read-only transaction.
const char* const kReadOnlyState = "25006";
const char* const kTargetKeyword = "target_session_attrs";
const char* const kReadWrite = "read-write";
const char* const kTargetVariable = "PGTARGETSESSIONATTRS";
const char* const kHostVariable = "PGHOST";
const char* const kUnknownError = "unknown error";
const char* const kUnexpectedColumn = "PostgreSQL backend: unexpected integer column in a result";
const char* const kBegin = "BEGIN";
const char* const kCommit = "COMMIT";
const char* const kRollback = "ROLLBACK";
const char* const kBeginWhat = "starting a transaction";
const char* const kCommitWhat = "committing a transaction";

// Options that may be shown; everything else (password, sslpassword, key
// files, service settings) is left out of messages.
const char* const kShownOptions[] = {"host", "hostaddr", "port", "dbname", "user"};

struct ConninfoFree {
    void operator()(PQconninfoOption* options) const noexcept { PQconninfoFree(options); }
};
using ConninfoPtr = std::unique_ptr<PQconninfoOption, ConninfoFree>;

// Null when the string cannot be parsed. PQconninfoParse fills in only what the string itself
// says, neither defaults nor environment variables, which is why needsReadWriteTarget looks at the
// environment itself.
ConninfoPtr parse(const std::string& conninfo) {
    char* error = nullptr;
    ConninfoPtr options(PQconninfoParse(conninfo.c_str(), &error));
    // libpq's parse message may quote pieces of the string: never used.
    if (error != nullptr) PQfreemem(error);
    return options;
}

// libpq's messages span several lines; a log line and an error message are
// one line each, so every run of line breaks and tabs becomes one blank.
std::string oneLine(const std::string& text) {
    std::string out;
    bool pendingBlank = false;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            pendingBlank = true;
            continue;
        }
        // A blank is written only once another character follows, so leading and trailing white
        // space disappears: "\n a\n\tb\n" becomes "a b".
        if (pendingBlank && !out.empty()) out += ' ';
        pendingBlank = false;
        out += c;
    }
    return out;
}

// Integers arrive in network byte order. Unsigned bytes, widened before the shift, keep a first
// byte of 128 or more from overflowing a signed int. The bytes 0, 0, 1, 2 give 258.
std::uint32_t readBigEndian32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

const char* const kWarningSeverity = "WARNING";
const char* const kCommitWarned = "the server warned: ";

}  // namespace

std::string redactConninfo(const std::string& conninfo) {
    ConninfoPtr options = parse(conninfo);
    if (!options) return kUnparsableConninfo;
    std::string shown;
    // libpq ends the array with an entry whose keyword is null. The options are shown in libpq's
    // order, not in that of the string.
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr || *o->val == '\0') continue;
        for (const char* name : kShownOptions) {
            if (std::strcmp(o->keyword, name) != 0) continue;
            if (!shown.empty()) shown += ' ';
            shown += o->keyword;
            shown += '=';
            shown += o->val;
        }
    }
    return shown;
}

bool conninfoIsValid(const std::string& conninfo) { return static_cast<bool>(parse(conninfo)); }

// For example, "host=a,b dbname=x" gives true, while "host=a" or a string that already sets
// target_session_attrs gives false. A string that cannot be parsed gives false too; connect has
// turned it down before asking.
bool needsReadWriteTarget(const std::string& conninfo) {
    ConninfoPtr options = parse(conninfo);
    if (!options) return false;
    std::string hosts;
    for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o) {
        if (o->val == nullptr || *o->val == '\0') continue;
        if (std::strcmp(o->keyword, kTargetKeyword) == 0) return false;
        // When both options are given, libpq wants as many entries in one as in the other, so
        // either serves to look for a comma.
        if (std::strcmp(o->keyword, "host") == 0 || std::strcmp(o->keyword, "hostaddr") == 0)
            hosts = o->val;
    }
    const char* target = std::getenv(kTargetVariable);
    if (target != nullptr && *target != '\0') return false;
    if (hosts.empty()) {
        const char* fromEnvironment = std::getenv(kHostVariable);
        if (fromEnvironment != nullptr) hosts = fromEnvironment;
    }
    return hosts.find(',') != std::string::npos;
}

// The five vectors run in parallel, one entry per placeholder: the first call fills $1, the second
// $2. Nothing else may append to them, or exec would hand libpq arrays that do not match.
Params& Params::add(std::string value, bool isNull, Oid type, int length, int format) {
    values_.push_back(std::move(value));
    isNull_.push_back(isNull);
    types_.push_back(type);
    lengths_.push_back(length);
    formats_.push_back(format);
    return *this;
}

// The binary format makes libpq use the length, so a zero byte does not end the value. For the
// text format of the integers it ignores the length and reads up to the terminating zero, hence
// their 0.
Params& Params::bytes(const std::string& value) {
    return add(value, false, kByteaOid, static_cast<int>(value.size()), kBinaryFormat);
}

Params& Params::int4(std::int32_t value) {
    return add(std::to_string(value), false, kInt4Oid, 0, kTextFormat);
}

Params& Params::int8(std::int64_t value) {
    return add(std::to_string(value), false, kInt8Oid, 0, kTextFormat);
}

// Typed as int8 because a null here stands in for the row limit of a query, which is otherwise
// sent with int8. The empty string only keeps the vectors aligned; pointers() hands libpq a null
// pointer instead.
Params& Params::null() { return add(std::string(), true, kInt8Oid, 0, kTextFormat); }

// Collected afresh for each exec rather than stored in add: when values_ grows, short strings move
// together with their characters and earlier pointers would dangle.
std::vector<const char*> Params::pointers() const {
    std::vector<const char*> out;
    out.reserve(values_.size());
    for (std::size_t i = 0; i < values_.size(); ++i)
        out.push_back(isNull_[i] ? nullptr : values_[i].data());
    return out;
}

std::string columnBytes(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}

// The length check also catches a NULL, whose length is 0, and an int8, whose length is 8. The
// bytes FF FF FF FE come back as -2.
std::int32_t columnInt4(const PGresult* result, int row, int column) {
    if (PQgetlength(result, row, column) != 4) throw _BaseDaoException(kUnexpectedColumn);
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(result, row, column));
    return static_cast<std::int32_t>(readBigEndian32(p));
}

ConnPtr Session::connect(const std::string& conninfo, std::string& reason) {
    // Checked before libpq sees the string for connecting, because its own parse error could quote
    // parts of it, a password included, into reason.
    if (!conninfoIsValid(conninfo)) {
        reason = kConninfoNotParsable;
        return nullptr;
    }
    // The string is expanded as the first keyword; a keyword after it
    // overrides what the string says.
    const bool askReadWrite = needsReadWriteTarget(conninfo);
    // The list ends at the first null keyword, so without askReadWrite only "dbname" is passed.
    // The final argument 1 makes libpq expand the value of dbname as a whole connection string.
    const char* const keywords[] = {"dbname", askReadWrite ? kTargetKeyword : nullptr, nullptr};
    const char* const values[] = {conninfo.c_str(), askReadWrite ? kReadWrite : nullptr, nullptr};
    ConnPtr conn(PQconnectdbParams(keywords, values, 1));
    if (!conn) {
        reason = "out of memory";
        return nullptr;
    }
    // A failed attempt still yields a connection object, which holds the error text. It is copied
    // before conn closes the object on return.
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        reason = oneLine(PQerrorMessage(conn.get()));
        return nullptr;
    }
    return conn;
}

Session::Session(ConnPtr conn, std::string shownConninfo)
    : notices_(std::make_unique<Notices>()),
      conn_(std::move(conn)),
      shownConninfo_(std::move(shownConninfo)) {
    // Server notices ("already exists, skipping" and the like) are not
    // errors, and libpq would print them on standard error: only a warning
    // during a commit is kept. The hook outlives PQreset.
    PQsetNoticeReceiver(
        conn_.get(),
        [](void* arg, const PGresult* notice) {
            // Runs inside libpq while a statement is being processed. The first warning of a
            // commit is kept and later ones are dropped.
            auto* notices = static_cast<Notices*>(arg);
            if (!notices->watching || !notices->warning.empty()) return;
            // The severity that is not localized stays "WARNING" whatever language the server's
            // messages are in.
            const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
            if (severity == nullptr || std::strcmp(severity, kWarningSeverity) != 0) return;
            const char* message = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
            notices->warning = message != nullptr ? message : kUnknownError;
        },
        notices_.get());
}

// Watching is on only around COMMIT, so that notices of other statements are ignored. A COMMIT
// with no transaction open is reported as failed as well, since the server answers it with a
// warning.
void Session::commit() {
    notices_->warning.clear();
    notices_->watching = true;
    try {
        exec(kCommit, kCommitWhat);
    } catch (...) {
        notices_->watching = false;
        throw;
    }
    notices_->watching = false;
    if (notices_->warning.empty()) return;
    const std::string message = std::string(kErrorPrefix) + kCommitWhat + kFailedInfix +
                                kCommitWarned + oneLine(notices_->warning);
    throw _BaseDaoException(message.c_str());
}

// Must not be called inside a transaction: PQreset starts a new server session and the open work
// is lost. PQstatus knows only what libpq has already noticed, so after a silent loss one
// statement still fails, and the call after that reconnects.
void Session::ensureOpen() {
    const bool lost = PQstatus(conn_.get()) != CONNECTION_OK;
    if (!lost && !readOnly_) return;
    LogService::getDefaultInstance()->logError(
        LogService::format(kLogSource, lost ? kLogReconnect : kLogReadOnly,
                           (lost ? kReconnectMessage : kReadOnlyMessage) + shownConninfo_));
    // Cleared before the attempt: if that fails, the connection status is bad and makes the next
    // call try again.
    readOnly_ = false;
    // The same options as the first connection, every host tried again.
    PQreset(conn_.get());
    if (PQstatus(conn_.get()) != CONNECTION_OK) fail(kReconnectFailed, nullptr);
}

ResultPtr Session::exec(const char* sql, const Params& params, const char* what) {
    const std::vector<const char*> values = params.pointers();
    ResultPtr result(PQexecParams(conn_.get(), sql, params.count(), params.types(), values.data(),
                                  params.lengths(), params.formats(), kBinaryFormat));
    // PQexecParams returns null when it runs out of memory or cannot send the statement; fail then
    // takes the text from the connection.
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(what, result.get());
    return result;
}

ResultPtr Session::exec(const char* sql, const char* what) { return exec(sql, Params(), what); }

// Called from a destructor, so it uses PQexec directly instead of exec, which throws. With a lost
// connection there is nothing to send: the server rolls back by itself when the session ends.
void Session::rollbackQuietly() noexcept {
    if (PQstatus(conn_.get()) != CONNECTION_OK) return;
    if (PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
    ResultPtr ignored(PQexec(conn_.get(), kRollback));
}

void Session::fail(const char* what, const PGresult* result) {
    if (result != nullptr) {
        // Only marks the session. The current operation still fails, and the reconnection waits
        // for the next ensureOpen, outside this transaction.
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        if (state != nullptr && std::strcmp(state, kReadOnlyState) == 0) readOnly_ = true;
    }
    std::string reason;
    if (result != nullptr) reason = oneLine(PQresultErrorMessage(result));
    if (reason.empty()) reason = oneLine(PQerrorMessage(conn_.get()));
    if (reason.empty()) reason = kUnknownError;
    const std::string message = std::string(kErrorPrefix) + what + kFailedInfix + reason;
    throw _BaseDaoException(message.c_str());
}

// If BEGIN fails, the constructor throws and the destructor does not run, so nothing is rolled
// back.
Transaction::Transaction(Session& session) : session_(session) {
    session_.exec(kBegin, kBeginWhat);
}

Transaction::~Transaction() {
    if (active_) session_.rollbackQuietly();
}

void Transaction::commit() {
    // Cleared first, because a COMMIT ends the transaction even when the server reports an error
    // for it; the destructor then has nothing to undo.
    active_ = false;
    session_.commit();
}

}  // namespace persistence_pg
