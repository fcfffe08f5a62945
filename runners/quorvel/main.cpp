// The program on the simulated machine: the machine installed first, then the application, with
// the terminal front end of "--sim-terminal" taking the desktop over before the run loop when
// asked for. The work is in app/EntryPoint.cpp, where tests reach it.

#include <string>
#include <vector>

#include "app/EntryPoint.hpp"
#include "app/TerminalDictation.hpp"
#include "platform/sim/Machine.hpp"
#include "platform/sim/TerminalDesktop.hpp"
#include "platform/sim/TerminalFrontEnd.hpp"
#include "settings/Log.hpp"

int main(int argc, char** argv) {
    using platform::sim::TerminalDesktop;
    namespace TerminalDictation = quorvel::TerminalDictation;
    platform::sim::installMachine();
    platform::sim::installTerminalFrontEnd();
    const std::vector<std::string> arguments(argv, argv + argc);
    // Before anything has changed.
    TerminalDesktop::refuseBadOptions(arguments);
    return quorvel::quorvelMain(argc, argv, [&] {
        if (TerminalDesktop::attachIfRequested(arguments, quorvel::qvLogPath(), TerminalDictation::hooks()))
            TerminalDictation::prepareModels();
    });
}
