// The command that follows a schema: watch.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "persistence/api/KeyValueSchema.h"

namespace persist {
namespace {

using nlohmann::json;

// How often the waiting command looks for an interruption.
constexpr std::chrono::milliseconds kInterruptCheck{100};

constexpr char kSet[] = "set";
constexpr char kRemoved[] = "removed";
constexpr char kCleared[] = "cleared";
// A notice that says only that the schema changed.
constexpr char kChanged[] = "changed";

// Set by SIGINT and SIGTERM; a lock-free atomic may be written by a handler.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt flag must be lock-free");

extern "C" void onInterrupt(int) { interrupted.store(true); }

const char* kindName(SchemaChange::Kind kind) {
    switch (kind) {
        case SchemaChange::SET: return kSet;
        case SchemaChange::REMOVED: return kRemoved;
        case SchemaChange::CLEARED: break;
    }
    return kCleared;
}

// "set<TAB>key", "removed<TAB>key", "cleared", "changed"; or one JSON object.
std::string lineOf(const std::string& schema, const char* kind, const std::string* key, bool jsonOutput) {
    if (!jsonOutput) return key != nullptr ? std::string(kind) + '\t' + *key : std::string(kind);
    json line{{"schema", schema}, {"change", kind}};
    if (key != nullptr) line["key"] = *key;
    // A key that is not valid UTF-8 is shown with replacement characters
    // rather than ending the watch.
    return line.dump(-1, ' ', false, json::error_handler_t::replace);
}

struct WatchArgs {
    std::string schema;
    std::uint64_t count = 0;
};

void runWatch(const Globals& globals, const WatchArgs& args) {
    prepareStore(globals.store, Access::Read);
    const KeyValueSchema schema = openSchema(globals.store, args.schema, true);

    std::mutex mutex;
    std::condition_variable printedLine;
    std::uint64_t printed = 0;
    const auto done = [&] { return args.count != 0 && printed >= args.count; };
    const auto print = [&](const char* kind, const std::string* key) {
        std::lock_guard<std::mutex> lock(mutex);
        if (done()) return;
        std::cout << lineOf(args.schema, kind, key, globals.json) << '\n' << std::flush;
        ++printed;
        printedLine.notify_all();
    };

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    SchemaWatch watch = schema.watch([&](const SchemaNotice& notice) {
        if (notice.wholeSchema) {
            print(kChanged, nullptr);
            return;
        }
        for (const SchemaChange& change : notice.changes)
            print(kindName(change.kind), change.kind == SchemaChange::CLEARED ? nullptr : &change.key);
    });

    std::unique_lock<std::mutex> lock(mutex);
    while (!interrupted.load() && !done()) printedLine.wait_for(lock, kInterruptCheck);
}

}  // namespace

void addWatchCommand(CLI::App& app, const Globals& globals) {
    auto args = std::make_shared<WatchArgs>();
    CLI::App* command = addSchemaCommand(
        app, "watch",
        "Print one line per committed change until interrupted: set KEY, removed KEY, cleared, or "
        "changed (no keys known); --json for JSON lines",
        args->schema);
    command->add_option("--count", args->count, "Stop after N lines (0: until interrupted)");
    command->callback([&globals, args] { runWatch(globals, *args); });
}

}  // namespace persist
