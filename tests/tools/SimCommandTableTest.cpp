// The scenario language and the README's command list name the same commands with the same syntax,
// and the runner's command table plays each of them. The README's list is read so: in the section "Scenarios on the simulated desktop",
// every line that begins with "- `" opens one command's bullet, and the text up to the next
// backquote is that command's syntax; no other line of the section counts.

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/Files.hpp"
#include "tools/sim/Commands.hpp"
#include "tools/sim/Runner.hpp"
#include "tools/sim/Script.hpp"

namespace quorvel::scenario {
namespace {
namespace readme_list {

struct ListedCommand {
    std::string syntax;
    int line = 0; // in README.md
};

constexpr std::string_view kSection = "## Scenarios on the simulated desktop";

std::string readme() {
    const auto path = std::filesystem::path(QUORVEL_FIXTURES).parent_path().parent_path() / "README.md";
    return platform::system::readFile(path).value_or("");
}

std::vector<ListedCommand> listedCommands(std::string_view text) {
    std::vector<ListedCommand> listed;
    bool inSection = false;
    int number = 0;
    for (std::size_t start = 0; start < text.size();) {
        auto end = std::min(text.find('\n', start), text.size());
        const auto line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (line.starts_with("## ")) inSection = line == kSection;
        if (!inSection || !line.starts_with("- `")) continue;
        const auto close = line.find('`', 3);
        if (close != std::string_view::npos)
            listed.push_back({std::string(line.substr(3, close - 3)), number});
    }
    return listed;
}

// The row's words begin the text, as whole words.
bool namedBy(std::string_view syntax, const CommandSyntax& row) {
    return syntax.starts_with(row.words) &&
           (syntax.size() == row.words.size() || syntax[row.words.size()] == ' ');
}

// Where the table and the list disagree, one message each; empty when they agree.
std::vector<std::string> disagreements(std::span<const CommandSyntax> rows,
                                       const std::vector<ListedCommand>& listed) {
    std::vector<std::string> found;
    for (const auto& row : rows) {
        if (std::any_of(listed.begin(), listed.end(), [&](const auto& l) { return l.syntax == row.syntax; }))
            continue;
        std::string message = "the table's command `" + std::string(row.syntax) +
                              "` has no bullet in the README's command list";
        for (const auto& l : listed)
            if (namedBy(l.syntax, row))
                message += "; README.md line " + std::to_string(l.line) + " lists `" + l.syntax + "`";
        found.push_back(message);
    }
    for (auto it = listed.begin(); it != listed.end(); ++it) {
        auto earlier =
            std::find_if(listed.begin(), it, [&](const auto& l) { return l.syntax == it->syntax; });
        if (earlier != it)
            found.push_back("README.md lines " + std::to_string(earlier->line) + " and " +
                            std::to_string(it->line) + " both list `" + it->syntax + "`");
        else if (std::none_of(rows.begin(), rows.end(),
                              [&](const auto& r) { return r.syntax == it->syntax; }))
            found.push_back("README.md line " + std::to_string(it->line) + ": `" + it->syntax +
                            "` is no command of the table");
    }
    return found;
}

} // namespace readme_list

using namespace readme_list;

TEST(SimCommandTable, TheReadmeListsEveryCommandOfTheTableAndNoOther) {
    const auto text = readme();
    ASSERT_NE(text.find(kSection), std::string::npos) << "README.md has no section " << kSection;
    for (const auto& message : disagreements(scenarioLanguage(), listedCommands(text)))
        ADD_FAILURE() << message;
}

// The parser finds a row by its words, so they must be the syntax's first words and name one row.
TEST(SimCommandTable, EachRowIsNamedByTheFirstWordsOfItsSyntaxAlone) {
    const auto rows = scenarioLanguage();
    for (const auto& row : rows) {
        EXPECT_TRUE(namedBy(row.syntax, row)) << "`" << row.syntax << "` does not begin with " << row.words;
        EXPECT_EQ(
            std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.words == row.words; }), 1)
            << row.words;
        EXPECT_LE(std::count(row.words.begin(), row.words.end(), ' '), 1) << row.words;
        ASSERT_NE(row.parse, nullptr) << row.words;
    }
}

// The runner plays a command by the row of its command table in the place of the command's row.
TEST(SimCommandTable, EachRowOfTheLanguageHasItsActionInTheSamePlace) {
    const auto language = scenarioLanguage();
    const auto played = Runner::commandTable();
    ASSERT_EQ(played.size(), language.size());
    for (std::size_t i = 0; i < language.size(); ++i) {
        EXPECT_EQ(played[i].words, language[i].words) << "row " << i;
        EXPECT_NE(played[i].act, nullptr) << language[i].words;
    }
}

// The check itself: each kind of disagreement planted in a copy of the table or of the README.
TEST(SimCommandTable, TheCheckReportsEachDisagreement) {
    const auto text = readme();
    const auto rows = scenarioLanguage();
    const std::vector<CommandSyntax> table(rows.begin(), rows.end());
    const auto firstBullet = text.find("\n- `", text.find(kSection));
    ASSERT_NE(firstBullet, std::string::npos);
    // The planted bullet comes before the first one, on the line the first one had.
    const int plantedLine = static_cast<int>(std::count(text.begin(), text.begin() + firstBullet, '\n')) + 2;
    const auto planted = [&](const std::string& bullet) {
        return text.substr(0, firstBullet + 1) + bullet + "\n" + text.substr(firstBullet + 1);
    };
    const auto at = [&](int line) { return "README.md line " + std::to_string(line); };
    auto rowAdded = table;
    rowAdded.push_back({"window", "window open NAME", Command::Kind::print, nullptr});
    auto syntaxChanged = table;
    auto& menuClose = *std::find_if(syntaxChanged.begin(), syntaxChanged.end(),
                                    [](const auto& r) { return r.words == "menu close"; });
    menuClose.syntax = "menu close [all]";
    const auto listed = listedCommands(text);
    const auto lineOf = [&](std::string_view syntax) {
        return std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.syntax == syntax; })
            ->line;
    };
    const int closeLine = lineOf("menu close");

    struct Case {
        const char* what;
        std::vector<CommandSyntax> rows;
        std::string readme;
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"a row without a README line",
         rowAdded,
         text,
         {"the table's command `window open NAME` has no bullet in the README's command list"}},
        {"a README command without a row",
         table,
         planted("- `window close`: the window closes."),
         {at(plantedLine) + ": `window close` is no command of the table"}},
        {"a command listed twice",
         table,
         planted("- `wake`: again."),
         {"README.md lines " + std::to_string(plantedLine) + " and " + std::to_string(lineOf("wake") + 1) +
          " both list `wake`"}},
        {"a syntax that differs",
         syntaxChanged,
         text,
         {"the table's command `menu close [all]` has no bullet in the README's command list; " +
              at(closeLine) + " lists `menu close`",
          at(closeLine) + ": `menu close` is no command of the table"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disagreements(c.rows, listedCommands(c.readme)), c.messages) << c.what;
}

} // namespace
} // namespace quorvel::scenario
