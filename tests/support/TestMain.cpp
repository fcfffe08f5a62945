// Every test binary runs on virtual time, with its home and XDG folders in a private temporary folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.hpp"

// Fontconfig, which Cairo's text drawing loads, keeps its caches where the leak checker can't trace
// them (only FcFini frees them): not a leak of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "quorvel-test-XXXXXX").string();
    if (char* dir = mkdtemp(tmpl.data())) {
        fs::path home = dir;
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    }
    platform::dispatch::setMode(platform::dispatch::Mode::virtualTime);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return rc;
}
