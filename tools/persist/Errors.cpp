#include "Errors.h"

#include <iostream>

namespace persist {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool isMissingKey(const std::exception& error) {
    return startsWith(error.what(), "KeyValueSchema error get() due to: invalid key ->");
}

bool isNoMatch(const std::exception& error) {
    return std::string(error.what()) == "KeyValueSchema getAllRawData() error due to:" + std::string(75, ' ') +
                                            "Can't request in the local DAO";
}

bool isMissingKeyToRemove(const std::exception& error) {
    return startsWith(error.what(), "KeyValueSchema flush() key does not exists. DAO Error: ");
}

int reportFailure(const std::exception& error) {
    const auto* own = dynamic_cast<const ToolError*>(&error);
    std::cerr << "persist: " << error.what() << '\n';
    return own != nullptr ? own->exitCode() : kExitFailure;
}

}  // namespace persist
