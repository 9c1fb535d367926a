/*
 * Clears the path of a damaged SQLite file so that a new one can be made there.
 * moveDamagedFileAside renames the file to an unused, time-stamped name beside it and deletes it
 * if the rename fails. Once the path is free, the journal files left beside it are treated the
 * same way under the same new name. The returned outcome and one log line tell what happened.
 */
#include "sqlite/DamagedFile.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "persistence/platform/LogService.h"

namespace {

// The lines belong to the DAO's recovery, whose source name they carry.
constexpr char kSource[] = "SQLiteDaoImpl";
constexpr int kMovedAsideLine = 1100;
constexpr int kDeletedLine = 1101;
constexpr int kNotReplacedLine = 1102;
constexpr char kMovedAsideLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file moved aside to ";
constexpr char kDeletedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could not be moved aside, deleted: ";
constexpr char kNotReplacedLog[] =
    "SQLiteDaoImpl::replaceDamagedFile: damaged database file could be neither moved aside nor "
    "deleted: ";

std::string utcStamp() {
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    long long days = now / 86400;
    long long secs = now % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 second
    // becomes day -1, second 86399.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // Years are counted from 1 March, which puts the leap day last. For 2000-03-01 the shifted day
    // is 730485, so era is 5, doe, yoe, doy and mp are 0, and the result is day 1, month 3, year
    // 2000.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buffer[128];  // room for any long long in every field
    std::snprintf(buffer, sizeof buffer, "%04lld%02lld%02lldT%02lld%02lld%02lld", year, month, day,
                  secs / 3600, (secs / 60) % 60, secs % 60);
    return buffer;
}

std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

}  // namespace

DamagedFileOutcome moveDamagedFileAside(const std::string& dbPath, LogService& log) {
    const std::filesystem::path file = fsPath(dbPath);
    const std::string base = dbPath + ".damaged-" + utcStamp();
    std::string aside = base;
    std::error_code ec;
    // Two files damaged within one second would share a stamp, so the name gets -1, -2 and so on,
    // at most -999, until it is unused.
    for (int n = 1; std::filesystem::exists(fsPath(aside), ec) && n < 1000; ++n)
        aside = base + "-" + std::to_string(n);

    DamagedFileOutcome outcome;
    std::filesystem::rename(file, fsPath(aside), ec);
    if (!ec) {
        outcome.gone = true;
        outcome.keptAt = aside;
        log.logError(LogService::format(kSource, kMovedAsideLine, kMovedAsideLog + aside));
    } else if (std::filesystem::remove(file, ec) && !ec) {
        outcome.gone = true;
        log.logError(LogService::format(kSource, kDeletedLine, kDeletedLog + dbPath));
    } else {
        log.logError(LogService::format(kSource, kNotReplacedLine, kNotReplacedLog + dbPath));
    }
    if (!outcome.gone) return outcome;
    // A journal left beside the damaged file belongs to it; applied to the new
    // file it would damage that one too.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::filesystem::path companion = fsPath(dbPath + suffix);
        if (!std::filesystem::exists(companion, ec)) continue;
        std::filesystem::rename(companion, fsPath(aside + suffix), ec);
        if (ec) std::filesystem::remove(companion, ec);
    }
    return outcome;
}
