/*
 * Gives a harness one temporary store per process, a way to stop on a broken expectation, and
 * printable byte strings. The folder name is the shared state: empty until the first useFreshStore
 * call, then reused by later calls and read by the exit handler.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "persistence/platform/ConfigService.h"
#include "persistence/platform/LogService.h"

namespace fuzzsupport {

void fail(const std::string& what) {
    std::cerr << "FUZZ FAILURE: " << what << std::endl;
    std::abort();
}

namespace {
std::string folder;
void removeFolder() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
}  // namespace

const std::string& useFreshStore() {
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "persistence-fuzz-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so pattern holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a temporary folder");
        folder = pattern;
        std::atexit(removeFolder);
        ConfigService::useValues(ConfigService::SYSTEM, {{"Directories/VarPath", folder}});
        LogService::setSink([](const std::string&) {});
    }
    return folder;
}

std::string quoted(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Quotes and backslashes are escaped too; a newline becomes \x0a.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

}  // namespace fuzzsupport
