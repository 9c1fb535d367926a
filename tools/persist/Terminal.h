#pragma once

#include <string>

namespace persist {

// Whether standard error is a terminal (a progress display makes sense there).
bool stderrIsTerminal();

// Sets an environment variable of this process; false when it could not be set.
bool setEnvironment(const std::string& name, const std::string& value);

// The value of an environment variable, or the empty text when it is unset.
std::string environment(const char* name);

}  // namespace persist
