#pragma once

#include <map>
#include <string>

namespace platform {

// Reads the text of an INI file into "Section/Name" -> value.
//
// - Lines end with LF or CR LF; a UTF-8 byte order mark at the start is skipped.
// - Blanks (spaces and tabs) at both ends of a line are ignored.
// - A line whose first non-blank character is ';' or '#' is a comment; empty
//   lines are skipped. There are no comments after a value: "a ; b" is a value.
// - "[Section]" starts a section; blanks inside the brackets around the name
//   are ignored. Entries before the first section have the key "Name" alone.
// - "Name = value": the line is split at its first '='; blanks around the
//   '=' are ignored, everything else is kept as written (quotes, backslashes,
//   further '=' characters, blanks inside the value). "Name =" is an empty value.
// - Names are case-sensitive; when a key appears twice the last entry wins.
// - Any other line (no '=', not a section) is ignored.
std::map<std::string, std::string> parseIni(const std::string& text);

}  // namespace platform
