#include "platform/FileSystem.h"

// The parts of the file-system services that are the same on every system,
// built on the per-system calls of FileSystemPosix.cpp and
// FileSystemWindows.cpp.
namespace platform {
namespace {

constexpr char kAsideInfix[] = ".damaged-";
// Names tried in one second before the file is deleted instead.
constexpr int kAsideNames = 1000;
const char* const kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

bool isAt(const std::string& path, const FileStamp& file) { return sameFile(stampOf(path), file); }

}  // namespace

FileIdentity identityOf(const FileStamp& stamp) {
    FileIdentity identity;
    identity.known = stamp.exists;
    if (!stamp.exists) return identity;
    identity.device = stamp.device;
    identity.index = stamp.inode;
    return identity;
}

FileIdentity identityOf(const std::string& path) { return identityOf(stampOf(path)); }

bool sameFile(const FileStamp& a, const FileStamp& b) {
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

AsideResult moveAside(const std::string& path, const FileStamp& damaged, std::string& aside) {
    if (!isAt(path, damaged)) return AsideResult::AlreadyReplaced;
    const std::string base = path + kAsideInfix + utcTimeStamp();
    RenameResult renamed = RenameResult::Failed;
    for (int n = 0; n < kAsideNames; ++n) {
        aside = n == 0 ? base : base + "-" + std::to_string(n);
        renamed = renameNoReplace(path, aside);
        if (renamed != RenameResult::TargetExists) break;
    }

    AsideResult result = AsideResult::Kept;
    if (renamed == RenameResult::Renamed) {
        // Another process may have put a new file at path between the check
        // above and the rename: that one is no damaged file.
        if (!isAt(aside, damaged)) {
            renameNoReplace(aside, path);
            return AsideResult::AlreadyReplaced;
        }
        result = AsideResult::MovedAside;
    } else if (renamed == RenameResult::SourceMissing || !isAt(path, damaged)) {
        // Moved by another recovery meanwhile; whatever is at path now (the
        // same file put back, a new one) is not this recovery's to delete.
        return AsideResult::AlreadyReplaced;
    } else if (deleteFile(path)) {
        result = AsideResult::Deleted;
    }
    if (result == AsideResult::Kept) return result;
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = path + suffix;
        if (pathKind(companion) == PathKind::Missing) continue;
        if (result == AsideResult::MovedAside &&
            renameNoReplace(companion, aside + suffix) == RenameResult::Renamed)
            continue;
        deleteFile(companion);
    }
    return result;
}

}  // namespace platform
