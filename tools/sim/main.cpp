// quorvel-sim: plays scenario scripts against the program on a simulated desktop.
//   quorvel-sim [--quiet] SCRIPT...   ("-" reads standard input)
// Exit status: 0 when every expectation held, 1 when something failed, 2 for a usage error.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/guard/helper/GuardProcessEntry.hpp"
#include "platform/dispatch/Dispatch.hpp"
#include "platform/sim/Machine.hpp"
#include "tools/sim/Runner.hpp"
#include "tools/support/LeakSuppressions.hpp"
#include "tools/support/ThrowawayHome.hpp"

namespace {

int usage(std::ostream& out, int status) {
    out << "usage: quorvel-sim [--quiet] SCRIPT...   (- reads the script from standard input)\n";
    return status;
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    // The program under test starts this very binary as its guard helper.
    if (auto code = quorvel::GlobeGuard::runIfRequested(argc, argv)) return *code;
    bool quiet = false;
    std::vector<std::string> scripts;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quiet")
            quiet = true;
        else if (arg == "--help" || arg == "-h")
            return usage(std::cout, 0);
        else if (arg.size() > 1 && arg.starts_with('-'))
            return usage(std::cerr, 2);
        else
            scripts.push_back(arg);
    }
    if (scripts.empty()) return usage(std::cerr, 2);

    // Read every script before anything runs: a missing file is a usage error, not a failed scenario.
    std::vector<std::string> texts;
    for (auto& path : scripts) {
        std::ostringstream text;
        if (path == "-") {
            text << std::cin.rdbuf();
        } else {
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec)) {
                std::cerr << "quorvel-sim: " << path << " is a folder, not a script\n";
                return 2;
            }
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::cerr << "quorvel-sim: cannot read " << path << "\n";
                return 2;
            }
            // An empty file reads nothing and is an empty script; a read that fails is not.
            if (in.peek() != std::ifstream::traits_type::eof()) text << in.rdbuf();
            if (in.bad()) {
                std::cerr << "quorvel-sim: cannot read " << path << "\n";
                return 2;
            }
        }
        texts.push_back(text.str());
    }

    quorvel::tools::ThrowawayHome home("quorvel-sim-");
    if (home.root().empty()) {
        std::cerr << "quorvel-sim: cannot create a temporary folder\n";
        return 2;
    }
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);

    quorvel::scenario::Runner runner(std::cout, home.root(), quiet);
    int failures = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i)
        failures += runner.play(scripts[i] == "-" ? "(stdin)" : scripts[i], texts[i]);
    platform::dispatch::Scheduler::reset();
    std::cout.flush();
    return failures ? 1 : 0;
}
