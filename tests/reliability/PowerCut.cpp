#include "PowerCut.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "FaultVfs.h"

namespace powercut {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSector = 512;
// The bits of an open's flags that say what kind of file it is.
constexpr int kOpenKinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB |
                           SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_SUBJOURNAL |
                           SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
constexpr char kManifest[] = "manifest";
constexpr char kKeep[] = "keep";
constexpr char kDrop[] = "drop";
constexpr char kDurableSuffix[] = ".durable";
constexpr char kRecentSuffix[] = ".recent";
// The names of the store's files that the model follows.
const std::set<std::string> kStoreFiles = {"data.bin", "data.bin-journal", "data.bin-wal"};

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.u8string());
}

std::string baseName(const char* path) { return fs::u8path(path).filename().u8string(); }

// One file as the disk knows it: from its creation (or first sight) to its
// deletion. A name may stand for several in turn.
struct Incarnation {
    std::string path;
    std::string synced;      // what the disk keeps of it
    std::string atDeletion;  // what it held when it was deleted
    bool deleted = false;
};

class Disk : public faultvfs::FileObserver {
public:
    Disk(const Plan& plan, Control control, std::string dumpFolder)
        : plan_(plan), control_(control), dump_(std::move(dumpFolder)) {}

    void opened(const void* file, const char* path, int flags, bool created) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const int kind = flags & kOpenKinds;
        const bool followed = kind == SQLITE_OPEN_MAIN_DB || kind == SQLITE_OPEN_MAIN_JOURNAL ||
                              kind == SQLITE_OPEN_WAL || kind == SQLITE_OPEN_SUPER_JOURNAL;
        if (!followed || kStoreFiles.count(baseName(path)) == 0) return;
        Incarnation* incarnation = created ? born(path) : known(path);
        const bool dirSync = (flags & SQLITE_OPEN_CREATE) != 0 && kind != SQLITE_OPEN_MAIN_DB;
        handles_[file] = Handle{incarnation, dirSync};
    }

    void closed(const void* file) override {
        std::lock_guard<std::mutex> guard(mutex_);
        handles_.erase(file);
    }

    void changing(const void* file, faultvfs::Change) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (handles_.count(file) != 0) countCall();
    }

    void changed(const void* file, faultvfs::Change change, int rc) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = handles_.find(file);
        if (found == handles_.end()) return;
        // A cut after a sync comes once the sync has kept what it keeps.
        if (change == faultvfs::Change::Sync && rc == SQLITE_OK && control_ != Control::IgnoresSyncs) {
            Handle& handle = found->second;
            handle.incarnation->synced = readBytes(fs::u8path(handle.incarnation->path));
            if (handle.dirSync) {
                handle.dirSync = false;
                folderSynced();
            }
        }
        if (pendingCut_) cut();
    }

    void deleting(const char* path, int& syncDir) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (kStoreFiles.count(baseName(path)) == 0) return;
        if (control_ == Control::NoFolderSyncOnDelete) syncDir = 0;
        // SQLite may delete a file that is not there: nothing for the disk.
        if (current_.count(path) == 0 && !fs::exists(fs::u8path(path))) return;
        Incarnation* incarnation = known(path);
        incarnation->atDeletion = readBytes(fs::u8path(path));
        countCall();
    }

    void deleted(const char* path, int syncDir, int rc) override {
        std::lock_guard<std::mutex> guard(mutex_);
        if (kStoreFiles.count(baseName(path)) == 0) return;
        if (rc == SQLITE_OK) {
            const auto found = current_.find(path);
            if (found != current_.end()) {
                found->second->deleted = true;
                current_.erase(found);
            }
        }
        if (pendingCut_) cut();  // unlinked, the folder not yet synced
        if (rc == SQLITE_OK && syncDir != 0 && control_ != Control::IgnoresSyncs) folderSynced();
    }

    void acknowledged() {
        std::lock_guard<std::mutex> guard(mutex_);
        if (plan_.moment == Moment::AfterAcknowledgement && ++acknowledgements_ == plan_.at) cut();
    }

    void checkpointing(bool inside) {
        std::lock_guard<std::mutex> guard(mutex_);
        inCheckpoint_ = inside;
    }

private:
    struct Handle {
        Incarnation* incarnation;
        bool dirSync;  // the one-time folder sync at the first sync is still due
    };

    // A file that this process made: the folder does not keep it yet.
    Incarnation* born(const std::string& path) {
        all_.push_back(std::make_unique<Incarnation>());
        Incarnation* incarnation = all_.back().get();
        incarnation->path = path;
        current_[path] = incarnation;
        return incarnation;
    }

    // The file at path as it is now; one seen for the first time existed
    // before the writer started and counts as kept, name and content.
    Incarnation* known(const std::string& path) {
        const auto found = current_.find(path);
        if (found != current_.end()) return found->second;
        Incarnation* incarnation = born(path);
        incarnation->synced = readBytes(fs::u8path(path));
        kept_[path] = incarnation;
        return incarnation;
    }

    void folderSynced() { kept_ = current_; }

    void countCall() {
        const bool counts = plan_.moment == Moment::InsideCall ||
                            (plan_.moment == Moment::InsideCheckpoint && inCheckpoint_);
        if (!counts || ++calls_ != plan_.at) return;
        if (plan_.afterCall)
            pendingCut_ = true;
        else
            cut();
    }

    // Writes what the disk keeps into the dump folder and ends the process
    // at once, inside SQLite's call.
    [[noreturn]] void cut() {
        const fs::path dump = fs::u8path(dump_);
        fs::create_directories(dump);
        std::ostringstream manifest;
        std::set<std::string> names;
        for (const auto& entry : current_) names.insert(entry.first);
        for (const auto& entry : kept_) names.insert(entry.first);
        for (const std::string& path : names) {
            const std::string name = baseName(path.c_str());
            const auto kept = kept_.find(path);
            if (kept == kept_.end()) {
                manifest << kDrop << ' ' << name << '\n';
                continue;
            }
            const Incarnation& incarnation = *kept->second;
            writeBytes(dump / (name + kDurableSuffix), incarnation.synced);
            writeBytes(dump / (name + kRecentSuffix),
                       incarnation.deleted ? incarnation.atDeletion : readBytes(fs::u8path(path)));
            manifest << kKeep << ' ' << name << '\n';
        }
        writeBytes(dump / kManifest, manifest.str());
        std::_Exit(kCutExitCode);
    }

    std::mutex mutex_;
    const Plan plan_;
    const Control control_;
    const std::string dump_;
    std::vector<std::unique_ptr<Incarnation>> all_;
    std::map<std::string, Incarnation*> current_;  // path -> the file that the name stands for now
    std::map<std::string, Incarnation*> kept_;     // path -> the file that the disk's folder keeps
    std::map<const void*, Handle> handles_;
    long calls_ = 0;
    long acknowledgements_ = 0;
    bool inCheckpoint_ = false;
    bool pendingCut_ = false;
};

Disk* disk = nullptr;

// Sector by sector the synced or the newer content, at random; the size is
// one of the two sizes. A sector that neither has reads as zeros.
std::string tear(const std::string& synced, const std::string& recent, std::mt19937& rng) {
    const std::size_t size = (rng() & 1) != 0 ? recent.size() : synced.size();
    std::string out(size, '\0');
    for (std::size_t offset = 0; offset < size; offset += kSector) {
        const std::string& from = (rng() & 1) != 0 ? recent : synced;
        if (offset >= from.size()) continue;
        const std::size_t n = std::min({kSector, size - offset, from.size() - offset});
        out.replace(offset, n, from, offset, n);
    }
    return out;
}

}  // namespace

Plan planFor(std::uint64_t seed, bool withCheckpoints) {
    std::mt19937_64 rng(seed);
    Plan plan;
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 35) {
        plan.moment = Moment::AfterAcknowledgement;
        plan.at = std::uniform_int_distribution<long>(1, 25)(rng);
    } else if (kind < 75 || !withCheckpoints) {
        plan.moment = Moment::InsideCall;
        plan.at = std::uniform_int_distribution<long>(1, 300)(rng);
    } else {
        plan.moment = Moment::InsideCheckpoint;
        plan.at = std::uniform_int_distribution<long>(1, 40)(rng);
    }
    plan.afterCall = (rng() & 1) != 0;
    plan.torn = (rng() & 1) != 0;
    plan.tearSeed = static_cast<std::uint32_t>(rng());
    return plan;
}

std::string describe(const Plan& plan) {
    std::ostringstream out;
    switch (plan.moment) {
        case Moment::InsideCall: out << (plan.afterCall ? "after" : "before") << " call " << plan.at; break;
        case Moment::InsideCheckpoint:
            out << (plan.afterCall ? "after" : "before") << " checkpoint call " << plan.at;
            break;
        case Moment::AfterAcknowledgement: out << "after acknowledgement " << plan.at; break;
    }
    out << (plan.torn ? ", torn" : ", synced state");
    return out.str();
}

void start(const Plan& plan, Control control, const std::string& dumpFolder) {
    static std::once_flag once;
    std::call_once(once, [&] {
        faultvfs::install();
        disk = new Disk(plan, control, dumpFolder);  // lives until the cut ends the process
        faultvfs::observe(disk);
    });
}

void acknowledged() {
    if (disk != nullptr) disk->acknowledged();
}

CheckpointWindow::CheckpointWindow() {
    if (disk != nullptr) disk->checkpointing(true);
}

CheckpointWindow::~CheckpointWindow() {
    if (disk != nullptr) disk->checkpointing(false);
}

void restore(const Plan& plan, const std::string& dumpFolder, const std::string& folder) {
    const fs::path dump = fs::u8path(dumpFolder);
    const fs::path store = fs::u8path(folder);
    if (!fs::exists(dump / kManifest)) throw std::runtime_error("the writer left no dump in " + dumpFolder);
    std::mt19937 rng(plan.tearSeed);
    std::istringstream manifest(readBytes(dump / kManifest));
    std::string verb;
    std::string name;
    while (manifest >> verb >> name) {
        if (verb == kDrop) {
            fs::remove(store / name);
            continue;
        }
        const std::string synced = readBytes(dump / (name + kDurableSuffix));
        const std::string recent = readBytes(dump / (name + kRecentSuffix));
        writeBytes(store / name, plan.torn ? tear(synced, recent, rng) : synced);
    }
    fs::remove_all(dump);
}

}  // namespace powercut
