// The manual page (tools/persist/persist.1) and the bash completion
// (tools/persist/persist.bash) against the tool's own --help: the commands,
// options, option values, exit codes, files and environment variables that
// the help names must be in both, and neither may name an option that the
// help does not have.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolRunner.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Names = std::set<std::string>;

const fs::path kToolSources = fs::path(PERSISTENCE_SOURCE_DIR) / "tools" / "persist";

#ifdef PERSIST_HAS_POSTGRES
const Names kOnlyWithPostgres;
#else
// Documented and completed, but in the help only of a build with the backend.
const Names kOnlyWithPostgres = {"--backend-dsn"};
#endif

Names matches(const std::string& text, const std::regex& pattern, int group = 1) {
    Names found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.insert((*it)[group].str());
    }
    return found;
}

Names joined(Names a, const Names& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// What one --help text says.
struct Help {
    std::string text;
    Names options;                                  // --name, without --help
    std::vector<std::string> commands;              // in the listed order
    std::map<std::string, Names> values;            // option -> its allowed values {a,b}
};

Help parseHelp(const std::string& text) {
    Help help;
    help.text = text;
    std::istringstream in(text);
    std::string line;
    std::string section;
    const std::regex option(R"(^  (?:-[a-z],)?(--[a-z][a-z-]*)(?: [A-Z]+:\{([a-z,]+)\})?)");
    const std::regex command(R"(^  ([a-z]+) )");
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ') section = line;
        std::smatch m;
        if (section == "Options:" && std::regex_search(line, m, option)) {
            if (m[1] == "--help") continue;
            help.options.insert(m[1]);
            std::string values = m[2];
            std::replace(values.begin(), values.end(), ',', ' ');
            std::istringstream words(values);
            for (std::string word; words >> word;) help.values[m[1]].insert(word);
        } else if (section == "Subcommands:" && std::regex_search(line, m, command)) {
            help.commands.push_back(m[1]);
        }
    }
    return help;
}

class PersistHelp : public ::testing::Test {
protected:
    void SetUp() override {
        top = helpOf({"--help"});
        ASSERT_GE(top.commands.size(), 10u) << top.text;
        for (const std::string& command : top.commands) {
            commands[command] = helpOf({command, "--help"});
            allOptions = joined(allOptions, commands[command].options);
        }
        allOptions = joined(joined(allOptions, top.options), kOnlyWithPostgres);
    }

    Help helpOf(const std::vector<std::string>& args) {
        const tooltest::RunResult r = runner.run(args);
        EXPECT_EQ(0, r.exitCode) << r.err;
        return parseHelp(r.out);
    }

    // Every text of the help, the top level's and each command's.
    std::string allHelpText() const {
        std::string text = top.text;
        for (const auto& entry : commands) text += entry.second.text;
        return text;
    }

    testsupport::TempDir dir;
    tooltest::ToolRunner runner{dir.path()};
    Help top;
    std::map<std::string, Help> commands;
    Names allOptions;
};

// The manual page, read as sections (.SH) and, in COMMANDS, one part per
// command (.SS); the tags of .TP paragraphs are the items each lists. Font
// changes and the escaped minus are taken out.
struct ManualPage {
    std::string text;
    std::map<std::string, std::string> sections;         // .SH name -> its text
    std::map<std::string, Names> tags;                   // .SH name -> first word of each tag
    std::vector<std::string> commands;                   // .SS names, in order
    std::map<std::string, Names> commandOptions;         // command -> options of its tags
};

std::string plain(std::string line) {
    line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
    line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
    line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ ?)"), "");
    line = std::regex_replace(line, std::regex("\""), "");
    return line;
}

ManualPage readManualPage(const fs::path& path) {
    ManualPage page;
    std::istringstream in(tooltest::readFile(path));
    std::string line;
    std::string section;
    std::string command;
    bool tag = false;
    const std::regex longOption(R"(--[a-z][a-z-]*)");
    while (std::getline(in, line)) {
        if (line.rfind(".\\\"", 0) == 0) continue;  // comment
        page.text += plain(line) + "\n";
        if (line.rfind(".SH ", 0) == 0) {
            section = plain(line);
            command.clear();
            continue;
        }
        if (line.rfind(".SS ", 0) == 0 && section == "COMMANDS") {
            std::istringstream words(plain(line));
            words >> command;
            page.commands.push_back(command);
            continue;
        }
        page.sections[section] += plain(line) + "\n";
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (tag) {
            tag = false;
            const std::string item = plain(line);
            std::istringstream words(item);
            std::string first;
            words >> first;
            page.tags[section].insert(first);
            if (!command.empty()) {
                const Names options = matches(item, longOption, 0);
                page.commandOptions[command].insert(options.begin(), options.end());
            } else if (section == "OPTIONS") {
                const Names options = matches(item, longOption, 0);
                page.commandOptions[""].insert(options.begin(), options.end());
            }
        }
    }
    return page;
}

TEST_F(PersistHelp, ManualPageListsEveryCommandAndOptionOfTheHelpAndNoOther) {
    const ManualPage page = readManualPage(kToolSources / "persist.1");
    EXPECT_EQ(top.commands, page.commands);
    Names topOptions = joined(top.options, kOnlyWithPostgres);
    topOptions.insert("--help");
    EXPECT_EQ(topOptions, page.commandOptions.at(""));
    for (const auto& entry : commands) {
        SCOPED_TRACE("persist " + entry.first + " --help");
        const auto documented = page.commandOptions.find(entry.first);
        EXPECT_EQ(entry.second.options,
                  documented == page.commandOptions.end() ? Names() : documented->second);
    }
    // No option anywhere in the page that the tool does not have.
    Names known = allOptions;
    known.insert("--help");
    for (const std::string& option : matches(page.text, std::regex(R"(--[a-z][a-z-]*)"), 0)) {
        EXPECT_EQ(1u, known.count(option)) << option << " is in the manual page, not in the help";
    }
}

TEST_F(PersistHelp, ManualPageListsTheExitCodesFilesAndVariablesOfTheHelp) {
    ManualPage page = readManualPage(kToolSources / "persist.1");
    const std::string text = allHelpText();

    const std::size_t from = top.text.find("Exit codes:");
    ASSERT_NE(std::string::npos, from) << top.text;
    const std::string codes = top.text.substr(from, top.text.find("\nWithout", from) - from);
    const Names exitCodes = matches(codes, std::regex(R"((?:: |, |\n)([0-9]) [a-z])"));
    EXPECT_EQ(6u, exitCodes.size()) << codes;
    EXPECT_EQ(exitCodes, page.tags["EXIT STATUS"]);

    const Names variables = matches(text, std::regex(R"(\b([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+)\b)"));
    EXPECT_GE(variables.size(), 4u);
    const Names documented = page.tags["ENVIRONMENT"];
    for (const std::string& name : variables) EXPECT_EQ(1u, documented.count(name)) << name;

    const Names files = matches(text, std::regex(R"(\b([A-Za-z_]+\.(?:bin|ini))\b)"));
    EXPECT_GE(files.size(), 2u);
    for (const std::string& file : files) {
        EXPECT_NE(std::string::npos, page.sections["FILES"].find(file)) << file;
    }
}

// The completion's answer for the words typed so far (the last one is the word
// being completed), one candidate per line, from bash itself.
Names complete(const fs::path& scratch, const std::vector<std::string>& words) {
    std::string command = "bash --norc --noprofile -c 'source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
                          "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _persist; "
                          "printf \"%s\\n\" \"${COMPREPLY[@]}\"' _ '" +
                          (kToolSources / "persist.bash").string() + "' persist";
    for (const std::string& word : words) command += " '" + word + "'";
    command += " > '" + (scratch / "reply").string() + "'";
    EXPECT_EQ(0, std::system(command.c_str())) << command;
    Names reply;
    std::istringstream in(tooltest::readFile(scratch / "reply"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) reply.insert(line);
    }
    return reply;
}

Names startingWith(const Names& names, const std::string& prefix) {
    Names found;
    for (const std::string& name : names) {
        if (name.rfind(prefix, 0) == 0) found.insert(name);
    }
    return found;
}

TEST_F(PersistHelp, BashCompletionOffersTheCommandsAndOptionsOfTheHelp) {
    const Names topOptions = joined(joined(top.options, kOnlyWithPostgres), {"--help"});
    EXPECT_EQ(Names(top.commands.begin(), top.commands.end()), complete(dir.path(), {""}));
    EXPECT_EQ(topOptions, complete(dir.path(), {"--"}));
    EXPECT_EQ(Names({"--var-path", "--verbose", "--version"}), complete(dir.path(), {"--v"}));
    for (const auto& entry : commands) {
        SCOPED_TRACE(entry.first);
        // The command after options with values, as it is typed.
        EXPECT_EQ(joined(topOptions, entry.second.options),
                  complete(dir.path(), {"--var-path", "store", "--app", "a", entry.first, "--"}));
        for (const auto& option : entry.second.values) {
            EXPECT_EQ(option.second, complete(dir.path(), {entry.first, option.first, ""}))
                << option.first;
        }
    }
    EXPECT_EQ(startingWith(top.options, "--s"), complete(dir.path(), {"--s"}));
}

}  // namespace
