#pragma once
// A home of its own for a test that runs a tool as a person would: HOME, the cache folder and the
// temporary folder (and, when asked, the runtime folder) point inside it, so that what a run leaves
// behind (or does not) can be seen there.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/ChildProcess.hpp"

extern char** environ;

namespace quorvel::test {

class ToolHome {
  public:
    explicit ToolHome(std::filesystem::path home, bool ownRuntimeFolder = false) : home_(std::move(home)) {
        std::filesystem::create_directories(home_ / "tmp");
        std::vector<std::string_view> replaced = {"HOME=", "XDG_CACHE_HOME=", "TMPDIR="};
        if (ownRuntimeFolder) replaced.push_back("XDG_RUNTIME_DIR=");
        for (char** variable = environ; *variable; ++variable) {
            const std::string_view entry = *variable;
            if (std::none_of(replaced.begin(), replaced.end(),
                             [&](std::string_view name) { return entry.starts_with(name); }))
                environment_.emplace_back(entry);
        }
        environment_.push_back("HOME=" + home_.string());
        environment_.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
        environment_.push_back("TMPDIR=" + (home_ / "tmp").string());
        if (ownRuntimeFolder) environment_.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
    }

    const std::filesystem::path& path() const { return home_; }

    // The tool started in this home, its input from /dev/null and its two output streams read apart.
    Child start(const std::string& tool, const std::vector<std::string>& arguments) {
        std::vector<char*> envp;
        for (std::string& entry : environment_) envp.push_back(entry.data());
        envp.push_back(nullptr);
        ChildPipes pipes;
        pipes.quietInput = true;
        pipes.errors = ChildPipes::Errors::own;
        return spawnChild(tool, arguments, pipes, envp.data());
    }

    // Whether a run left a private tone store ("tones-…") anywhere in the home.
    bool toneStoresLeft() const {
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(home_, error);
             !error && it != std::filesystem::end(it); it.increment(error))
            if (it->path().filename().string().starts_with("tones-")) return true;
        return false;
    }

  private:
    std::filesystem::path home_;
    std::vector<std::string> environment_;
};

} // namespace quorvel::test
