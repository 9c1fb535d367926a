// The writer of the power-cut test: a process whose every file operation
// goes through the disk model of PowerCut.h, which ends it at the planned
// moment.
//
//   reliability_power_cut_writer <folder> <mode> <seed> <control> <dump folder>
//
// Writes change sets of the crash workload (Workloads.h) to the store in
// <folder>, opened with the store mode <mode> (storeConfig), continuing from
// what the store holds. Prints "ready <n>" once open, then the number of
// every change set whose flush returned. In the WAL modes it also runs a
// checkpoint of its own every kCheckpointEvery change sets, on a connection
// of its own with the mode's synchronous level. The cut of the plan made from
// <seed> ends it with powercut::kCutExitCode; <control> is "none",
// "ignores-syncs" or "no-folder-sync". Exits 3 when no cut came.

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "PowerCut.h"
#include "CrashState.h"
#include "Workloads.h"
#include "persistence/persistence.h"

using namespace reliability;

namespace {

constexpr long kCheckpointEvery = 3;
constexpr long kMostChangeSets = 2000;

void writeOut(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

powercut::Control controlNamed(const std::string& name) {
    if (name == "ignores-syncs") return powercut::Control::IgnoresSyncs;
    if (name == "no-folder-sync") return powercut::Control::NoFolderSyncOnDelete;
    return powercut::Control::None;
}

// Checkpoints of the log, of the three kinds in turn, on a connection of
// the writer's own.
class Checkpointer {
public:
    Checkpointer(const std::string& path, bool relaxed) {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        db_.reset(raw);
        if (opened != SQLITE_OK) throw std::runtime_error("cannot open " + path + " to checkpoint");
        sqlite3_busy_timeout(db_.get(), 20000);
        sqlite3_exec(db_.get(), relaxed ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL", nullptr,
                     nullptr, nullptr);
    }

    void run() {
        static const int kinds[] = {SQLITE_CHECKPOINT_PASSIVE, SQLITE_CHECKPOINT_RESTART,
                                    SQLITE_CHECKPOINT_TRUNCATE};
        const powercut::CheckpointWindow inside;
        const int rc = sqlite3_wal_checkpoint_v2(db_.get(), nullptr, kinds[next_++ % 3], nullptr, nullptr);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            throw std::runtime_error(std::string("checkpoint: ") + sqlite3_errmsg(db_.get()));
    }

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
    int next_ = 0;
};

int write(const std::string& folder, const std::string& mode, std::uint64_t seed, const std::string& control,
          const std::string& dump) {
    const bool wal = mode.rfind("wal", 0) == 0;
    powercut::start(powercut::planFor(seed, wal), controlNamed(control), dump);
    ConfigService::useValues(ConfigService::SYSTEM, storeConfig(folder, mode));
    std::map<std::string, std::string> props{{KeyValueSchema::AUTO_FLUSH, "NO"}};
    KeyValueSchema schema = PersistentManager::initLocal(kCrashSchema, kDomain, kApp, kUser, props);
    long n = storedChangeSet(schema);
    writeOut("ready " + std::to_string(n));
    std::unique_ptr<Checkpointer> checkpointer;
    if (wal) checkpointer = std::make_unique<Checkpointer>(folder + "/data.bin", mode == "wal-normal");
    for (long written = 0; written < kMostChangeSets; ++written) {
        ++n;
        writeCrashChangeSet(schema, n);
        writeOut(std::to_string(n));
        powercut::acknowledged();
        if (checkpointer && n % kCheckpointEvery == 0) checkpointer->run();
    }
    std::cerr << "no cut came in " << kMostChangeSets << " change sets" << std::endl;
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 5) return write(args[0], args[1], std::stoull(args[2]), args[3], args[4]);
        std::cerr << "usage: reliability_power_cut_writer <folder> <mode> <seed> <control> <dump folder>"
                  << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "FAIL " << e.what() << std::endl;
        return 1;
    }
}
