#pragma once

// A power cut, simulated in a writer process through the wrapper VFS of
// FaultVfs.h, and the disk's state after it, put in place by the test.
//
// The model of what a disk keeps after a power cut (file contents kept at
// their syncs, the folder's names only at its syncs, torn sectors) is
// described at the top of PowerCutTest.cpp.
//
// The writer (start()) follows every open, write, truncation, sync and
// deletion of data.bin, data.bin-journal and data.bin-wal. At the moment of
// its Plan it writes, for every name the disk keeps, the last synced content
// and the newest one into a dump folder, lists the names the disk does not
// keep, and ends at once with kCutExitCode: no later call of SQLite runs.
// The test then calls restore() on the store's folder.
//
// Not thread-safe beyond what SQLite's calls need: the model takes its own
// lock, and one writer thread is expected.

#include <cstdint>
#include <string>

namespace powercut {

// Where the cut comes.
enum class Moment {
    InsideCall,        // the at-th write, sync, truncation or deletion of the store's files
    InsideCheckpoint,  // the at-th such call inside the writer's checkpoints
    AfterAcknowledgement,  // right after the at-th acknowledged flush
};

// Disks that are not durable, to show that the test finds their losses.
enum class Control {
    None,
    IgnoresSyncs,        // nothing is ever kept beyond the writer's start
    NoFolderSyncOnDelete,  // xDelete never syncs the folder (synchronous FULL)
};

struct Plan {
    Moment moment = Moment::AfterAcknowledgement;
    long at = 1;
    // The call has run when the cut comes: a write reached the system, a
    // sync kept what it keeps, a deletion unlinked the file but the folder's
    // sync (when asked for) has not come.
    bool afterCall = false;
    bool torn = false;       // unsynced writes kept sector by sector at random
    std::uint32_t tearSeed = 0;
};

// The plan of one cut, all of it from seed. withCheckpoints: the writer runs
// checkpoints (the WAL modes).
Plan planFor(std::uint64_t seed, bool withCheckpoints);
std::string describe(const Plan& plan);

// The exit code of a writer that the cut ended.
constexpr int kCutExitCode = 86;

// Writer side. Registers the wrapper VFS as the default and follows the
// store's files; must run before the first connection opens. The cut writes
// its dump into dumpFolder.
void start(const Plan& plan, Control control, const std::string& dumpFolder);
// The writer has acknowledged a flush (printed it).
void acknowledged();
// Marks the calls made while it lives as inside a checkpoint.
class CheckpointWindow {
public:
    CheckpointWindow();
    ~CheckpointWindow();
    CheckpointWindow(const CheckpointWindow&) = delete;
    CheckpointWindow& operator=(const CheckpointWindow&) = delete;
};

// Test side, after the writer ended with kCutExitCode: puts the files of
// folder into the state the disk kept (torn as plan says) and removes the
// dump. Throws std::runtime_error when the dump is missing.
void restore(const Plan& plan, const std::string& dumpFolder, const std::string& folder);

}  // namespace powercut
