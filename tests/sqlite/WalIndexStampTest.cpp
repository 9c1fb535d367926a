// The lock-free look at the wal-index header: a header is taken only when its
// two copies agree, and every commit of another connection changes it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "SQLiteTestSupport.h"
#include "sqlite/store/WalIndexStamp.h"

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

constexpr std::uint32_t kVersion = 3007000;

// Both copies of a plausible initialized header, behind a file whose
// shared-memory barrier can play a writer that stores a header meanwhile.
struct FakeIndex : sqlite3_file {
    sqlite3_io_methods methods{};
    std::uint32_t words[2 * WalIndexStamp::kHeaderWords] = {};
    std::function<void(FakeIndex&)> duringBarrier;
    int barriers = 0;

    FakeIndex() {
        methods.iVersion = 2;
        methods.xShmBarrier = &FakeIndex::barrier;
        pMethods = &methods;
        std::uint32_t header[WalIndexStamp::kHeaderWords] = {
            kVersion, 0, 41, 0, 118, 96, 0xabc, 0xdef, 0x1234, 0x5678, 0x9a, 0xbc};
        reinterpret_cast<unsigned char*>(header)[12] = 1;  // isInit
        std::memcpy(words, header, sizeof header);
        std::memcpy(words + WalIndexStamp::kHeaderWords, header, sizeof header);
    }
    static void barrier(sqlite3_file* file) {
        auto& self = static_cast<FakeIndex&>(*file);
        ++self.barriers;
        if (self.duringBarrier) self.duringBarrier(self);
    }
    bool read(WalIndexStamp::Header& header) {
        return WalIndexStamp::readHeader(words, this, header);
    }
};

TEST(WalIndexStampTest, AHeaderIsTakenOnlyWhenBothCopiesAgreeAndItIsInitialized) {
    FakeIndex good;
    WalIndexStamp::Header header{};
    ASSERT_TRUE(good.read(header));
    EXPECT_EQ(0, std::memcmp(header.data(), good.words, sizeof header));
    EXPECT_EQ(1, good.barriers);

    // A writer between the two copies: any word of either copy differs.
    for (std::size_t word = 0; word < 2 * WalIndexStamp::kHeaderWords; ++word) {
        FakeIndex torn;
        torn.words[word] ^= 0x100;
        EXPECT_FALSE(torn.read(header)) << "word " << word << " differs";
    }
    // A writer that stores a whole new header (second copy, then first)
    // while the reader is between the copies.
    FakeIndex racing;
    racing.duringBarrier = [](FakeIndex& index) {
        index.words[WalIndexStamp::kHeaderWords + 4] += 1;  // mxFrame of the second copy
        index.words[4] += 1;
    };
    EXPECT_FALSE(racing.read(header)) << "a commit written while the copies were read";

    struct Case {
        const char* name;
        std::size_t byte;
        unsigned char value;
    } cases[] = {
        {"isInit is 0", 12, 0},
        {"another iVersion", 0, 0x19},
    };
    for (const Case& c : cases) {
        FakeIndex index;
        for (std::size_t copy = 0; copy < 2; ++copy)
            reinterpret_cast<unsigned char*>(index.words +
                                             copy * WalIndexStamp::kHeaderWords)[c.byte] = c.value;
        EXPECT_FALSE(index.read(header)) << c.name;
    }
}

class WalIndexStampFileTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        writer = std::make_unique<RawDb>(dbPath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        writer->exec("PRAGMA journal_mode=WAL");
        writer->exec("CREATE TABLE t (v INTEGER)");
        reader = std::make_unique<RawDb>(dbPath());
        reader->integer("SELECT count(*) FROM t");  // opens the reader's wal-index
    }
    // Looks, records what was seen, and looks again, which must find it unchanged.
    WalIndexStamp::Look lookAndRecord() {
        WalIndexStamp::Header seen;
        const WalIndexStamp::Look first = stamp.look(seen);
        stamp.record(seen);
        WalIndexStamp::Header again;
        EXPECT_EQ(WalIndexStamp::Look::Unchanged, stamp.look(again));
        return first;
    }
    std::unique_ptr<RawDb> writer;
    std::unique_ptr<RawDb> reader;
    WalIndexStamp stamp;
};

TEST_F(WalIndexStampFileTest, EveryCommitOfAnotherConnectionChangesTheHeaderAndReadsDoNot) {
    ASSERT_TRUE(stamp.arm(reader->get()));
    WalIndexStamp::Header seen;
    EXPECT_EQ(WalIndexStamp::Look::Changed, stamp.look(seen)) << "nothing recorded yet";
    lookAndRecord();

    writer->integer("SELECT count(*) FROM t");
    EXPECT_EQ(WalIndexStamp::Look::Unchanged, stamp.look(seen)) << "a read";

    writer->exec("INSERT INTO t VALUES (1)");
    EXPECT_EQ(WalIndexStamp::Look::Changed, lookAndRecord()) << "a commit";
    // Checkpoints fold the log back and the log starts again from its first
    // frame: the salts change, so the header never comes back to one seen.
    writer->exec("PRAGMA wal_autocheckpoint=2");
    for (int i = 0; i < 50; ++i) {
        writer->exec("INSERT INTO t VALUES (" + std::to_string(i) + ")");
        ASSERT_EQ(WalIndexStamp::Look::Changed, lookAndRecord()) << "commit " << i;
    }
    writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    lookAndRecord();
    writer->exec("INSERT INTO t VALUES (2)");
    EXPECT_EQ(WalIndexStamp::Look::Changed, lookAndRecord())
        << "a commit after the log was emptied";
    // A commit of the connection that armed the stamp changes it too.
    reader->exec("INSERT INTO t VALUES (3)");
    EXPECT_EQ(WalIndexStamp::Look::Changed, lookAndRecord()) << "an own commit";

    stamp.disarm();
    EXPECT_EQ(WalIndexStamp::Look::Unknown, stamp.look(seen));
}

}  // namespace
