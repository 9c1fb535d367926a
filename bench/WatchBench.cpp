// Notice delay of a watch: a writer in another process commits one key at a
// time; the watch in this process notes when each key's notice arrives. The
// writer prints, per commit, the steady-clock time just before and just after
// its flush (the commit lies between), so the delay of a notice is bounded
// below by (notice - after) and above by (notice - before).
//
// Counters of a run: median and 99th percentile of both, in milliseconds,
// over 1,000 commits, with the poll interval of the run's name.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bench.h"
#include "persistence/persistence.h"

namespace bench {
namespace {

constexpr int kCommits = 1000;
constexpr int kPauseUs = 3000;  // between two commits of the writer

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
    return values[index];
}

void noticeDelay(benchmark::State& state, int pollMs) {
    const std::string dir = settings().memoryRoot + "/watch-" + std::to_string(pollMs);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    SchemaWatch::setPollInterval(std::chrono::milliseconds(pollMs));
    std::unique_ptr<KeyValueSchema> schema = openLibrary(dir, true);

    std::mutex mutex;
    std::map<std::string, std::int64_t> arrived;
    for (auto _ : state) {
        SchemaWatch watch = schema->watch([&](const SchemaNotice& notice) {
            const std::int64_t at = nowNs();
            std::lock_guard<std::mutex> lock(mutex);
            for (const SchemaChange& change : notice.changes) arrived.emplace(change.key, at);
        });
        const std::string times = dir + "/times.txt";
        const std::string command = "\"" + settings().program + "\" --watch-writer=" + dir + ":" +
                                    std::to_string(kCommits) + " > \"" + times + "\"";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the writer failed");
            return;
        }
        // The last notices may still be on their way.
        for (int wait = 0; wait < 200; ++wait) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (arrived.size() >= static_cast<std::size_t>(kCommits)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        watch.stop();

        std::ifstream in(times);
        std::vector<double> afterCommit, beforeCommit;
        std::string key;
        std::int64_t before = 0, after = 0;
        int missing = 0;
        while (in >> key >> before >> after) {
            const auto found = arrived.find(key);
            if (found == arrived.end()) {
                ++missing;
                continue;
            }
            afterCommit.push_back(static_cast<double>(found->second - after) / 1e6);
            beforeCommit.push_back(static_cast<double>(found->second - before) / 1e6);
        }
        state.counters["commits"] = static_cast<double>(afterCommit.size() + missing);
        state.counters["missing"] = missing;
        state.counters["after_median_ms"] = percentile(afterCommit, 0.5);
        state.counters["after_p99_ms"] = percentile(afterCommit, 0.99);
        state.counters["before_median_ms"] = percentile(beforeCommit, 0.5);
        state.counters["before_p99_ms"] = percentile(beforeCommit, 0.99);
    }
    SchemaWatch::setPollInterval(std::chrono::milliseconds(20));
}

}  // namespace

int runWatchWriter(const std::string& dirAndCommits) {
    const std::size_t colon = dirAndCommits.rfind(':');
    const std::string dir = dirAndCommits.substr(0, colon);
    const int commits = std::stoi(dirAndCommits.substr(colon + 1));
    std::unique_ptr<KeyValueSchema> schema = openLibrary(dir, true);
    std::ostringstream out;
    for (int i = 0; i < commits; ++i) {
        const std::string key = "delay-" + std::to_string(i);
        const std::int64_t before = nowNs();
        schema->set(key, i);
        const std::int64_t after = nowNs();
        out << key << ' ' << before << ' ' << after << '\n';
        std::this_thread::sleep_for(std::chrono::microseconds(kPauseUs));
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

int runWatchReader(const std::string& dir) {
    std::unique_ptr<KeyValueSchema> schema = openLibrary(dir, true);
    // The cost measured is that of being watched; the notices are not looked at.
    SchemaWatch watch = schema->watch([](const SchemaNotice&) {});
    std::ofstream(dir + "/watch-ready").put('1');
    while (!std::filesystem::exists(dir + "/watch-stop"))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

WatcherProcess::WatcherProcess(const std::string& dir) : dir_(dir) {
    std::filesystem::remove(dir + "/watch-ready");
    std::filesystem::remove(dir + "/watch-stop");
    const std::string command = "\"" + settings().program + "\" --watch-reader=" + dir + " &";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot start the watcher");
    for (int wait = 0; wait < 500 && !std::filesystem::exists(dir + "/watch-ready"); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!std::filesystem::exists(dir + "/watch-ready")) throw std::runtime_error("the watcher did not start");
}

WatcherProcess::~WatcherProcess() { std::ofstream(dir_ + "/watch-stop").put('1'); }

void registerWatchBenchmarks() {
    for (int pollMs : {20, 5}) {
        benchmark::RegisterBenchmark(("N1@" + std::to_string(pollMs) + "ms|library").c_str(),
                                     [pollMs](benchmark::State& state) { noticeDelay(state, pollMs); })
            ->Iterations(1)
            ->Repetitions(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace bench
