// Injected I/O faults: the k-th read, write or sync of a workload fails, for
// every k the workload reaches. Each fault must reach the caller as the
// schema's or the facade's own error, and once the fault is gone the store
// must hold exactly the change sets that were acknowledged and open cleanly.

#include <sqlite3.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "FaultVfs.h"
#include "Workloads.h"
#include "persistence/persistence.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using faultvfs::Op;

namespace {

const std::string kDomain = "faults";
const std::string kApp = "app";
const std::string kUser = "user";

struct FaultKind {
    Op op;
    int code;
    const char* label;
};

const FaultKind kKinds[] = {
    {Op::Read, SQLITE_IOERR_READ, "read SQLITE_IOERR_READ"},
    {Op::Write, SQLITE_IOERR_WRITE, "write SQLITE_IOERR_WRITE"},
    {Op::Write, SQLITE_FULL, "write SQLITE_FULL"},
    {Op::Sync, SQLITE_IOERR_FSYNC, "sync SQLITE_IOERR_FSYNC"},
};

// The DAO messages by which an injected fault may show.
std::set<std::string> daoMessages() {
    std::set<std::string> out{
        "SQLiteDaoImpl::changeSet: Error executing change commands under transaction, rollback done.",
        "Error while trying to create database. Unknown exception.",
    };
    for (const char* sqlite : {"disk I/O error", "database or disk is full"}) {
        out.insert(std::string("sqlite3_step error: ") + sqlite);
        out.insert(std::string("Error: ") + sqlite);
        out.insert(std::string("Error while preparing statement: sqlite3_prepare_v2 error: ") + sqlite);
    }
    return out;
}

// Every error seen, by message, for the summary and for the checks.
struct Seen {
    std::map<std::string, long> messages;
    std::vector<std::string> unexpected;

    // message must be prefix + one of the DAO messages.
    void check(const std::string& where, const std::string& prefix, const std::string& message) {
        ++messages[message];
        static const std::set<std::string> allowed = daoMessages();
        if (message.rfind(prefix, 0) != 0 || allowed.count(message.substr(prefix.size())) == 0)
            unexpected.push_back(where + ": " + message);
    }
};

std::map<std::string, std::string> contents(const KeyValueSchema& schema) {
    std::map<std::string, std::string> out;
    for (const auto& e : schema.getAll()) out[e.key] = e.value;
    return out;
}

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "<cannot open>";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        else
            out = sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

class IoFaultTest : public testsupport::StoreTest {
protected:
    void SetUp() override {
        faultvfs::install();
        StoreTest::SetUp();
    }
    void TearDown() override {
        faultvfs::disarm();
        StoreTest::TearDown();
    }

    // A fresh folder for one run of a workload, made the configured one.
    std::string freshFolder() {
        const std::string folder = dir.file("run" + std::to_string(++runs));
        fs::create_directory(folder);
        setConfig({{"Directories/VarPath", folder}, {"Identities/DomainID", kDomain}});
        return folder;
    }

    // After the fault is gone: the store opens, holds exactly expected, takes
    // a new write, and its file is whole and where it was.
    void expectRecovered(const std::string& folder, const std::string& schemaName,
                         const std::map<std::string, std::string>& expected) {
        // The calls of the recovery below are no part of the workload.
        workloadCalls = faultvfs::calls(sweptOp);
        faultvfs::disarm();
        try {
            KeyValueSchema schema = PersistentManager::initLocal(schemaName, kDomain, kApp, kUser);
            EXPECT_EQ(expected, contents(schema)) << "the store does not hold exactly the acknowledged change sets";
            schema.set("after", std::string("fault"));
            EXPECT_TRUE(schema.exist("after"));
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the store does not work once the fault is gone: " << e.what();
        }
        EXPECT_EQ("ok", integrity(folder + "/data.bin"));
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == "data.bin") << "unexpected file after a transient fault: " << name;
        }
    }

    // Runs workload once without a fault to count the calls of each kind
    // that it makes, then once per k from 1 to that count with the k-th call
    // failing, each run in a fresh folder. The workload calls startFaults()
    // where its faulty part begins; it is told whether this is the dry run.
    template <typename Workload>
    void sweep(Workload workload, const char* what) {
        const long stride = std::max(1L, reliability::envLong("RELIABILITY_FAULT_STRIDE", 1));
        long injected = 0;
        long faultyRuns = 0;
        for (const auto& kind : kKinds) {
            current = nullptr;
            sweptOp = kind.op;
            workload(freshFolder(), true);
            const long total = workloadCalls;
            ASSERT_GT(total, 0) << kind.label;
            long injectedOfKind = 0;
            for (long k = 1; k <= total; k += stride) {
                SCOPED_TRACE(std::string(kind.label) + ", call " + std::to_string(k) + " of " +
                             std::to_string(total));
                current = &kind;
                currentCall = k;
                workload(freshFolder(), false);
                ++faultyRuns;
                if (faultvfs::fired()) ++injectedOfKind;
                if (HasFatalFailure()) return;
            }
            // Runs in which no fault fired check nothing.
            EXPECT_GT(injectedOfKind, 0) << kind.label << ": no fault fired";
            injected += injectedOfKind;
        }
        std::cout << what << ": faults injected: " << injected << " in " << faultyRuns
                  << " runs; errors seen:" << std::endl;
        for (const auto& m : seen.messages) std::cout << "  " << m.second << " x " << m.first << std::endl;
        EXPECT_TRUE(seen.unexpected.empty()) << [&] {
            std::string all;
            for (const auto& u : seen.unexpected) all += u + "\n";
            return all;
        }();
    }

    void startFaults() {
        log.clear();
        if (current == nullptr)
            faultvfs::countOnly();
        else
            faultvfs::arm(current->op, currentCall, current->code);
    }

    const FaultKind* current = nullptr;
    long currentCall = 0;
    Op sweptOp = Op::Read;  // the kind of call that the sweep fails
    long workloadCalls = 0;  // calls of that kind up to expectRecovered
    long runs = 0;
    Seen seen;
};

// SQLite retries a read-write open that fails as a read-only one; when another
// process creates the file between the two, the connection is read-only. The
// store must notice and open the file again, or every change would fail.
TEST_F(IoFaultTest, OpenThatFellBackToReadOnlyIsOpenedAgainForWriting) {
    freshFolder();
    PersistentManager::initLocal("first", kDomain, kApp, kUser).set("k", std::string("v"));

    faultvfs::openNextMainDbReadOnly();
    const long before = faultvfs::readOnlyOpens();
    KeyValueSchema schema = PersistentManager::initLocal("second", kDomain, kApp, kUser);
    ASSERT_EQ(before + 1, faultvfs::readOnlyOpens()) << "the open did not come back read-only";
    EXPECT_NO_THROW(schema.set("k", std::string("written")));
    EXPECT_EQ(Schema::encodeString("written"), contents(schema)["k"]);
}

// Change sets through KeyValueSchema: change set n sets three keys and a raw
// value to n and moves a marker key; the fourth starts with a removeAll.
TEST_F(IoFaultTest, SchemaFlushesReportEveryFaultAndKeepExactlyTheAcknowledgedChangeSets) {
    sweep(
        [&](const std::string& folder, bool dryRun) {
            std::map<std::string, std::string> committed;
            startFaults();
            {
                std::map<std::string, std::string> props{{KeyValueSchema::AUTO_FLUSH, "NO"}};
                std::unique_ptr<KeyValueSchema> schema;
                try {
                    schema = std::make_unique<KeyValueSchema>(
                        PersistentManager::initLocal("io", kDomain, kApp, kUser, props));
                } catch (const Schema::_creation_exception& e) {
                    seen.check("creation", "KeyValueSchema initLocalSchema() error due to: ", e.what());
                }
                long marker = 0;
                for (long n = 1; schema && n <= 5; ++n) {
                    std::map<std::string, std::string> next = committed;
                    try {
                        if (n == 4) {
                            schema->removeAll();
                            next.clear();
                        } else if (marker != 0) {
                            schema->remove("m" + std::to_string(marker));
                            next.erase("m" + std::to_string(marker));
                        }
                        for (const char* key : {"a", "b", "c"}) {
                            schema->set(key, static_cast<std::int64_t>(n));
                            next[key] = Schema::encodeInt(n);
                        }
                        schema->setSerialized("raw", "raw value " + std::to_string(n));
                        next["raw"] = "raw value " + std::to_string(n);
                        schema->set("m" + std::to_string(n), static_cast<std::int64_t>(n));
                        next["m" + std::to_string(n)] = Schema::encodeInt(n);
                    } catch (const _BaseDaoException& e) {
                        // The version lookup of a set or remove lets DAO errors through.
                        seen.check("queueing change set " + std::to_string(n), "", e.what());
                        schema->reset();
                        continue;
                    }
                    try {
                        schema->flush();
                        committed = next;
                        marker = n;
                    } catch (const Schema::_update_exception& e) {
                        seen.check("flush of change set " + std::to_string(n),
                                   "KeyValueSchema flush() error due to: ", e.what());
                    }
                    try {
                        EXPECT_EQ(committed, contents(*schema)) << "read after change set " << n;
                    } catch (const Schema::_query_exception& e) {
                        seen.check("read after change set " + std::to_string(n),
                                   "KeyValueSchema (BaseDaoException)getAllRawData() error due to: ", e.what());
                    }
                }
                if (dryRun) {
                    EXPECT_EQ(5u, committed.size()) << "the workload without faults";
                }
            }
            expectRecovered(folder, "io", committed);
        },
        "KeyValueSchema");
}

// The facade: it reports each fault as OPERATION_FAILED and its log line.
TEST_F(IoFaultTest, FacadeReportsEveryFaultAsOperationFailedWithItsLogLine) {
    const std::string name = "facade";
    sweep(
        [&](const std::string& folder, bool dryRun) {
            faultvfs::disarm();
            std::map<std::string, std::string> committed;
            {
                KeyValueSchema setup = PersistentManager::initLocal(name, kDomain, kApp, kUser);
                for (const char* key : {"r1", "r2", "r3", "r4"}) {
                    setup.set(key, std::string(key));
                    committed[key] = Schema::encodeString(key);
                }
            }
            startFaults();
            auto failedLine = [&](int line, const std::string& prefix) {
                const auto lines = log.linesOf("PersistenceHelper", line);
                if (lines.size() != 1) {
                    seen.unexpected.push_back("expected one log line " + std::to_string(line) + ", got " +
                                              std::to_string(lines.size()));
                    return;
                }
                const std::string head = LogService::format("PersistenceHelper", line, prefix);
                seen.check("log line " + std::to_string(line), head, lines[0]);
            };
            {
                PersistenceHelper facade(name, kApp, kUser, false, false);
                if (!log.linesOf("PersistenceHelper", 49).empty()) {
                    failedLine(49, "PersistenceHelper: schema '" + name +
                                       "' initialization failed: KeyValueSchema initLocalSchema() error due to: ");
                    EXPECT_EQ(PersistenceHelper::NOT_INITIALIZED, facade.flush());
                } else {
                    std::map<std::string, std::string> next = committed;
                    for (const char* key : {"r1", "r2"}) {
                        log.clear();
                        const auto rc = facade.remove(key);
                        if (rc == PersistenceHelper::OK) {
                            next.erase(key);
                        } else {
                            EXPECT_EQ(PersistenceHelper::OPERATION_FAILED, rc);
                            failedLine(110, std::string("PersistenceHelper: remove(") + key + ",...) failed: ");
                        }
                    }
                    for (int round = 0; round < 2; ++round) {
                        log.clear();
                        const auto rc = facade.flush();
                        if (rc == PersistenceHelper::OK) {
                            committed = next;
                        } else {
                            next = committed;  // the failed flush dropped what was pending
                            EXPECT_EQ(PersistenceHelper::OPERATION_FAILED, rc);
                            failedLine(152, "PersistenceHelper: flush() failed: KeyValueSchema flush() error due to: ");
                        }
                        log.clear();
                        std::vector<Schema::internal_proxy> entries{{"untouched", "list"}};
                        const auto readRc = facade.getAll(entries);
                        if (readRc == PersistenceHelper::OK) {
                            std::map<std::string, std::string> got;
                            for (const auto& e : entries) got[e.key] = e.value;
                            EXPECT_EQ(committed, got);
                        } else {
                            EXPECT_EQ(PersistenceHelper::OPERATION_FAILED, readRc);
                            ASSERT_EQ(1u, entries.size());
                            EXPECT_EQ("untouched", entries[0].key) << "a failed getAll changed the list";
                            failedLine(68, "PersistenceHelper: getAll() failed: KeyValueSchema "
                                           "(BaseDaoException)getAllRawData() error due to: ");
                        }
                        if (round == 0) {
                            log.clear();
                            const auto removeAllRc = facade.removeAll();
                            if (removeAllRc == PersistenceHelper::OK) {
                                next.clear();
                            } else {
                                EXPECT_EQ(PersistenceHelper::OPERATION_FAILED, removeAllRc);
                                failedLine(131, "PersistenceHelper: removeAll() failed: ");
                            }
                        }
                    }
                    if (dryRun) {
                        EXPECT_TRUE(committed.empty()) << "the workload without faults";
                    }
                }
            }
            expectRecovered(folder, name, committed);
        },
        "PersistenceHelper");
}

}  // namespace
