#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

#include "sqlite/store/StoreLocation.h"
#include "sqlite/store/StoreSettings.h"
#include "sqlite/toolkit/SQLiteHandles.h"

class LogService;

// A DAO's connection to the store file, with where the file is and the
// settings it was opened with.
struct StoreConnection {
    StoreLocation location;
    StoreSettings settings;
    SQLiteConnection connection;
    // The file the connection was opened on, and the process's count of
    // replaced files (Recovery.h) before the open.
    platform::FileStamp file;
    std::uint64_t replacementsBefore = 0;

    // Opens the file for a DAO of schemaName, one open at a time in the
    // process: an existing file read-write (opened again when SQLite fell
    // back to read-only while another process created it), else a new one
    // (SQLiteDAOHelper::createDB). Then reads the settings, logging line 1110
    // for each value ignored, and puts the file into the journal mode they
    // ask for, logging line 1111 when that is not possible. A FIFO, device or
    // socket at the path is never opened (line 117 of the creation says so).
    // Throws _BaseDaoException: "Error while trying to get database file path
    // using configuration manager." without a folder, "Error while trying to
    // create database. Unknown exception." (after line 1010) when the file can
    // be neither opened nor created.
    static StoreConnection open(const std::string& schemaName, LogService* log);
};
