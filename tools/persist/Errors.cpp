#include "Errors.h"

#include <iostream>

#include "Folder.h"
#include "Store.h"
#include "persistence/api/ErrorKind.h"

namespace persist {
namespace {

using Schema::ErrorKind;

// The exit code of a library error's kind; the not-found kinds are turned
// into the tool's own messages by the commands that expect them.
int exitCodeOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::KeyNotFound:
        case ErrorKind::NoMatch:
        case ErrorKind::RemovedKeyNotFound:
            return kExitNotFound;
        case ErrorKind::ValueType:
            return kExitUsage;
        case ErrorKind::DamagedFile:
            return kExitDamaged;
        default:
            return kExitFailure;
    }
}

// Kinds whose cause may be the folder (a file that cannot be made or written).
bool mayBeTheFolder(ErrorKind kind) {
    return kind == ErrorKind::Creation || kind == ErrorKind::CannotCreate ||
           kind == ErrorKind::Update || kind == ErrorKind::Query || kind == ErrorKind::Dao;
}

}  // namespace

int reportFailure(const std::exception& error) {
    if (const auto* own = dynamic_cast<const ToolError*>(&error)) {
        std::cerr << "persist: " << own->what() << '\n';
        return own->exitCode();
    }
    const ErrorKind kind = Schema::errorKindOf(error);
    // The library's own message says what failed inside; when the folder is
    // the reason, the folder is what the user can act on.
    const std::string folder = preparedFolder();
    if (mayBeTheFolder(kind) && !folder.empty()) {
        const std::string problem = folderProblem(folder, true);
        if (!problem.empty()) {
            std::cerr << "persist: " << problem << '\n';
            return kExitFile;
        }
    }
    std::cerr << "persist: " << error.what() << '\n';
    return exitCodeOf(kind);
}

}  // namespace persist
