#include "tools/sim/Program.hpp"

#include "layout/Engine.hpp"
#include "platform/dispatch/Dispatch.hpp"

namespace quorvel::scenario {

Program startProgram() {
    Program program;
    program.engine = Engine::make();
    if (!program.engine->start()) program.failure = "the engine's event tap could not be created";
    // The warm-up runs on a background queue; the first key must find the language data loaded.
    platform::dispatch::Scheduler::runUntilIdle();
    return program;
}

} // namespace quorvel::scenario
