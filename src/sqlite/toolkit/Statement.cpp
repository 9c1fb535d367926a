/*
 * Takes one SQLite statement through its cycle of prepare, bind, step, read and reset, and adds
 * one-shot helpers for plain SQL texts. The loud forms hand a failing code to sqliteerror, which
 * throws; the quiet ones return the code to the caller. Only step() repeats itself on a busy or
 * locked database. Text reads look at the stored value first and convert through the connection
 * only when it is not a text. The pointers they return belong to SQLite, so they must be used
 * before the statement moves on.
 */
#include "sqlite/toolkit/Statement.h"

#include <sqlite3.h>

#include <boost/lexical_cast.hpp>

#include <limits>

#include "sqlite/toolkit/SQLiteErrors.h"

namespace {

// Each SQLITE_BUSY has already waited the busy time-out inside the step, so a
// few of them are the limit; SQLITE_LOCKED comes back at once and gets short
// pauses between the steps.
constexpr int kBusyAttempts = 3;
// With 5 ms each, the 199 pauses before the last attempt add up to about one second.
constexpr int kLockedAttempts = 200;
constexpr int kLockedPauseMs = 5;

// The text of a column of the current row that holds a text, read from the
// column's value: one look at the connection where sqlite3_column_text and
// sqlite3_column_bytes take two (see the class comment). Null for any other
// value, and where the text could not be had; the reads through the
// connection then see to it, as they do for any other value.
const unsigned char* storedText(sqlite3_stmt* statement, int column, std::size_t& size) {
    sqlite3_value* value = sqlite3_column_value(statement, column);
    // Checked before the text is read, because sqlite3_value_text would convert a number; that is
    // left to the column functions.
    if (sqlite3_value_type(value) != SQLITE_TEXT) return nullptr;
    const unsigned char* text = sqlite3_value_text(value);
    // The length is asked for after the text, so it counts the bytes of that text; without a text,
    // size is left as it was.
    if (text != nullptr) size = static_cast<std::size_t>(sqlite3_value_bytes(value));
    return text;
}

}  // namespace

bool Statement::prepare(const char* sql) {
    if (handle_) return false;
    const int result = prepareQuietly(sql);
    if (result != SQLITE_OK) sqliteerror::throwPrepareFailure(connection_, log_, result);
    return true;
}

int Statement::prepareQuietly(const char* sql) {
    if (handle_) return SQLITE_OK;
    sqlite3_stmt* raw = nullptr;
    // With no tail pointer given, only the first statement in sql is compiled and anything after
    // it goes unreported.
    const int result = sqlite3_prepare_v2(connection_, sql, -1, &raw, nullptr);
    handle_.reset(raw);
    if (result != SQLITE_OK) handle_.reset();
    return result;
}

Statement& Statement::reset() noexcept {
    // sqlite3_reset repeats the error of the last step, which step() or stepQuietly() has already
    // passed on.
    sqlite3_reset(handle_.get());
    return *this;
}

void checkBind(sqlite3* connection, int resultCode) {
    if (resultCode != SQLITE_OK) sqliteerror::throwBindFailure(connection, resultCode);
}

Statement& Statement::bind(int position, std::int32_t value) {
    checkBind(connection_, bindQuietly(position, value));
    return *this;
}

Statement& Statement::bind(int position, const std::string& text) {
    // SQLite keeps its own copy, so the statement never points into a caller's
    // text once the call has returned.
    checkBind(connection_, bindQuietly(position, text));
    return *this;
}

Statement& Statement::bindBorrowed(int position, const std::string& text) {
    checkBind(connection_, sqlite3_bind_text(handle_.get(), position, text.data(),
                                             static_cast<int>(text.size()), SQLITE_STATIC));
    return *this;
}

// Positions count from 1, and a statement that has been stepped must be reset before it is bound,
// or SQLite answers SQLITE_MISUSE.
int Statement::bindQuietly(int position, std::int32_t value) {
    return sqlite3_bind_int(handle_.get(), position, value);
}

int Statement::bindQuietly(int position, const std::string& text) {
    return sqlite3_bind_text(handle_.get(), position, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
}

int Statement::bindBlobQuietly(int position, const std::string& bytes) {
    return sqlite3_bind_blob(handle_.get(), position, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
}

void Statement::clearBindings() noexcept { sqlite3_clear_bindings(handle_.get()); }

int Statement::step() {
    int busy = 0;
    int locked = 0;
    for (;;) {
        const int result = sqlite3_step(handle_.get());
        // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT, 517,
        // becomes 5, SQLITE_BUSY, and is retried as such.
        switch (result & 0xFF) {
            case SQLITE_OK:
            case SQLITE_ROW:
            case SQLITE_DONE:
                return result & 0xFF;
            case SQLITE_BUSY:
                // Counted apart from the locked steps and not set back within a call, so a mix of
                // both still comes to an end.
                if (++busy >= kBusyAttempts) sqliteerror::throwLockTimeout();
                continue;
            case SQLITE_LOCKED:
                // Tested before the pause, so the 200th locked step throws without sleeping once
                // more.
                if (++locked >= kLockedAttempts) sqliteerror::throwLockTimeout();
                sqlite3_sleep(kLockedPauseMs);
                continue;
            default:
                // Gets the full code, extended part included, and leaves the loop by throwing.
                sqliteerror::throwStepFailure(connection_, log_, result);
        }
    }
}

int Statement::stepQuietly() { return sqlite3_step(handle_.get()); }

bool Statement::nextRow() {
    while (step() != SQLITE_DONE) {
        // A NULL in the first column skips this row only; the rows after it are still read.
        if (!isNull(0)) return true;
    }
    return false;
}

bool Statement::nextRow(const char*& first, std::size_t& size) {
    while (step() != SQLITE_DONE) {
        // A stored text takes one look at the column; any other value is
        // read as nextRow() and textData read it.
        if (const unsigned char* stored = storedText(handle_.get(), 0, size)) {
            // Points into SQLite's current row, so the caller must be done with it before the next
            // call.
            first = reinterpret_cast<const char*>(stored);
            return true;
        }
        if (isNull(0)) continue;
        first = textData(0, size);
        return true;
    }
    return false;
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(handle_.get(), column) == SQLITE_NULL;
}

bool Statement::isBlob(int column) const {
    return sqlite3_column_type(handle_.get(), column) == SQLITE_BLOB;
}

const char* Statement::textData(int column, std::size_t& size) const {
    if (const unsigned char* stored = storedText(handle_.get(), column, size))
        return reinterpret_cast<const char*>(stored);
    // Converts other values to text, so an integer 42 reads as "42" with size 2; the length must
    // be asked for after this call.
    const unsigned char* text = sqlite3_column_text(handle_.get(), column);
    if (text == nullptr) {
        size = 0;
        // Not null, so that text() and textForMessage() can build a string from it without a
        // check.
        return "";
    }
    size = static_cast<std::size_t>(sqlite3_column_bytes(handle_.get(), column));
    return reinterpret_cast<const char*>(text);
}

const char* Statement::blobData(int column, std::size_t& size) const {
    // A blob of zero length also gives null here, so the pointer alone does not tell it from NULL.
    const void* bytes = sqlite3_column_blob(handle_.get(), column);
    size = static_cast<std::size_t>(sqlite3_column_bytes(handle_.get(), column));
    return static_cast<const char*>(bytes);
}

std::string Statement::text(int column) const {
    std::size_t size = 0;
    const char* data = textData(column, size);
    return std::string(data, size);
}

std::int32_t Statement::integer(int column) const {
    return sqlite3_column_int(handle_.get(), column);
}

std::int64_t Statement::integer64(int column) const {
    return sqlite3_column_int64(handle_.get(), column);
}

bool Statement::typeCode(int column, std::int32_t& code) const {
    // An integer is read from the column's value, as storedText reads a text.
    sqlite3_value* value = sqlite3_column_value(handle_.get(), column);
    const int kind = sqlite3_value_type(value);
    if (kind == SQLITE_INTEGER) {
        // Read as 64 bits so that the range test sees the real value: 2147483648 is refused
        // instead of being cut to a negative number.
        const sqlite3_int64 type = sqlite3_value_int64(value);
        if (type < std::numeric_limits<std::int32_t>::min() || type > std::numeric_limits<std::int32_t>::max())
            return false;
        code = static_cast<std::int32_t>(type);
        return true;
    }
    if (kind == SQLITE_NULL) return false;
    std::size_t size = 0;
    const char* text = textData(column, size);
    std::int32_t parsed = 0;
    // The whole text must convert: "12" gives 12, while "12x", "1.0" and an empty text give false.
    // Parsing into a local keeps code untouched on failure.
    if (!boost::conversion::try_lexical_convert(text, size, parsed)) return false;
    code = parsed;
    return true;
}

std::string Statement::textForMessage(int column) const {
    constexpr std::size_t kShownBytes = 64;
    constexpr char kCutMark[] = "...";
    std::size_t size = 0;
    const char* text = textData(column, size);
    // 64 bytes come back whole; 65 become the first 64 and the mark, 67 in all.
    if (size <= kShownBytes) return std::string(text, size);
    return std::string(text, kShownBytes) + kCutMark;
}

int Statement::changes() const { return sqlite3_changes(connection_); }

std::string Statement::lastError() const { return sqlite3_errmsg(connection_); }

int firstText(sqlite3* connection, const char* sql, std::string& text) {
    Statement statement(connection);
    const int prepared = statement.prepareQuietly(sql);
    if (prepared != SQLITE_OK) return prepared;
    const int result = statement.stepQuietly();
    if (result != SQLITE_ROW) return result;
    // A row that holds NULL counts as no value, hence SQLITE_DONE although a row was found.
    if (statement.isNull(0)) return SQLITE_DONE;
    // Copied now, because the column's memory goes with the statement when this function returns.
    text = statement.text(0);
    return SQLITE_ROW;
}

int executeQuietly(sqlite3* connection, const char* sql, std::string* error) {
    char* message = nullptr;
    const int result = sqlite3_exec(connection, sql, nullptr, nullptr, &message);
    if (result != SQLITE_OK && error != nullptr)
        *error = message != nullptr ? message : sqlite3_errmsg(connection);
    // The message is SQLite's allocation, freed only after it was copied; freeing null does
    // nothing.
    sqlite3_free(message);
    return result;
}

// When sql holds several statements, those before the failing one have already run and are not
// undone here.
int executeStringCommand(sqlite3* connection, LogService* log, const char* sql) {
    char* error = nullptr;
    const int result = sqlite3_exec(connection, sql, nullptr, nullptr, &error);
    if (result == SQLITE_OK) return 0;
    // Copied so that SQLite's buffer can be freed before the throw below.
    const std::string message(error != nullptr ? error : "");
    sqlite3_free(error);
    sqliteerror::throwStringCommandFailure(log, message);
}
