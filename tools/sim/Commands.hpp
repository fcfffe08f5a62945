#pragma once
// The scenario runner's command table: one row for each row of the language (Script.hpp), in the
// same order and with the same words, with the action that plays it and how it may be played. To add
// a command: a Kind, a reader and a row of the language in Script.cpp, an action in Runner with its
// row in RunnerCommands.cpp, and a bullet in the README's command list that begins with the row's
// syntax (SimCommandTableTest holds the three to each other).

#include <string_view>

namespace quorvel::scenario {

class Runner;
struct Command;

struct CommandRow {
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

    std::string_view words; // the language row's: "expect text"
    Action act;
    unsigned flags = none;
};

} // namespace quorvel::scenario
