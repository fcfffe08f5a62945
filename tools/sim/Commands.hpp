#pragma once
// The scenario language's command table: one row per command, with the words that pick it, its
// syntax line as the README lists it, its parser and its action. The parser finds a line's row by
// its first word, or by its first two where rows share a first word ("print status"), or by the
// shape of the line's second word where a row's second word is "TEXT" or #ID (click "Basics",
// click #mode); a second word that picks none of them gets that first word's message (Script.cpp),
// else one naming the rows. To add a command: a Kind, a parser and a row in Script.cpp, an action in Runner, and a
// bullet in the README's command list that begins with the row's syntax (SimCommandTableTest holds
// the two to each other).

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/sim/Script.hpp"

namespace quorvel::scenario {

class Runner;

struct CommandRow {
    // Reads the arguments after the row's words into the command; the error, else nothing.
    // `command` is the row's words, for the messages.
    using Parse = std::optional<std::string> (*)(Command& c, std::string_view rest, std::string_view command);
    using Action = void (Runner::*)(const Command& c);
    enum Flags : unsigned {
        none = 0,
        // It prints what it shows, so its line is echoed in quiet runs too.
        prints = 1,
        // It looks at what the ended process left on the machine, so it may follow a quit (and a
        // kill).
        afterQuit = 2,
        // It needs no running program (it acts on the machine alone, or starts the program), so it
        // may be played after a kill, before the program is started again.
        withoutProgram = 4,
    };

    std::string_view words;  // "expect text"
    std::string_view syntax; // "expect text TEXT"
    Command::Kind kind;
    Parse parse;
    Action act;
    unsigned flags = none;
};

// Every command, in the order of the README's list.
std::span<const CommandRow> commandTable();

// The row that plays a command of that kind.
const CommandRow& rowOf(Command::Kind kind);

} // namespace quorvel::scenario
