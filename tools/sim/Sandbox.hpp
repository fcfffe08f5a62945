#pragma once
// A private home for a tool's run, so that no setting, log or data file of the user is read or
// touched: a new folder of the temporary folder (mode 0700) as HOME and the XDG folders, removed
// with the object together with the settings not yet saved.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/context/ProcessContext.hpp"

namespace quorvel::tools {

class Sandbox {
  public:
    explicit Sandbox(const std::string& prefix) {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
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
        // Nothing left unsaved, so no preferences file is written into the folder after it is gone.
        platform::ProcessContext::current().reset();
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Empty when the folder could not be made.
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

} // namespace quorvel::tools
