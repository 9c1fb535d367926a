#pragma once

#include <string>

struct sqlite3;
class LogService;

// The one translation of SQLite's result codes into the DAO's errors, and the
// table of the log lines that go with them (source "SQLiteDaoImpl"). Each
// function writes its line, when the table has one, before it throws; the
// error carries the message alone.
//
//   where                line  error
//   a string command     514   _BaseDaoException "Error: " + SQLite's message
//   a step, MISUSE       723   _BaseDaoException "SQLITE_MISUSE Error: " + message
//   a step, any other    729   _BaseDaoException "sqlite3_step error: " + message
//   a step, busy/locked  -     _LockTimeOutDaoException
//   a prepare, ERROR     771   _SQLiteErrorException
//   a prepare, CORRUPT   776   _SQLiteCorruptException (also NOTADB; the line has the code)
//   a prepare, any other 782   _BaseDaoException "Error while preparing statement: ..."
//   a bind               -     _BaseDaoException "Error binding a statement: Bind Error: ..."
namespace sqliteerror {

inline constexpr int kStringCommandLine = 514;
inline constexpr int kMisuseLine = 723;
inline constexpr int kStepErrorLine = 729;
inline constexpr int kPrepareErrorLine = 771;
inline constexpr int kPrepareCorruptLine = 776;
inline constexpr int kPrepareOtherLine = 782;

// Whether resultCode says that the file is damaged or is not a database.
bool isDamage(int resultCode) noexcept;
// Whether resultCode is a success (OK, ROW or DONE).
bool isSuccess(int resultCode) noexcept;

// A failed sqlite3_prepare_v2 on connection.
[[noreturn]] void throwPrepareFailure(sqlite3* connection, LogService* log, int resultCode);
// A failed sqlite3_step on connection (neither busy nor locked).
[[noreturn]] void throwStepFailure(sqlite3* connection, LogService* log, int resultCode);
// A step that stayed busy or locked beyond its retries.
[[noreturn]] void throwLockTimeout();
// A failed sqlite3_bind_* on connection.
[[noreturn]] void throwBindFailure(sqlite3* connection, int resultCode);
// A failed sqlite3_exec, with the message it handed back.
[[noreturn]] void throwStringCommandFailure(LogService* log, const std::string& message);

}  // namespace sqliteerror
