// Power cuts: a writer process flushes change sets of the crash workload
// while a model of the disk (PowerCut.h, through the wrapper VFS of
// FaultVfs.h) follows every file operation of SQLite in it; at a moment drawn
// from a seed the model ends the process and this test puts the store's
// folder into the state the disk kept, then reopens it and checks it.
//
// The model of durability (the one SQLite's unix VFS is written for):
// - A file's content is kept once the file is synced (any xSync: fdatasync
//   keeps data and size). What was written or truncated since may be lost:
//   after the cut the file holds its last synced content, or in a torn cut
//   a mix of that and its newest content, 512-byte sector by sector, with
//   zeros for a sector past the synced size that did not make it.
// - The folder's names are kept only when the folder is synced, which the
//   unix VFS does in xDelete when SQLite asks (syncDir: the pager asks for
//   it when it deletes the rollback journal at synchronous EXTRA only) and
//   once, at the first xSync of a file opened with SQLITE_OPEN_CREATE as a
//   main journal, super-journal or WAL (its DIRSYNC flag). Any other sync
//   leaves the folder as it was. So a file whose creation was never kept is
//   gone after the cut, and one whose deletion was never kept is back, with
//   its last synced content (torn with what it held when deleted). In the
//   rollback journal the commit is that deletion: without the folder's sync a
//   power cut brings the journal back, hot, and the next open rolls the
//   acknowledged transaction back.
// - The wal-index (-shm) is left as it is: the first connection rebuilds it.
// - What existed when a writer started counts as kept (the state that the
//   test put in place after the previous cut).
// The cut comes inside a write, sync, truncation or deletion of data.bin,
// its journal or its log (before the call, or after it reached the system),
// inside a checkpoint of the log (the writer runs one every 3 change sets in
// the WAL modes), or right after an acknowledgement.
//
// After each cut, on a copy of the folder: SQLite's integrity check passes,
// the journal mode is the mode's, and the store holds one change set whole:
// every acknowledged one where the mode promises it (the rollback journal,
// WAL with synchronous FULL, each with and without the read cache), or at
// most a suffix of those of the last writer lost with WAL NORMAL. Each round
// is a fresh folder and two cuts in a row (the second writer meets what the
// first cut left, hot journal or log included). The controls run the same on
// disks that are not durable and must find losses.
//
// RELIABILITY_POWER_CUTS (default 40) cuts per durable mode, half as many
// for each control (a control loses something in about half of its cuts); RELIABILITY_SEED fixes the seeds of a whole run,
// RELIABILITY_POWER_CUT_SEED=<round seed> (printed with every failure) runs
// that one round alone.

#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include <sqlite3.h>

#include "ChildProcess.h"
#include "CrashState.h"
#include "PowerCut.h"
#include "Workloads.h"
#include "support/TestSupport.h"

using namespace reliability;
namespace fs = std::filesystem;

namespace {

constexpr int kCutsPerRound = 2;

// What a mode promises for the acknowledged flushes.
enum class Promise {
    Every,   // every acknowledged flush survives
    Suffix,  // the last writer's acknowledged flushes may be lost from some point on
    None,    // a control: the test must find a loss
};

struct ModeCase {
    const char* name;
    const char* mode;  // storeConfig's store mode
    const char* control;
    Promise promise;
};

void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }

const ModeCase kCases[] = {
    {"default", "default", "none", Promise::Every},
    {"cache", "cache", "none", Promise::Every},
    {"wal", "wal", "none", Promise::Every},
    {"walnormal", "wal-normal", "none", Promise::Suffix},
    {"walcache", "wal-cache", "none", Promise::Every},
    {"controlIgnoresSyncs", "default", "ignores-syncs", Promise::None},
    {"controlNoFolderSync", "default", "no-folder-sync", Promise::None},
    {"controlWalIgnoresSyncs", "wal", "ignores-syncs", Promise::None},
};

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The disk's state as a reader meets it.
struct Reopened {
    bool exists = false;
    long changeSet = 0;
    std::string problem;
};

std::string firstText(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text = "<" + std::string(sql) + " failed>";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return text;
}

class PowerCutTest : public testsupport::StoreTest, public testing::WithParamInterface<ModeCase> {
protected:
    // Opens a copy of store (the store stays as the cut left it, for the next
    // writer): integrity, journal mode, content.
    Reopened reopen(const fs::path& store, const fs::path& copy, bool wal) {
        Reopened out;
        fs::remove_all(copy);
        fs::create_directories(copy);
        for (const char* name : {"data.bin", "data.bin-journal", "data.bin-wal"})
            if (fs::exists(store / name)) fs::copy_file(store / name, copy / name);
        if (!fs::exists(copy / "data.bin")) return out;
        out.exists = true;
        std::string journalMode;
        {
            sqlite3* raw = nullptr;
            const int opened = sqlite3_open_v2((copy / "data.bin").string().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
            std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
            if (opened != SQLITE_OK) {
                out.problem = std::string("cannot open: ") + sqlite3_errstr(opened);
                return out;
            }
            const std::string integrity = firstText(db.get(), "PRAGMA integrity_check");
            if (integrity != "ok") out.problem += "integrity check: " + integrity + "; ";
            journalMode = firstText(db.get(), "PRAGMA journal_mode");
        }
        if (!out.problem.empty()) return out;
        setConfig({{"Directories/VarPath", copy.string()}});
        try {
            out.changeSet = storedCrashChangeSet(out.problem);
        } catch (const std::exception& e) {
            out.problem += std::string("read failed: ") + e.what() + "; ";
        }
        // The switch to the log comes before the first change set, and a
        // reader without settings never switches a file.
        if (out.changeSet > 0 && journalMode != (wal ? "wal" : "delete"))
            out.problem += "journal mode " + journalMode + "; ";
        return out;
    }
};

struct Tally {
    long cuts = 0;
    long torn = 0;
    long byMoment[3] = {0, 0, 0};
    long acknowledged = 0;
    long unreported = 0;  // cuts between a commit and its acknowledgement
    long cutsLosing = 0;  // cuts after which acknowledged flushes were missing
    long flushesLost = 0;
    long damaged = 0;     // controls only: the file did not pass the checks
};

TEST_P(PowerCutTest, AcknowledgedFlushesSurviveAsTheModePromises) {
    const ModeCase& c = GetParam();
    const bool wal = std::string(c.mode).rfind("wal", 0) == 0;
    const long asked = envLong("RELIABILITY_POWER_CUTS", 40);
    const long cuts = c.promise == Promise::None ? std::max(2L, asked / 2) : asked;
    const long replay = envLong("RELIABILITY_POWER_CUT_SEED", 0);
    const std::uint64_t base = static_cast<std::uint64_t>(envLong("RELIABILITY_SEED", std::random_device{}()));
    std::cout << "power cut test " << c.name << ": seed " << base << " (RELIABILITY_SEED)" << std::endl;
    const long rounds = replay != 0 ? 1 : (cuts + kCutsPerRound - 1) / kCutsPerRound;

    Tally tally;
    for (long round = 0; round < rounds; ++round) {
        const std::uint64_t roundSeed =
            replay != 0 ? static_cast<std::uint64_t>(replay)
                        : mix(base ^ mix(static_cast<std::uint64_t>(round)) ^ std::hash<std::string>{}(c.name)) >> 1;
        const std::string replayHint = "round seed " + std::to_string(roundSeed) +
                                       " (RELIABILITY_POWER_CUT_SEED=" + std::to_string(roundSeed) +
                                       " --gtest_filter=*PowerCut*" + c.name + " replays it)";
        const fs::path folder = dir.path() / ("round" + std::to_string(round));
        const fs::path store = folder / "store";
        fs::create_directories(store);
        long state = 0;  // the change set the store holds
        for (int k = 0; k < kCutsPerRound; ++k) {
            const std::uint64_t seed = mix(roundSeed + static_cast<std::uint64_t>(k)) >> 1;
            const powercut::Plan plan = powercut::planFor(seed, wal);
            const std::string where = replayHint + ", cut " + std::to_string(k + 1) + " (" +
                                      powercut::describe(plan) + ")";
            const std::string stderrPath = (folder / "writer.stderr").string();
            ChildProcess writer(RELIABILITY_POWER_CUT_WRITER_PATH,
                                {store.string(), c.mode, std::to_string(seed), c.control, (folder / "dump").string()},
                                stderrPath);
            const std::vector<std::string> lines = writer.readRemainingLines();
            writer.kill();  // one that has not ended by now hangs
            const int status = writer.wait();
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == powercut::kCutExitCode)
                << where << ": the writer ended with " << describeWaitStatus(status) << ": " << readFile(stderrPath);
            long ready = state;
            long acknowledged = -1;
            for (const std::string& line : lines) {
                if (line.rfind("ready ", 0) == 0) {
                    ready = std::stol(line.substr(6));
                    ASSERT_EQ(state, ready) << where << ": the writer found another change set";
                    continue;
                }
                const long n = std::stol(line);
                ASSERT_EQ((acknowledged < 0 ? ready : acknowledged) + 1, n) << where << ": reports out of order";
                acknowledged = n;
                ++tally.acknowledged;
            }
            powercut::restore(plan, (folder / "dump").string(), store.string());
            const Reopened found = reopen(store, folder / "copy", wal);
            const long last = acknowledged < 0 ? ready : acknowledged;
            const long floor = c.promise == Promise::Suffix ? ready : last;
            ++tally.cuts;
            if (plan.torn) ++tally.torn;
            ++tally.byMoment[static_cast<int>(plan.moment)];
            if (c.promise == Promise::None) {
                if (!found.problem.empty()) {
                    ++tally.damaged;
                    break;  // the next writer would meet a damaged store
                }
            } else {
                ASSERT_TRUE(found.problem.empty()) << where << ": " << found.problem;
                ASSERT_TRUE(found.changeSet >= floor && found.changeSet <= last + 1)
                    << where << ": the store holds change set " << found.changeSet << " after the writer had "
                    << "acknowledged up to " << last << " (it started at " << ready << ")";
            }
            if (found.changeSet == last + 1) ++tally.unreported;
            if (found.changeSet < last) {
                ++tally.cutsLosing;
                tally.flushesLost += last - found.changeSet;
            }
            state = found.changeSet;
        }
    }
    std::cout << "power cut test " << c.name << ": " << tally.cuts << " cuts (" << tally.byMoment[0]
              << " inside a call, " << tally.byMoment[1] << " inside a checkpoint, " << tally.byMoment[2]
              << " after an acknowledgement; " << tally.torn << " torn), " << tally.acknowledged
              << " flushes acknowledged, " << tally.cutsLosing << " cuts lost " << tally.flushesLost
              << " acknowledged flushes, " << tally.unreported << " cuts between commit and acknowledgement"
              << (c.promise == Promise::None ? ", " + std::to_string(tally.damaged) + " left a damaged file" : "")
              << std::endl;
    if (c.promise == Promise::None && replay == 0) {
        EXPECT_GT(tally.cutsLosing + tally.damaged, 0) << "the control lost nothing: the test has no teeth";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PowerCutTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
