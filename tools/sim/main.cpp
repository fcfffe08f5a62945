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

#include "platform/dispatch/Dispatch.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "tools/sim/Runner.hpp"

namespace {

namespace fs = std::filesystem;

// A private home for the run, so that no setting, log or data file of the user is read or touched.
class Sandbox {
  public:
    Sandbox() {
        std::string tmpl = (fs::temp_directory_path() / "quorvel-sim-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        setenv("HOME", root_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    }
    ~Sandbox() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

int usage(std::ostream& out, int status) {
    out << "usage: quorvel-sim [--quiet] SCRIPT...   (- reads the script from standard input)\n";
    return status;
}

} // namespace

int main(int argc, char** argv) {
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
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::cerr << "quorvel-sim: cannot read " << path << "\n";
                return 2;
            }
            text << in.rdbuf();
        }
        texts.push_back(text.str());
    }

    Sandbox sandbox;
    if (sandbox.root().empty()) {
        std::cerr << "quorvel-sim: cannot create a temporary folder\n";
        return 2;
    }
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);

    quorvel::scenario::Runner runner(std::cout, sandbox.root(), quiet);
    int failures = 0;
    for (std::size_t i = 0; i < scripts.size(); ++i)
        failures += runner.play(scripts[i] == "-" ? "(stdin)" : scripts[i], texts[i]);
    platform::dispatch::Scheduler::reset();
    // Nothing left unsaved, so no preferences file is written into the sandbox after it is gone.
    platform::foundation::UserDefaults::resetAllForTests();
    std::cout.flush();
    return failures ? 1 : 0;
}
