#pragma once

#include <filesystem>
#include <string>

// What the tests check in the form of the system they run on; one source
// file per platform (PlatformSupportPosix.cpp, PlatformSupportWindows.cpp).
namespace testsupport {

// Empty when only the user running the test may use the file at path, else
// what lets others in. POSIX: the mode is exactly 0600. Windows: the DACL is
// protected (nothing inherited) and holds one entry that allows full access
// to the current user's own SID.
std::string privateFileProblem(const std::filesystem::path& path);

// Creates a symbolic link at link that points to target (which need not
// exist); throws std::runtime_error when the system refuses.
void createFileSymlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace testsupport
