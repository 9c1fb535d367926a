/*
 * Exercises an error log whose line goes to an installed sink if there is one, else to the end of
 * the file named by PERSISTENCE_LOG, else to standard error. The tests steer that choice through
 * the environment and setSink(), then read back the file, the captured stream or the sink's
 * records. Sink and variable are process-wide, so the fixture clears them around each test. The
 * threaded tests check that lines stay whole and that a replaced sink is finished with.
 */
#include "persistence/platform/LogService.h"

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Empty lines are kept, and a last line without a line end still counts.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A file that cannot be opened reads as "", so a log that was never created compares equal to an
// empty one.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class LogServiceTest : public ::testing::Test {
protected:
    // The sinks capture locals of the test body by reference, and those are gone by now; a sink
    // left in place would write to dead variables in the next test.
    void TearDown() override { LogService::setSink({}); }

    TempDir dir;
    ScopedEnv logEnv{"PERSISTENCE_LOG", nullptr};
};

TEST(LogServiceFormat, JoinsSourceLineAndMessage) {
    struct Case {
        const char* source;
        int line;
        const char* message;
        const char* expected;
    };
    // The message is copied without escaping, so "a] -> b" passes through even though it looks
    // like the separator. A null source is treated like an empty one.
    const Case cases[] = {
        {"SQLiteDaoImpl", 1028, "key too long", "SQLiteDaoImpl[1028] -> key too long"},
        {"SQLiteDAOHelper", 116, "", "SQLiteDAOHelper[116] -> "},
        {"PersistenceHelper", 0, "a] -> b", "PersistenceHelper[0] -> a] -> b"},
        {"", -7, "m", "[-7] -> m"},
        {nullptr, 5, "m", "[5] -> m"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, LogService::format(c.source, c.line, c.message)) << c.expected;
}

TEST_F(LogServiceTest, AppendsLinesToTheNamedFile) {
    const std::string path = dir.file("log.txt");
    { std::ofstream(path, std::ios::binary) << "earlier\n"; }
    logEnv.set(path);
    LogService* log = LogService::getDefaultInstance();
    ASSERT_NE(nullptr, log);
    EXPECT_EQ(log, LogService::getDefaultInstance());
    log->logError("first");
    log->logError("");
    log->logError("third with \\ and \t");
    EXPECT_EQ("earlier\nfirst\n\nthird with \\ and \t\n", contentOf(path));

    // The variable is read at every line.
    const std::string other = dir.file("other.txt");
    logEnv.set(other);
    log->logError("elsewhere");
    EXPECT_EQ("elsewhere\n", contentOf(other));
    // "earlier", "first", the empty line and "third": four lines, so "elsewhere" went to the new
    // file alone.
    EXPECT_EQ(4u, linesOf(path).size());
}

TEST_F(LogServiceTest, WritesToStandardErrorWhenNoFileIsUsable) {
    LogService* log = LogService::getDefaultInstance();
    ::testing::internal::CaptureStderr();
    log->logError("to stderr");
    logEnv.set(dir.str());  // a folder cannot be appended to
    log->logError("fallback");
    logEnv.set("");
    log->logError("empty name");
    EXPECT_EQ("to stderr\nfallback\nempty name\n", ::testing::internal::GetCapturedStderr());
}

TEST_F(LogServiceTest, LinesFromManyThreadsStayWhole) {
    const std::string path = dir.file("threads.log");
    logEnv.set(path);
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    // Long lines make a torn or interleaved write show up.
    auto lineFor = [](int t, int i) {
        // The line names its thread and number, so all are different, and its filler runs from 100
        // characters (i % 7 is 0) to 4300 (i % 7 is 6).
        return "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
               std::string(static_cast<std::size_t>(100 + (i % 7) * 700),
                           static_cast<char>('a' + t));
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &lineFor] {
            for (int i = 0; i < kLinesEach; ++i)
                LogService::getDefaultInstance()->logError(lineFor(t, i));
        });
    }
    for (auto& th : threads) th.join();

    // Counting the lines makes the comparison independent of the order in which threads wrote. A
    // lost line is missing from seen, a torn one appears as an unexpected key, and a repeated one
    // has a count of 2.
    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLinesEach; ++i) ++expected[lineFor(t, i)];
    std::map<std::string, int> seen;
    for (const auto& line : linesOf(path)) ++seen[line];
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kLinesEach), linesOf(path).size());
    EXPECT_TRUE(seen == expected) << "lines torn, lost or duplicated";
}

TEST_F(LogServiceTest, SinkReceivesLinesUntilRemoved) {
    const std::string path = dir.file("log.txt");
    logEnv.set(path);
    std::vector<std::string> received;
    LogService::setSink([&received](const std::string& line) { received.push_back(line); });
    LogService::getDefaultInstance()->logError("to sink");
    EXPECT_EQ(std::vector<std::string>{"to sink"}, received);
    // The file is named but stays empty: an installed sink replaces the file instead of adding to
    // it.
    EXPECT_EQ("", contentOf(path));

    LogService::setSink({});
    LogService::getDefaultInstance()->logError("to file");
    EXPECT_EQ(1u, received.size());
    EXPECT_EQ("to file\n", contentOf(path));
}

TEST_F(LogServiceTest, ThrowingSinkDoesNotReachTheCaller) {
    int calls = 0;
    LogService::setSink([&calls](const std::string&) {
        ++calls;
        throw std::runtime_error("sink failed");
    });
    EXPECT_NO_THROW(LogService::getDefaultInstance()->logError("line"));
    EXPECT_NO_THROW(LogService::getDefaultInstance()->logError("line"));
    // Two calls show that the sink stays installed after its first exception.
    EXPECT_EQ(2, calls);
}

TEST_F(LogServiceTest, ReplacedSinkIsNotCalledAfterSetSinkReturns) {
    // A sink that owns state: once setSink has returned, the old sink must
    // be finished with, or destroying its state would race with it.
    LogService::setSink([](const std::string&) {});
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&stop] {
            while (!stop) LogService::getDefaultInstance()->logError("busy");
        });
    std::atomic<int> lateCalls{0};
    for (int round = 0; round < 200; ++round) {
        // The sink holds its own share of the flag, so even a late call reads valid memory. The
        // flag turns false right after setSink() has replaced the sink; a call still running or
        // starting after that would read false and be counted.
        auto alive = std::make_shared<std::atomic<bool>>(true);
        LogService::setSink([alive, &lateCalls](const std::string&) {
            if (!alive->load()) ++lateCalls;
        });
        LogService::setSink([](const std::string&) {});
        alive->store(false);
    }
    stop = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(0, lateCalls.load());
}

}  // namespace
