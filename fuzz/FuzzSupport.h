#pragma once

// Helpers shared by the harnesses.

#include <string>

namespace fuzzsupport {

// Prints what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

// Makes a fresh folder for this process's store (removed at exit), points
// "Directories/VarPath" at it and silences the log. Returns the folder.
const std::string& useFreshStore();

// A readable form of a byte string for messages.
std::string quoted(const std::string& bytes);

}  // namespace fuzzsupport
