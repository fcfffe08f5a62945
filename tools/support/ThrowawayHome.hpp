#pragma once
// A private home for a run of tests, a tool or a benchmark, so that no setting, log or data file of
// the user is read or touched: a new folder of the temporary folder (mode 0700) becomes HOME, the
// XDG folders and TMPDIR point inside it, and it is removed with the object together with the
// settings not yet saved.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/context/ProcessContext.hpp"

namespace quorvel::tools {

class ThrowawayHome {
  public:
    explicit ThrowawayHome(const std::string& prefix) {
        namespace fs = std::filesystem;
        std::error_code ec;
        auto base = fs::temp_directory_path(ec);
        if (ec) return;
        std::string tmpl = (base / (prefix + "XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) return;
        root_ = tmpl;
        // Runs side by side must not share a folder under the temporary one either.
        if (!fs::create_directory(root_ / "tmp", ec) || ec) {
            fs::remove_all(root_, ec);
            root_.clear();
            return;
        }
        fs::permissions(root_ / "tmp", fs::perms::owner_all, ec);
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / ".local/share").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (root_ / ".local/state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root_ / ".cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }
    ~ThrowawayHome() {
        if (root_.empty()) return;
        // The process's state goes first, so nothing (a preferences file) is written into the folder
        // after it is gone.
        platform::ProcessContext::current().reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ThrowawayHome(const ThrowawayHome&) = delete;
    ThrowawayHome& operator=(const ThrowawayHome&) = delete;

    // Empty when the folder could not be made; the environment is then as it was.
    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
};

} // namespace quorvel::tools
