// The parts of the file-system service that read the same on every system,
// on the primitives of FileSystemPosix.cpp or FileSystemWindows.cpp.

#include "platform/FileSystem.h"

namespace platform {
namespace {

constexpr char kAsideInfix[] = ".damaged-";
// The files that SQLite keeps beside a database while it is in use.
constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr int kMostAsideNames = 1000;

}  // namespace

AsideResult moveAside(const std::string& path, std::string& aside) {
    const std::string base = path + kAsideInfix + utcTimeStamp();
    aside = base;
    for (int n = 1; fileExists(aside) && n < kMostAsideNames; ++n) aside = base + "-" + std::to_string(n);

    AsideResult result = AsideResult::Kept;
    if (!fileExists(aside) && renameFile(path, aside))
        result = AsideResult::MovedAside;
    else if (deleteFile(path))
        result = AsideResult::Deleted;
    if (result == AsideResult::Kept) return result;
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = path + suffix;
        if (!fileExists(companion)) continue;
        if (result == AsideResult::MovedAside && renameFile(companion, aside + suffix)) continue;
        deleteFile(companion);
    }
    return result;
}

}  // namespace platform
