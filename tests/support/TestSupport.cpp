/*
 * Gives each store test its own folder, a captured log and a configuration that points at that
 * folder. The log sink and the configuration are process-wide, so they are put back when the
 * capture or the test ends. The mutex of a capture guards its lines, as they may be logged on
 * other threads.
 */
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "persistence/dao/DaoFactoryRegistry.h"
#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"

namespace testsupport {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TempDir::TempDir() {
    // Shared by all instances, so two folders made in one process differ in name even if the
    // random numbers agree.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const auto name = "persistence-test-" + std::to_string(rd()) + "-" +
                          std::to_string(counter.fetch_add(1));
        path_ = base / name;
        // False means that the name was already taken, so another is tried; other failures throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

LogCapture::LogCapture() {
    // The sink holds this, so the object must stay in place until its destructor replaces the
    // sink.
    LogService::setSink([this](const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        lines_.push_back(line);
    });
}

LogCapture::~LogCapture() { LogService::setSink({}); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
}

std::vector<std::string> LogCapture::linesOf(const std::string& source, int line) const {
    const std::string prefix = source + "[" + std::to_string(line) + "] -> ";
    std::vector<std::string> out;
    // Walks a copy taken under the lock. Holding mutex_ here would deadlock, since lines() locks
    // it itself.
    for (const auto& l : lines())
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

bool LogCapture::contains(const std::string& exactLine) const {
    for (const auto& l : lines())
        if (l == exactLine) return true;
    return false;
}

void StoreTest::SetUp() { setConfig({}); }

void StoreTest::TearDown() {
    DaoFactoryRegistry::restoreDefaultDBDaoFactory();
    DaoFactoryRegistry::restoreDefaultBackendDaoFactory();
    ConfigService::useDefaultSource(ConfigService::SYSTEM);
    ConfigService::useDefaultSource(ConfigService::IDENTITY);
}

void StoreTest::setConfig(std::map<std::string, std::string> values) {
    // Only a missing key is filled in, so a test can point the store at another folder.
    if (values.find("Directories/VarPath") == values.end())
        values["Directories/VarPath"] = dir.str();
    ConfigService::useValues(ConfigService::SYSTEM, values);
}

}  // namespace testsupport
