// The operating-system calls of the platform layer: file stamps and
// identities, and moving a damaged database file out of the way of a new one.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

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
    ASSERT_EQ(platform::AsideResult::MovedAside, platform::moveAside(file, aside));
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
    ASSERT_EQ(platform::AsideResult::MovedAside, platform::moveAside(file, first));
    write(file, "second");
    std::string second;
    ASSERT_EQ(platform::AsideResult::MovedAside, platform::moveAside(file, second));
    EXPECT_NE(first, second);
    EXPECT_EQ(0u, second.rfind(file + ".damaged-", 0)) << second;
    EXPECT_EQ("first", read(first));
    EXPECT_EQ("second", read(second));
}

TEST(MoveAsideTest, MissingFileIsKeptAndNothingIsMade) {
    TempDir dir;
    std::string aside;
    EXPECT_EQ(platform::AsideResult::Kept, platform::moveAside(dir.file("data.bin"), aside));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
