// The speech package's parts table (Murmelix/PARTS) against the package: every file of Murmelix/ and
// tests/Murmelix/ falls in exactly one part, every built part has a file and no coming one has, a
// part may include only parts before it (a voice never a recogniser, nor a recogniser a voice), and
// Murmelix/README.md has one section per part, headed "## NAME", in the table's order.

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/Files.hpp"

namespace murmelix {
namespace {
namespace parts_table {

// One row of the table. The order of the rows matters as much as their content: a part's place
// decides what it may include and where its README section belongs.
struct Part {
    std::string name;
    // Used only to tell whether the part is a recogniser, see recognises.
    std::vector<int> subsystems;
    // Set only by the exact word "coming"; a part with any other state, even a malformed one, is
    // checked as built.
    bool coming = false;
    std::vector<std::string> globs; // over stems; a "!" one excludes
    std::vector<std::string> includes;
};

struct Table {
    std::vector<Part> parts;
    std::vector<std::string> malformed; // one message per row that is not one
};

// Two steps up from the fixtures folder. A trailing slash in QUORVEL_FIXTURES would use up one of
// the steps, since parent_path then removes only the slash.
std::filesystem::path tree() { return std::filesystem::path(QUORVEL_FIXTURES).parent_path().parent_path(); }

// A file that yields no text is treated as empty: an empty table fails the check for at least two
// parts, and an empty README lacks a section for each part.
std::string readTreeFile(const std::string& relative) {
    return platform::system::readFile(tree() / relative).value_or("");
}

// Cuts at each separator and keeps empty pieces, so "a,,b" gives "a", "" and "b", and an empty
// text gives one empty piece. The pieces are views into the text, which must outlive them. The
// separator must not be empty, or the loop would never move on.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return pieces;
        start = end + separator.size();
    }
}

// A lone "-" stands for an empty list, and runs of spaces add nothing. The words are copied, so a
// Part does not depend on the text it was read from.
std::vector<std::string> words(std::string_view field) {
    std::vector<std::string> out;
    for (const std::string_view word : split(field, " "))
        if (!word.empty() && word != "-") out.emplace_back(word);
    return out;
}

std::vector<std::string_view> lines(std::string_view text) {
    auto all = split(text, "\n");
    // A final newline leaves one empty piece at the end that is no line: "a\nb\n" gives two lines.
    // An empty text gives none.
    if (!all.empty() && all.back().empty()) all.pop_back();
    return all;
}

// Lower-case letters, digits and dots only. The README check uses the same test to tell part
// headings from ordinary ones, so allowing more characters here would also make more headings
// count as parts.
bool isPartName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
               c == '.';
    });
}

// Reads one part per line of seven fields separated by " | ", of which the fourth and the seventh
// are not looked at. A line with another number of fields gives a message and no part. Any other
// fault gives a message but keeps the part, so that its files and its README section are not
// reported as strays as well.
Table parse(std::string_view text) {
    Table table;
    int number = 0;
    for (const std::string_view line : lines(text)) {
        // Counted before blank lines and "#" lines are skipped, so that the messages carry the
        // line's number in the file.
        ++number;
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == '#') continue;
        const std::string at = "Murmelix/PARTS line " + std::to_string(number) + ": ";
        const auto fields = split(line, " | ");
        if (fields.size() != 7) {
            table.malformed.push_back(at + std::to_string(fields.size()) + " fields, not 7");
            continue;
        }
        // The subsystems start empty and are filled below, once each has been checked to be a
        // number.
        Part part{std::string(fields[0]), {}, fields[2] == "coming", words(fields[4]), words(fields[5])};
        if (!isPartName(part.name)) table.malformed.push_back(at + "\"" + part.name + "\" is no part name");
        if (fields[2] != "built" && fields[2] != "coming")
            table.malformed.push_back(at + "the state \"" + std::string(fields[2]) +
                                      "\" is neither built nor coming");
        for (const std::string_view subsystem : split(fields[1], ",")) {
            const std::string digits(subsystem);
            // The test for empty text is needed because all_of holds for no characters at all, and
            // stoi throws on an empty string.
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                }))
                table.malformed.push_back(at + "\"" + digits + "\" is no subsystem number");
            else
                part.subsystems.push_back(std::stoi(digits));
        }
        table.parts.push_back(std::move(part));
    }
    return table;
}

// A shell glob of "*" and "?" over the whole stem.
bool globMatches(std::string_view glob, std::string_view stem) {
    // Walks both texts once and, on a mismatch, goes back to the latest "*" and lets it take one
    // more character. With "a*b" on "abcb", the "*" first takes nothing and "b" matches the second
    // character; the stem goes on, so the "*" grows to "bc" and "b" matches the last one.
    std::size_t g = 0, s = 0;
    std::optional<std::size_t> star;
    std::size_t resume = 0;
    while (s < stem.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == stem[s])) {
            ++g;
            ++s;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = s;
        } else if (star) {
            // Going back to the latest "*" is enough: an earlier one could only give up characters
            // that the later one can take as well.
            g = *star + 1;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    // Stars left over match nothing; any other character left over means the stem was too short.
    return g == glob.size();
}

// An excluding glob wins wherever it stands in the list, which is why a match does not end the
// loop. A part with only "!" globs takes nothing.
bool takes(const Part& part, std::string_view stem) {
    bool taken = false;
    for (const std::string& glob : part.globs) {
        if (glob.starts_with('!') && globMatches(std::string_view(glob).substr(1), stem)) return false;
        if (!glob.starts_with('!') && globMatches(glob, stem)) taken = true;
    }
    return taken;
}

// The name without folder and extension; a test or benchmark also loses its "Test" or "Bench".
std::string stemOf(const std::string& file) {
    // The suffixes are tried in turn, "Test" and then "Bench", so FooBenchTest becomes Foo while
    // FooTestBench becomes FooTest. The size test keeps a file named just Test from ending up with
    // an empty stem.
    std::string stem = std::filesystem::path(file).stem().string();
    if (file.starts_with("tests/") || file.starts_with("bench/"))
        for (const std::string_view suffix : {"Test", "Bench"})
            if (stem.size() > suffix.size() && stem.ends_with(suffix))
                stem.resize(stem.size() - suffix.size());
    return stem;
}

// The package's code and its tests, as paths from the tree's top.
std::vector<std::string> packageFiles() {
    std::vector<std::string> files;
    for (const auto& [folder, extensions] :
         {std::pair<std::string, std::vector<std::string>>{"Murmelix", {".hpp", ".cpp", ".h"}},
          {"tests/Murmelix", {".hpp", ".cpp", ".h"}}})
        for (const auto& entry : std::filesystem::directory_iterator(tree() / folder))
            if (entry.is_regular_file() &&
                std::count(extensions.begin(), extensions.end(), entry.path().extension().string()))
                files.push_back(folder + "/" + entry.path().filename().string());
    // A directory is listed in no particular order; sorting keeps the messages, and the file named
    // as a part's first, the same from run to run. Subfolders are not entered.
    std::sort(files.begin(), files.end());
    return files;
}

// Recognisers are known by their subsystem numbers and voices by their name. A new recogniser with
// a number outside 6 and 14 to 17 would escape the include rule until it is added here.
bool recognises(const Part& part) {
    return std::any_of(part.subsystems.begin(), part.subsystems.end(),
                       [](int s) { return s == 6 || (s >= 14 && s <= 17); });
}
bool speaks(const Part& part) { return part.name.starts_with("tts."); }

// The search for an included name stops at the part itself, so a later part, an unknown name and
// the part's own name all give the same message. An include gives at most one message, because the
// voice and recogniser rule is tried only when the search succeeds.
std::vector<std::string> includeDisagreements(const Table& table) {
    std::vector<std::string> found;
    for (auto it = table.parts.begin(); it != table.parts.end(); ++it)
        for (const std::string& included : it->includes) {
            const auto before =
                std::find_if(table.parts.begin(), it, [&](const Part& p) { return p.name == included; });
            if (before == it) {
                found.push_back("the part " + it->name + " may include " + included +
                                ", which is no part before it");
                continue;
            }
            if ((speaks(*it) && recognises(*before)) || (recognises(*it) && speaks(*before)))
                found.push_back("the part " + it->name + " may include " + included +
                                ": synthesis and recognition never include each other");
        }
    return found;
}

// Expects the paths as packageFiles writes them, from the tree's top, since stemOf looks at the
// folder to decide whether to drop "Test".
std::vector<std::string> fileDisagreements(const Table& table, const std::vector<std::string>& files) {
    std::vector<std::string> found;
    // Runs parallel to table.parts. A file that falls in two parts counts for both, so neither is
    // also reported as having no file.
    std::vector<std::optional<std::string>> firstFile(table.parts.size());
    for (const std::string& file : files) {
        std::vector<std::string> in;
        for (std::size_t i = 0; i < table.parts.size(); ++i)
            if (takes(table.parts[i], stemOf(file))) {
                in.push_back(table.parts[i].name);
                if (!firstFile[i]) firstFile[i] = file;
            }
        if (in.empty()) found.push_back(file + " falls in no part");
        if (in.size() > 1) {
            std::string message = file + " falls in " + std::to_string(in.size()) + " parts:";
            for (std::size_t i = 0; i < in.size(); ++i) message += (i ? ", " : " ") + in[i];
            found.push_back(message);
        }
    }
    for (std::size_t i = 0; i < table.parts.size(); ++i) {
        const Part& part = table.parts[i];
        if (!part.coming && !firstFile[i])
            found.push_back("the part " + part.name + " is built, but no file falls in it");
        if (part.coming && firstFile[i])
            found.push_back("the part " + part.name + " is marked coming, but " + *firstFile[i] +
                            " falls in it: mark it built");
    }
    return found;
}

// The README's sections named like parts ("## " and a part-shaped name), against the table.
std::vector<std::string> readmeDisagreements(const Table& table, std::string_view readme) {
    std::vector<std::string> found;
    std::vector<std::string> sections;
    int number = 0;
    for (const std::string_view line : lines(readme)) {
        ++number;
        // Headings with a capital or a space are prose and may stand anywhere.
        if (!line.starts_with("## ") || !isPartName(line.substr(3))) continue;
        const std::string name(line.substr(3));
        // Unknown sections are reported here and left out of the list, so the lookup by name below
        // always finds its part.
        if (std::none_of(table.parts.begin(), table.parts.end(),
                         [&](const Part& p) { return p.name == name; }))
            found.push_back("Murmelix/README.md line " + std::to_string(number) + ": the section `## " +
                            name + "` is no part of the table");
        else
            sections.push_back(name);
    }
    // The furthest place in the table reached so far, and the section that reached it. A section
    // that comes too late is reported without moving the mark back: places 1, 0, 2 give one
    // message, for the 0.
    std::size_t lastIndex = 0;
    std::string last;
    for (const std::string& name : sections) {
        const auto index =
            static_cast<std::size_t>(std::find_if(table.parts.begin(), table.parts.end(),
                                                  [&](const Part& p) { return p.name == name; }) -
                                     table.parts.begin());
        // A repeated section has an equal index and passes here; the count below reports it.
        if (!last.empty() && index < lastIndex)
            found.push_back("Murmelix/README.md: the section `## " + name + "` comes after `## " + last +
                            "`, against the table's order");
        lastIndex = std::max(lastIndex, index);
        if (index == lastIndex) last = name;
    }
    for (const Part& part : table.parts) {
        const auto count = std::count(sections.begin(), sections.end(), part.name);
        if (count == 0) found.push_back("Murmelix/README.md has no section `## " + part.name + "`");
        if (count > 1)
            found.push_back("Murmelix/README.md has " + std::to_string(count) + " sections `## " + part.name +
                            "`");
    }
    return found;
}

// Where the table, the files and the README disagree, one message each; empty when they agree.
std::vector<std::string> disagreements(const Table& table, const std::vector<std::string>& files,
                                       std::string_view readme) {
    // The order of the four groups is fixed, because the planted cases compare whole lists of
    // messages.
    std::vector<std::string> found = table.malformed;
    for (const auto& more :
         {includeDisagreements(table), fileDisagreements(table, files), readmeDisagreements(table, readme)})
        found.insert(found.end(), more.begin(), more.end());
    return found;
}

TEST(MurmelixParts, TheTableTheFilesAndTheReadmeAgree) {
    const Table table = parse(readTreeFile("Murmelix/PARTS"));
    // Without this, a table that could not be read would show up only as a long list of files in
    // no part.
    ASSERT_GE(table.parts.size(), 2u) << "Murmelix/PARTS holds no table";
    for (const auto& message : disagreements(table, packageFiles(), readTreeFile("Murmelix/README.md")))
        ADD_FAILURE() << message;
}

// The check itself: each kind of disagreement planted in a copy of the table, the files or the
// README.
TEST(MurmelixParts, TheCheckReportsEachDisagreement) {
    const Table table = parse(readTreeFile("Murmelix/PARTS"));
    const std::vector<std::string> files = packageFiles();
    const std::string readme = readTreeFile("Murmelix/README.md");
    // The real tree must agree first; otherwise its own messages would mix with the planted ones
    // and every case below would fail.
    ASSERT_TRUE(disagreements(table, files, readme).empty());

    // Returns a reference into the table passed in, so a change lands in that copy. The name must
    // be in the table: the result of the search is used unchecked, and renaming one of the parts
    // planted below means changing it here too.
    const auto part = [](Table& t, std::string_view name) -> Part& {
        return *std::find_if(t.parts.begin(), t.parts.end(), [&](const Part& p) { return p.name == name; });
    };
    // The checks work on path strings alone, so a planted file need not exist on disk.
    const auto withFile = [&](const std::string& file) {
        auto more = files;
        more.push_back(file);
        return more;
    };
    // Matches the whole heading line, so "base" does not hit a longer name that starts with it.
    // The offset of 4 skips the newline and "## ".
    const auto renamed = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find("\n## " + from + "\n");
        if (at != std::string::npos) text.replace(at + 4, from.size(), to);
        return text;
    };
    Table twice = table;
    part(twice, "tokens").globs.push_back("PlantedTwice");
    part(twice, "transducer").globs.push_back("PlantedTwice");
    Table styleBuilt = table;
    // Relies on this part still being marked coming with no file. Once it is built, this case and
    // the one that plants StyleTTS2Manager.hpp need another coming part.
    part(styleBuilt, "tts.styletts2").coming = false;
    Table upward = table;
    part(upward, "sliding").includes.push_back("multilingual");
    Table voiceHears = table;
    part(voiceHears, "tts.kokoro").includes.push_back("transducer");
    std::string withoutSliding = readme;
    // The added 1 keeps the newline that ends the line before the heading.
    withoutSliding.erase(withoutSliding.find("\n## sliding\n") + 1, std::string("## sliding\n").size());

    struct Case {
        const char* what;
        Table table;
        std::vector<std::string> files;
        std::string readme;
        std::vector<std::string> messages;
    };
    // The case of sections out of order swaps two headings by way of a third name. Renaming "base"
    // straight to "tokens" would give two "tokens" headings, and the next step would find the
    // first and undo the swap.
    const Case cases[] = {
        {"a file of no part",
         table,
         withFile("Murmelix/PlantedOrphan.hpp"),
         readme,
         {"Murmelix/PlantedOrphan.hpp falls in no part"}},
        {"a file of two parts",
         twice,
         withFile("tests/Murmelix/PlantedTwiceTest.cpp"),
         readme,
         {"tests/Murmelix/PlantedTwiceTest.cpp falls in 2 parts: tokens, transducer"}},
        {"a README without a part's section",
         table,
         files,
         withoutSliding,
         {"Murmelix/README.md has no section `## sliding`"}},
        {"sections out of the table's order",
         table,
         files,
         renamed(renamed(renamed(readme, "base", "planted"), "tokens", "base"), "planted", "tokens"),
         {"Murmelix/README.md: the section `## base` comes after `## tokens`, against the table's order"}},
        {"a coming part with a file",
         table,
         withFile("Murmelix/StyleTTS2Manager.hpp"),
         readme,
         {"the part tts.styletts2 is marked coming, but Murmelix/StyleTTS2Manager.hpp falls in it: mark it "
          "built"}},
        {"a built part without a file",
         styleBuilt,
         files,
         readme,
         {"the part tts.styletts2 is built, but no file falls in it"}},
        {"an include of a later part",
         upward,
         files,
         readme,
         {"the part sliding may include multilingual, which is no part before it"}},
        {"a voice that includes a recogniser",
         voiceHears,
         files,
         readme,
         {"the part tts.kokoro may include transducer: synthesis and recognition never include each other"}},
    };
    // The whole list is compared, so a planted change must cause its own message and no other.
    for (const Case& c : cases) EXPECT_EQ(disagreements(c.table, c.files, c.readme), c.messages) << c.what;
}

} // namespace parts_table
} // namespace
} // namespace murmelix
