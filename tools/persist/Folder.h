#pragma once

#include <string>

namespace persist {

// What stands in the way of using folder as the database folder, as one
// sentence that names it, or the empty text when nothing does. The quick
// checks (the folder is missing, a file is in its place, data.bin is not a
// file) always run; with deep set it also opens data.bin for reading and
// writing, tries to write a small file in the folder and looks at the free
// space, to explain a failed open or write.
std::string folderProblem(const std::string& folder, bool deep);

// The folder as an absolute path, for messages.
std::string absoluteFolder(const std::string& folder);

}  // namespace persist
