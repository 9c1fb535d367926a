#pragma once

#include <string>

namespace persist {

// Whether standard error is a terminal (a progress display makes sense there).
bool stderrIsTerminal();

// Sets an environment variable of this process; false when it could not be set.
bool setEnvironment(const std::string& name, const std::string& value);

// The value of an environment variable, or the empty text when it is unset.
std::string environment(const char* name);

#ifdef _WIN32
// The UTF-8 form of a UTF-16 text (arguments and environment values).
std::string toUtf8(const wchar_t* text);

// Standard output and error write their bytes as they are: a line ends with
// "\n" on Windows too, so what the tool prints is the same everywhere.
void useBinaryOutput();
#endif

}  // namespace persist
