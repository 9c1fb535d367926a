#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string str() const { return path_.string(); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole content of the file at path, as bytes; empty when it cannot be read.
std::string readAll(const std::string& path);
// Replaces the content of the file at path with bytes (made when missing).
void writeAll(const std::string& path, const std::string& bytes);

// Captures every log line while it lives (LogService sink), then restores the
// default sink.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    void clear();
    // Lines that start with source "[" line "] -> ".
    std::vector<std::string> linesOf(const std::string& source, int line) const;
    bool contains(const std::string& exactLine) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A test whose configuration (scope 0) points Directories/VarPath at a fresh
// folder, with the log captured. Factories and configuration are restored
// after each test.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the scope-0 configuration values (VarPath is kept unless given).
    void setConfig(std::map<std::string, std::string> values);
    std::string dbPath() const { return dir.file("data.bin"); }

    TempDir dir;
    LogCapture log;
};

// For an error type E made from a message: what() returns the very message,
// and a copy, made or assigned, keeps its own after the original and the text
// it was made from are gone.
template <typename E>
void expectMessageKept(const char* name, std::initializer_list<const char*> messages) {
    for (const char* text : messages) {
        const std::string message = text;
        SCOPED_TRACE(std::string(name) + " / \"" + message + "\"");
        std::unique_ptr<E> copy;
        {
            std::string owned = message;
            const E original(owned.c_str());
            owned.assign(owned.size(), 'x');
            EXPECT_STREQ(message.c_str(), original.what());
            copy = std::make_unique<E>(original);
        }
        EXPECT_STREQ(message.c_str(), copy->what());
        E assigned("before");
        assigned = *copy;
        EXPECT_STREQ(message.c_str(), assigned.what());
    }
}

}  // namespace testsupport

// Asserts that statement throws exactly ExceptionType with what() == message.
#define EXPECT_THROW_MSG(statement, ExceptionType, message)                                    \
    do {                                                                                       \
        bool caught_ = false;                                                                  \
        try {                                                                                  \
            statement;                                                                         \
        } catch (const ExceptionType& e_) {                                                    \
            caught_ = true;                                                                    \
            EXPECT_EQ(std::string(message), std::string(e_.what()));                           \
            EXPECT_EQ(typeid(ExceptionType), typeid(e_)) << "thrown: " << typeid(e_).name();   \
        } catch (const std::exception& e_) {                                                   \
            ADD_FAILURE() << "wrong exception " << typeid(e_).name() << ": " << e_.what();    \
            caught_ = true;                                                                    \
        }                                                                                      \
        EXPECT_TRUE(caught_) << "nothing thrown by " #statement;                               \
    } while (false)
