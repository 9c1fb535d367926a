// Damaged database files: each is either repaired in place, or moved aside
// byte for byte and replaced by a fresh file on which the next schema works,
// or (damage that SQLite only sees when it reads the damaged page) reported
// as errors; the damaged file is never lost and nothing crashes.

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#include "persistence/persistence.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kDomain = "damage";
const std::string kCorruptCreation =
    "KeyValueSchema initLocalSchema() error due to: The database disk image is malformed or File "
    "opened that is not a database file";
const std::string kCreationPrefix = "KeyValueSchema initLocalSchema() error due to: ";
constexpr long kPage = 2048;  // page size of a file the store creates

using testsupport::readAll;
using testsupport::writeAll;

std::string garbage(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return out;
}

// Runs sql on the file; returns the first column of the first row, or
// "<error: ...>".
std::string sqlText(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        out = "<error: open>";
    } else {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            out = std::string("<error: ") + sqlite3_errmsg(db) + ">";
        } else {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                const auto* t = sqlite3_column_text(st, 0);
                out = t ? reinterpret_cast<const char*>(t) : "";
            } else if (rc != SQLITE_DONE) {
                out = std::string("<error: ") + sqlite3_errmsg(db) + ">";
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

enum class Recovery { RepairedInPlace, MovedAside, MovedAsideOrReportedAsErrors };

struct Damage {
    const char* name;
    bool populated;  // start from a store that holds values
    std::function<void(const std::string& path)> apply;
    Recovery recovery;
};

class DamagedFileTest : public testsupport::StoreTest {
protected:
    void populate() {
        KeyValueSchema schema = PersistentManager::initLocal("values", kDomain, "app", "user");
        for (int i = 0; i < 300; ++i) {
            const std::string key = "key" + std::to_string(i);
            const std::string value = std::string(80, static_cast<char>('a' + i % 26)) + std::to_string(i);
            schema.set(key, value);
        }
    }

    // Files next to data.bin that hold a moved-aside copy.
    std::vector<std::string> movedAside() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind("data.bin", 0) == 0 && name != "data.bin" && name != "data.bin-journal")
                out.push_back(e.path().string());
        }
        return out;
    }

    // A new schema on the file works: it stores and reads a value.
    void expectWorkingStore(const std::string& what) {
        KeyValueSchema schema = PersistentManager::initLocal("after", kDomain, "app", "user");
        schema.set("probe", std::string("value"));
        std::vector<Schema::internal_proxy> out;
        schema.get("probe", out);
        ASSERT_EQ(1u, out.size()) << what;
        EXPECT_EQ("value", Schema::decodeString(out[0].value)) << what;
        EXPECT_EQ("ok", sqlText(dbPath(), "PRAGMA integrity_check")) << what;
    }

    // After a corrupt file was met at creation: the damaged bytes sit next to
    // data.bin unchanged, data.bin is a fresh file, and the next schema works.
    void expectMovedAside(const std::string& damaged, const std::string& what) {
        const auto aside = movedAside();
        ASSERT_EQ(1u, aside.size()) << what << ": the damaged file was not moved aside exactly once";
        EXPECT_TRUE(readAll(aside[0]) == damaged) << what << ": the moved-aside file differs from the damaged one";
        EXPECT_FALSE(log.linesOf("SQLiteDaoImpl", 776).empty()) << what;
        expectWorkingStore(what);
        EXPECT_EQ("1", sqlText(dbPath(), "SELECT COUNT(*) FROM dictionary_v2"))
            << what << ": the fresh file should hold the probe value only";
    }
};

TEST_F(DamagedFileTest, EachDamageGetsItsRecoveryAndTheFileIsNeverLost) {
    const Damage cases[] = {
        {"zero length", false, [](const std::string& p) { writeAll(p, ""); }, Recovery::RepairedInPlace},
        {"tables missing", false,
         [](const std::string& p) {
             EXPECT_EQ("", sqlText(p, "CREATE TABLE other (x TEXT)"));
             EXPECT_EQ("", sqlText(p, "INSERT INTO other VALUES ('kept')"));
         },
         Recovery::RepairedInPlace},
        {"not a database", false,
         [](const std::string& p) {
             std::string text;
             while (text.size() < 5000) text += "this is a text file and no database at all\n";
             writeAll(p, text);
         },
         Recovery::MovedAside},
        {"first page overwritten with garbage", true,
         [](const std::string& p) {
             std::string bytes = readAll(p);
             bytes.replace(0, kPage, garbage(kPage, 7));
             writeAll(p, bytes);
         },
         Recovery::MovedAside},
        {"truncated in the middle of a page", true,
         [](const std::string& p) { fs::resize_file(p, 3 * kPage + kPage / 2); },
         Recovery::MovedAsideOrReportedAsErrors},
        {"last page overwritten with garbage", true,
         [](const std::string& p) {
             std::string bytes = readAll(p);
             bytes.replace(bytes.size() - kPage, kPage, garbage(kPage, 11));
             writeAll(p, bytes);
         },
         Recovery::MovedAsideOrReportedAsErrors},
    };
    int tried = 0;
    // One row; an assertion ends the row, not the table.
    auto tryDamage = [&](const Damage& c) {
        for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
        log.clear();
        if (c.populated) populate();
        c.apply(dbPath());
        const std::string damaged = readAll(dbPath());
        ++tried;

        std::string creationError;
        try {
            KeyValueSchema schema = PersistentManager::initLocal("values", kDomain, "app", "user");
            if (c.recovery == Recovery::MovedAside) {
                ADD_FAILURE() << "a schema was created on the damaged file";
                return;
            }
            if (c.recovery == Recovery::RepairedInPlace) {
                schema.set("probe", std::string("value"));
                EXPECT_TRUE(schema.exist("probe"));
                EXPECT_TRUE(movedAside().empty());
                if (std::string(c.name) == "tables missing") {
                    EXPECT_EQ("kept", sqlText(dbPath(), "SELECT x FROM other"));
                }
                expectWorkingStore(c.name);
                return;
            }
            // The damage is not seen until the damaged page is read: every
            // read and write gives its result or a schema error.
            std::string outcome = "opened; ";
            try {
                const auto all = schema.getAll();
                outcome += "getAll gave " + std::to_string(all.size()) + " entries; ";
            } catch (const Schema::_query_exception& e) {
                outcome += std::string("getAll: ") + e.what() + "; ";
            }
            try {
                schema.set("key1", std::string("new"));
                outcome += "set succeeded; ";
            } catch (const Schema::_update_exception& e) {
                outcome += std::string("set: ") + e.what() + "; ";
            }
            std::cout << c.name << ": " << outcome << std::endl;
        } catch (const Schema::_creation_exception& e) {
            creationError = e.what();
        }
        if (creationError.empty()) {
            EXPECT_TRUE(fs::exists(dbPath()) || !movedAside().empty()) << "the damaged file is gone";
            return;
        }
        std::cout << c.name << ": creation failed: " << creationError << std::endl;
        ASSERT_NE(c.recovery, Recovery::RepairedInPlace) << creationError;
        if (creationError == kCorruptCreation) {
            expectMovedAside(damaged, c.name);
        } else {
            // Any other creation error leaves the file where it was.
            ASSERT_EQ(Recovery::MovedAsideOrReportedAsErrors, c.recovery) << creationError;
            EXPECT_EQ(0u, creationError.rfind(kCreationPrefix, 0)) << creationError;
            EXPECT_TRUE(movedAside().empty());
            EXPECT_TRUE(readAll(dbPath()) == damaged) << "a failed creation changed the damaged file";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tryDamage(c);
    }
    std::cout << "damaged files tried: " << tried << std::endl;
}

}  // namespace
