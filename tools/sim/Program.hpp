#pragma once
// The program a scenario plays against. For now that is the layout-correction engine on its event
// tap; the whole application's start-up takes its place here once it exists.

#include <memory>
#include <string>

namespace quorvel {
class Engine;
}

namespace quorvel::scenario {

struct Program {
    std::shared_ptr<Engine> engine;
    // Empty when the program is running; else why it is not.
    std::string failure;
};

// Starts the program on the current simulated desktop and lets it settle (the language data warmed
// up) before the scenario's first command. Keep the result alive for the whole run.
Program startProgram();

} // namespace quorvel::scenario
