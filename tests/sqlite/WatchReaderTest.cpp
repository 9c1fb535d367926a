// The watcher's reads: the same rows whether a look copies the file or reads
// it in place, the read lock released while a copy is scanned, and a file in
// WAL mode always read through SQLite.

#include "SQLiteTestSupport.h"
#include "sqlite/watch/WatchReader.h"

// The tests' view of a reader's copy of the file.
class WatchReaderTestPeer {
public:
    static void setCopyLimit(WatchReader& reader, std::int64_t bytes) { reader.setCopyLimit(bytes); }
    static bool readingCopy(const WatchReader& reader) { return reader.readingCopy(); }
};

namespace {

using namespace sqlitetest;
using testsupport::StoreTest;

class WatchReaderTest : public StoreTest {
protected:
    // One look of reader at scope.
    static SchemaRows look(WatchReader& reader, const ScanScope& scope, bool& copied) {
        reader.begin();
        ScannedRows rows = reader.scan(scope);
        copied = WatchReaderTestPeer::readingCopy(reader);
        reader.end();
        return byKey(std::move(rows));
    }

    static StoredValue value(const std::string& text, std::int32_t version) {
        StoredValue stored;
        stored.text = text;
        stored.version = version;
        return stored;
    }
};

// Rows of other scopes and schemas beside the watched ones, keys that sort
// differently as bytes and as rows, and a multi-valued key with its values in
// row order.
TEST_F(WatchReaderTest, ACopyAndAReadInPlaceGiveTheSameRows) {
    DaoContext single = localContext("single");
    auto singleDao = makeDao(single);
    DaoContext multi = localContext("multi", {{"MULTIVALUED", "YES"}});
    auto multiDao = makeDao(multi);
    DaoContext other = localContext("single");
    other.appId = "other";
    auto otherDao = makeDao(other);
    singleDao->changeSet({setCommand("b", "2", 4), setCommand("a", "1", 3), setCommand("\xc3\xa9", "3")});
    multiDao->changeSet({setCommand("m", "second"), setCommand("l", "x"), setCommand("m", "first")});
    otherDao->changeSet({setCommand("a", "theirs")});

    const SchemaRows singleRows{{"a", {value("1", 3)}}, {"b", {value("2", 4)}}, {"\xc3\xa9", {value("3", 1)}}};
    const SchemaRows multiRows{{"l", {value("x", 1)}}, {"m", {value("second", 1), value("first", 1)}}};
    for (std::int64_t limit : {std::int64_t(16) << 20, std::int64_t(0), std::int64_t(1024)}) {
        SCOPED_TRACE(limit);
        WatchReader reader(dbPath());
        WatchReaderTestPeer::setCopyLimit(reader, limit);
        bool copied = false;
        EXPECT_EQ(singleRows, look(reader, Peer::watchScope(*singleDao), copied));
        EXPECT_EQ(limit > 1024, copied) << "the file is larger than 1 KiB";
        EXPECT_EQ(multiRows, look(reader, Peer::watchScope(*multiDao), copied));
        // A second look of the same reader after a commit sees it.
        singleDao->changeSet({removeCommand("b")});
        SchemaRows expected = singleRows;
        expected.erase("b");
        EXPECT_EQ(expected, look(reader, Peer::watchScope(*singleDao), copied));
        singleDao->changeSet({setCommand("b", "2", 4)});
    }
}

// While the scans of a copy run, other connections commit; a look in place
// holds them off until it ends.
TEST_F(WatchReaderTest, ALookThatCopiedTheFileHoldsOffNoWriter) {
    DaoContext context = localContext("locks");
    auto dao = makeDao(context);
    dao->changeSet({setCommand("k", "v")});
    RawDb writer(dbPath());
    sqlite3_busy_timeout(writer.get(), 0);
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy);
        WatchReader reader(dbPath());
        WatchReaderTestPeer::setCopyLimit(reader, copy ? std::int64_t(16) << 20 : 0);
        reader.begin();
        EXPECT_EQ(copy, WatchReaderTestPeer::readingCopy(reader));
        const ScannedRows rows = reader.scan(Peer::watchScope(*dao));
        EXPECT_EQ(1u, rows.size());
        const int committed = sqlite3_exec(writer.get(), "UPDATE dictionary_v2 SET version = version + 1;",
                                           nullptr, nullptr, nullptr);
        EXPECT_EQ(copy ? SQLITE_OK : SQLITE_BUSY, committed) << sqlite3_errmsg(writer.get());
        reader.end();
    }
}

// In WAL mode the last commits may be in the log alone: a look reads through
// SQLite, never a copy of the main file.
TEST_F(WatchReaderTest, AFileInWalModeIsReadInPlace) {
    DaoContext context = localContext("wal");
    auto dao = makeDao(context);
    RawDb writer(dbPath());
    writer.exec("PRAGMA journal_mode=WAL;");
    writer.exec("PRAGMA wal_autocheckpoint=0;");
    dao->changeSet({setCommand("k", "in the log")});
    WatchReader reader(dbPath());
    bool copied = true;
    EXPECT_EQ((SchemaRows{{"k", {value("in the log", 1)}}}), look(reader, Peer::watchScope(*dao), copied));
    EXPECT_FALSE(copied);
}

}  // namespace
