// Runs the C test cases of the C interface, one GoogleTest test each, in a
// fresh temporary folder. Only this harness is C++; it does not use the
// library.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "capi_test.h"

namespace fs = std::filesystem;

struct capi_event {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

extern "C" {

void capi_fail(const char* file, int line, const char* what) { ADD_FAILURE_AT(file, line) << what; }

void capi_sleep_ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void capi_set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

capi_event* capi_event_create(void) { return new capi_event; }
void capi_event_destroy(capi_event* event) { delete event; }

// Notifies under the lock: a waiter that has seen the count may destroy the
// event at once, so the notification must be over by then.
void capi_event_signal(capi_event* event) {
    std::lock_guard<std::mutex> lock(event->mutex);
    ++event->count;
    event->changed.notify_all();
}

int capi_event_wait(capi_event* event, int count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(event->mutex);
    return event->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [&] { return event->count >= count; })
               ? 1
               : 0;
}

int capi_event_count(capi_event* event) {
    std::lock_guard<std::mutex> lock(event->mutex);
    return event->count;
}

}  // extern "C"

namespace {

struct Case {
    const char* name;
    void (*run)(const char* dir);
};

const Case kCases[] = {
#define CAPI_CASE(name) {#name, name},
#include "capi_cases.h"
#undef CAPI_CASE
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CapiTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() /
               ("capi-" + std::string(GetParam().name) + "-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path dir_;
};

TEST_P(CapiTest, Passes) {
    const std::string dir = dir_.u8string();
    GetParam().run(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(C, CapiTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
