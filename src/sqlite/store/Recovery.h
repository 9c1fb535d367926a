#pragma once

#include <functional>
#include <string>

#include "platform/FileSystem.h"

// The replacement of a damaged store file, the same for the DAO that meets
// one and for StoreFile::repair: the file is moved aside with its companions
// (platform::moveAside: data.bin.damaged-YYYYMMDDTHHMMSS, UTC), or deleted
// when it cannot be moved, and a new empty database is created in its place
// (SQLiteDAOHelper::createDB, whose failure propagates). When the file can be
// neither moved nor deleted, nothing is created (Kept). aside receives the
// new name; report, when given, hears the outcome before anything is created.
// No connection of this process may have the file open.
using AsideReport = std::function<void(platform::AsideResult moved, const std::string& aside)>;
platform::AsideResult replaceDamagedFile(const std::string& path, std::string& aside,
                                         const AsideReport& report = nullptr);
