// The operating-system calls of the platform layer: file stamps and
// identities, and moving a damaged database file out of the way of a new one.

#ifndef _WIN32
# include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "support/PlatformSupport.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

void write(const std::string& path, const std::string& content) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << content;
}

std::string read(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return std::filesystem::exists(std::filesystem::u8path(path)); }

// The stamp's time counts nanoseconds since 1970 on every system (Windows
// counts 100-nanosecond ticks since 1601), so a file written now is stamped
// within a minute of the clock's now.
TEST(FileStampTest, AFileWrittenNowIsStampedWithTodaysTimeAndItsSize) {
    TempDir dir;
    const std::string file = dir.file("stamped.ini");
    write(file, "[a]\nb=c\n");
    const platform::FileStamp stamp = platform::stampOf(file);
    ASSERT_TRUE(stamp.exists);
    EXPECT_EQ(8u, stamp.size);
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const long long minute = 60LL * 1000 * 1000 * 1000;
    EXPECT_LT(std::llabs(static_cast<long long>(stamp.modifiedNs) - static_cast<long long>(now)), minute)
        << "stamp " << stamp.modifiedNs << ", now " << now;

    EXPECT_FALSE(platform::stampOf(dir.file("absent.ini")).exists);
}

// One file reached through every other spelling of its folder that this
// system takes is one file; another file, or the same name in another
// folder, is another; a missing file has no identity.
TEST(FileIdentityTest, EverySpellingOfAPathToTheFileGivesItsIdentityAndOnlyIts) {
    TempDir dir, scratch;
    const std::filesystem::path folder = dir.path() / "store";
    std::filesystem::create_directory(folder);
    write((folder / "data.bin").string(), "one");
    write((folder / "other.bin").string(), "two");
    write(dir.file("data.bin"), "three");
    const platform::FileIdentity identity = platform::identityOf((folder / "data.bin").string());
    ASSERT_TRUE(identity.known);

    for (const testsupport::Spelling& spelling : testsupport::otherSpellingsOf(folder, scratch.path())) {
        SCOPED_TRACE(spelling.what + ": " + spelling.path);
        const testsupport::WorkingFolder working(spelling.workIn);
        EXPECT_EQ(identity, platform::identityOf(platform::pathInFolder(spelling.path, "data.bin")));
        EXPECT_EQ(identity, platform::identityOf(spelling.path + "/data.bin"));
        EXPECT_NE(identity, platform::identityOf(platform::pathInFolder(spelling.path, "other.bin")));
    }
    EXPECT_NE(identity, platform::identityOf(dir.file("data.bin")));
    EXPECT_FALSE(platform::identityOf(dir.file("absent.bin")).known);
}

TEST(MoveAsideTest, FileAndItsCompanionsGoToOneStampedName) {
    TempDir dir;
    const std::string file = dir.file("data.bin");
    write(file, "damaged");
    write(file + "-journal", "its journal");
    write(file + "-wal", "its log");

    std::string aside;
    ASSERT_EQ(platform::AsideResult::MovedAside,
              platform::moveAside(file, platform::stampOf(file), aside));
    ASSERT_EQ(0u, aside.rfind(file, 0)) << aside;
    EXPECT_TRUE(std::regex_match(aside.substr(file.size()), std::regex(R"(\.damaged-\d{8}T\d{6})")))
        << aside;
    EXPECT_EQ("damaged", read(aside));
    EXPECT_EQ("its journal", read(aside + "-journal"));
    EXPECT_EQ("its log", read(aside + "-wal"));
    EXPECT_FALSE(exists(file));
    EXPECT_FALSE(exists(file + "-journal"));
    EXPECT_FALSE(exists(file + "-wal"));
    EXPECT_FALSE(exists(aside + "-shm"));
}

// A file damaged again within the same second never replaces the one moved
// aside before.
TEST(MoveAsideTest, AnEarlierFileMovedAsideIsNeverReplaced) {
    TempDir dir;
    const std::string file = dir.file("data.bin");
    write(file, "first");
    std::string first;
    ASSERT_EQ(platform::AsideResult::MovedAside,
              platform::moveAside(file, platform::stampOf(file), first));
    write(file, "second");
    std::string second;
    ASSERT_EQ(platform::AsideResult::MovedAside,
              platform::moveAside(file, platform::stampOf(file), second));
    EXPECT_NE(first, second);
    EXPECT_EQ(0u, second.rfind(file + ".damaged-", 0)) << second;
    EXPECT_EQ("first", read(first));
    EXPECT_EQ("second", read(second));
}

TEST(MoveAsideTest, MissingFileIsKeptAndNothingIsMade) {
    TempDir dir;
    std::string aside;
    const std::string file = dir.file("data.bin");
    EXPECT_EQ(platform::AsideResult::AlreadyReplaced,
              platform::moveAside(file, platform::stampOf(file), aside));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A second recovery of a file that another one replaced already (it still
// holds the stamp of the damaged file) leaves the new file and its journal
// where they are.
TEST(MoveAsideTest, AFileThatIsNoLongerTheDamagedOneIsLeftAlone) {
    TempDir dir;
    const std::string file = dir.file("data.bin");
    write(file, "damaged");
    const platform::FileStamp damaged = platform::stampOf(file);
    std::string aside;
    ASSERT_EQ(platform::AsideResult::MovedAside, platform::moveAside(file, damaged, aside));
    write(file, "new");
    write(file + "-journal", "new journal");

    std::string again;
    EXPECT_EQ(platform::AsideResult::AlreadyReplaced, platform::moveAside(file, damaged, again));
    EXPECT_EQ("new", read(file));
    EXPECT_EQ("new journal", read(file + "-journal"));
    EXPECT_EQ("damaged", read(aside));
}

// The name a kept copy gets is taken in one step that fails when the name
// exists: neither file changes, whoever made the other one.
TEST(RenameNoReplaceTest, ATakenNameIsNeverReplaced) {
    TempDir dir;
    const std::string from = dir.file("from");
    const std::string to = dir.file("to");
    write(from, "moving");
    write(to, "kept");
    EXPECT_EQ(platform::RenameResult::TargetExists, platform::renameNoReplace(from, to));
    EXPECT_EQ("moving", read(from));
    EXPECT_EQ("kept", read(to));

    const std::string free = dir.file("free");
    EXPECT_EQ(platform::RenameResult::Renamed, platform::renameNoReplace(from, free));
    EXPECT_FALSE(exists(from));
    EXPECT_EQ("moving", read(free));
    EXPECT_EQ(platform::RenameResult::SourceMissing, platform::renameNoReplace(from, dir.file("other")));
}

// Threads that move files aside at the same path in the same second, while
// new files keep appearing there: every file is kept under a name of its own
// or still in place, none replaces another.
TEST(MoveAsideTest, ConcurrentRecoveriesKeepEveryFile) {
    TempDir dir;
    const std::string file = dir.file("data.bin");
    constexpr int kFiles = 300;
    std::atomic<int> made{0};
    std::vector<std::thread> movers;
    std::atomic<bool> done{false};
    for (int t = 0; t < 4; ++t)
        movers.emplace_back([&] {
            while (!done.load()) {
                const platform::FileStamp stamp = platform::stampOf(file);
                std::string aside;
                if (stamp.exists) platform::moveAside(file, stamp, aside);
            }
        });
    for (int i = 0; i < kFiles; ++i) {
        const std::string staged = dir.file("staged");
        write(staged, "file " + std::to_string(i));
        // Only where no file is: a file in place is never replaced here.
        while (platform::renameNoReplace(staged, file) != platform::RenameResult::Renamed)
            std::this_thread::yield();
        ++made;
    }
    done = true;
    for (std::thread& mover : movers) mover.join();

    std::set<std::string> contents;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(contents.insert(read(entry.path().u8string())).second)
            << "two names hold " << read(entry.path().u8string());
    EXPECT_EQ(static_cast<std::size_t>(made.load()), contents.size());
}

// A FIFO, device or socket is what no database connection may open.
TEST(PathKindTest, RegularFilesAreToldFromFoldersSpecialFilesAndAbsentNames) {
    TempDir dir;
    const std::string file = dir.file("data.bin");
    write(file, "x");
    EXPECT_EQ(platform::PathKind::RegularFile, platform::pathKind(file));
    EXPECT_EQ(platform::PathKind::Folder, platform::pathKind(dir.path().u8string()));
    EXPECT_EQ(platform::PathKind::Missing, platform::pathKind(dir.file("absent")));
    EXPECT_EQ(platform::PathKind::Missing, platform::pathKind(dir.file("absent") + "/data.bin"));
#ifndef _WIN32
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_EQ(platform::PathKind::Special, platform::pathKind(fifo));
#endif
}

}  // namespace
