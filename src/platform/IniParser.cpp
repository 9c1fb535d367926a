/*
 * Turns INI text into a flat map in a single pass over its lines. Each line is cut out, stripped
 * of its line end and outer blanks, then handled as a section header, an entry or something to
 * skip. The current section is the only state carried from line to line, so "host = x" after
 * "[Db]" is stored as "Db/host".
 */
#include "platform/IniParser.h"

namespace platform {
namespace {

constexpr char kBlanks[] = " \t";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::map<std::string, std::string> parseIni(const std::string& text) {
    std::map<std::string, std::string> values;
    std::string section;
    std::size_t pos = 0;
    // compare clips to the text's length, so a text shorter than the mark just compares unequal.
    if (text.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0)
        pos = sizeof kByteOrderMark - 1;

    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        // For a last line without LF this is size + 1, which ends the loop.
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();

        const std::string line = trimBlanks(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;

        // A lone "[" fails the second test, so size - 2 can't wrap; "[]" resets the section to
        // none.
        if (line.front() == '[' && line.back() == ']') {
            section = trimBlanks(line.substr(1, line.size() - 2));
            continue;
        }

        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = trimBlanks(line.substr(0, eq));
        if (name.empty()) continue;
        std::string key = section;
        if (!key.empty()) key += '/';
        key += name;
        values[key] = trimBlanks(line.substr(eq + 1));
    }
    return values;
}

}  // namespace platform
